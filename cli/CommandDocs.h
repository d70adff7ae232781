// The manual page and the bash completion of lumarine, made from its command table by the build
// (cli/MakeDocs.cpp), so that both know every command and option that the program knows.
#ifndef LUMARINE_CLI_COMMANDDOCS_H
#define LUMARINE_CLI_COMMANDDOCS_H

#include <string>

namespace lumarine::cli {

// lumarine(1) in the man macros, in fill mode. `version` goes into its title line; `prefix` is
// the install prefix, under which the page says the module is looked for.
std::string ManualPage(const std::string& version, const std::string& prefix);

// A bash script that defines the completion function _lumarine and registers it for lumarine.
std::string BashCompletion();

}  // namespace lumarine::cli

#endif
