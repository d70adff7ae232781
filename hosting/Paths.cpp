/*
 * Cuts a path at its last slash or swaps what follows its last dot, by string search alone; the
 * functions are independent and keep no state.
 */
#include "hosting/Paths.h"

namespace lumarine::hosting {

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // Tells a folder's dot from an extension's: in "a.b/c", dot is 1 and baseStart 4, so the
    // extension is appended.
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= baseStart) return path + extension;
    return path.substr(0, dot) + extension;
}

}  // namespace lumarine::hosting
