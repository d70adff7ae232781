/*
 * Makes a directory by first making its missing parents, recursing upwards until one exists or the
 * path runs out.
 */
#include "cli/Folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "hosting/FileCalls.h"
#include "hosting/Paths.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

bool MakeDirectories(const std::string& path, std::string* error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = path + " exists and is not a directory";
        return false;
    }
    const std::string parent = DirectoryOf(path);
    if (parent != path && parent != "." && parent != "/" && !MakeDirectories(parent, error)) return false;
    // Another process or thread may create the directory between the stat above and this call, so
    // EEXIST is not treated as a failure.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot create directory " + path + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

}  // namespace lumarine::cli
