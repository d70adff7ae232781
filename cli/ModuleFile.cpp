#include "cli/ModuleFile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Files.h"

namespace lumarine::cli {

bool ModuleFile::load(const std::string& path, std::string* error)
{
    path_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "module " + path + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "module " + path + " is not a file";
        return false;
    }
    if (!module_.load(path)) {
        *error = module_.error();
        return false;
    }
    return true;
}

bool ModuleFile::acceptsDocument(int16_t, int16_t, std::string*) const
{
    return true;
}

std::string DefaultModulePath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "Lumarine.so";
    self[length] = 0;
    return DirectoryOf(self) + "/Lumarine.so";
}

}  // namespace lumarine::cli
