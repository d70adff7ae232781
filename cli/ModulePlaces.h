// Where lumarine finds the module file when --module does not name it, and what it tells a user
// who has none there.
#ifndef LUMARINE_CLI_MODULEPLACES_H
#define LUMARINE_CLI_MODULEPLACES_H

#include <string>

#include "cli/Commands.h"
#include "hosting/ModuleFile.h"

namespace lumarine::cli {

// Lumarine.so beside the program (a build tree, or the two files copied together); in the library
// folder of the prefix the program lies in (<prefix>/bin/lumarine, <prefix>/lib/lumarine/
// Lumarine.so, so that an installed tree can be moved); in that folder under the configured install
// prefix (a program copied elsewhere). LUMARINE_MODULE, when set, comes before them all.
hosting::ModuleLookup ProgramModuleLookup();

// The module file of a command: the one --module names, else the one found.
std::string ModuleFileOf(const Options& options);

// Loads that file; false with the reason, which for a module found nowhere names every place
// looked in and --module.
bool LoadModuleOf(const Options& options, hosting::ModuleFile* module, std::string* error);

}  // namespace lumarine::cli

#endif
