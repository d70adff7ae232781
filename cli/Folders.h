// The folders that -d names, made when they are missing.
#ifndef LUMARINE_CLI_FOLDERS_H
#define LUMARINE_CLI_FOLDERS_H

#include <string>

namespace lumarine::cli {

// Creates a directory and its parents, as `mkdir -p` does.
bool MakeDirectories(const std::string& path, std::string* error);

}  // namespace lumarine::cli

#endif
