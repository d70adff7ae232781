// Paths taken apart as text, without asking the file system.
#ifndef LUMARINE_HOSTING_PATHS_H
#define LUMARINE_HOSTING_PATHS_H

#include <string>

namespace lumarine::hosting {

std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// The path with its extension (from the last dot of the base name on) replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension);
// The path without its "." steps, empty steps, and ".." steps that follow a folder's name (which
// they undo): the path the system would resolve when no folder on the way is a symbolic link.
std::string LexicallyNormal(const std::string& path);

}  // namespace lumarine::hosting

#endif
