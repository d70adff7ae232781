/*
 * Splits and tidies path strings by their slashes and dots alone; the functions share no state and
 * don't call one another.
 */
#include "hosting/Paths.h"

#include <vector>

namespace lumarine::hosting {

// The answer is never empty, so a file name can be joined to it: "x" gives ".", "/x" gives "/" and
// "a/b" gives "a".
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
    // A dot before the base name belongs to a folder: in "a.b/c" the dot is at 1 and the base
    // starts at 4, so the extension is appended whole.
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= baseStart) return path + extension;
    return path.substr(0, dot) + extension;
}

std::string LexicallyNormal(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> steps;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string step = path.substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".") continue;
        // With no name left to undo, a relative path keeps its "..": "a/../../b" drops a, keeps
        // the second ".." and gives "../b".
        if (step == ".." && !steps.empty() && steps.back() != "..") {
            steps.pop_back();
        } else if (step == ".." && absolute) {
            continue;  // the root's ".." is the root
        } else {
            steps.push_back(step);
        }
    }
    std::string normal = absolute ? "/" : "";
    for (size_t i = 0; i < steps.size(); ++i) normal += (i > 0 ? "/" : "") + steps[i];
    return normal.empty() ? "." : normal;
}

}  // namespace lumarine::hosting
