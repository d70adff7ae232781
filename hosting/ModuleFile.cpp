#include "hosting/ModuleFile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "hosting/FileCalls.h"
#include "hosting/Paths.h"
#include "protocol/HostInterface.h"

namespace lumarine::hosting {

namespace {
// The module's folder under an install prefix; cmake/Packaging.cmake installs it there.
const char kModuleDirectory[] = "lib/lumarine";

// The places of DefaultModulePath, in its order.
std::vector<std::string> ModuleSearchPaths()
{
    std::vector<std::string> paths;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        const std::string directory = DirectoryOf(self);
        paths.push_back(directory + "/Lumarine.so");
        const std::string prefix = DirectoryOf(directory);
        paths.push_back((prefix == "/" ? "" : prefix) + "/" + kModuleDirectory + "/Lumarine.so");
    } else {
        paths.push_back("Lumarine.so");
    }
    const std::string configured = std::string(LUMARINE_INSTALL_PREFIX) + "/" + kModuleDirectory + "/Lumarine.so";
    if (std::find(paths.begin(), paths.end(), configured) == paths.end()) paths.push_back(configured);
    return paths;
}

// Where else the program looked, for the error when it found the module nowhere. When
// LUMARINE_MODULE is set its file is the one missing, and the error names it alone.
std::string NotFoundNote()
{
    const char* named = std::getenv("LUMARINE_MODULE");
    if (named != nullptr && named[0] != 0) return " (named by LUMARINE_MODULE)";
    const std::vector<std::string> paths = ModuleSearchPaths();
    std::string note = "; not in ";
    for (size_t i = 1; i < paths.size(); ++i) note += (i > 1 ? (i + 1 == paths.size() ? " or " : ", ") : "") + paths[i];
    return note + " either, and LUMARINE_MODULE is not set (name the module file with --module PATH)";
}
}  // namespace

bool ModuleFile::load(const std::string& path, std::string* error)
{
    path_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int failure = errno;
        *error = "module " + path + ": " + ErrnoText(failure);
        if (failure == ENOENT && path == DefaultModulePath()) *error += NotFoundNote();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "module " + path + " is not a file";
        return false;
    }
    // The property list is read from the file before any of the module's code is loaded.
    if (!module_.loadPlugin(path)) {
        *error = module_.error();
        return false;
    }
    return true;
}

bool ModuleFile::acceptsSave(const host::ImageInfo& info, std::string* why) const
{
    const host::PluginProperties& p = properties();
    int16_t mode = info.mode;
    // This module's list sets the bits of grayscale and RGB only, yet gives channel limits for
    // their 16-bit modes and writes them; a host that went by the bits alone could not save a
    // 16-bit image. A 16-bit mode with a limit is taken under its 8-bit mode's declaration.
    if (!host::PluginAcceptsMode(p, mode) && (mode == plugInModeGray16 || mode == plugInModeRGB48)) {
        const size_t index = static_cast<size_t>(mode);
        const bool limited = index < p.maxChannels.size() && p.maxChannels[index] > 0;
        if (limited) {
            if (info.planes > p.maxChannels[index]) {
                *why = "the module \"" + p.name + "\" declares at most " + std::to_string(p.maxChannels[index]) +
                       " channels in image mode " + std::to_string(mode) + ", not " + std::to_string(info.planes);
                return false;
            }
            mode = mode == plugInModeGray16 ? plugInModeGrayScale : plugInModeRGBColor;
            return host::PluginAcceptsSave(p, mode, 1, info.height, info.width, "png", why);
        }
    }
    return host::PluginAcceptsSave(p, mode, info.planes, info.height, info.width, "png", why);
}

bool ModuleFile::acceptsOpen(std::string* why) const
{
    return host::PluginAcceptsOpen(properties(), "png", why);
}

std::string DefaultModulePath()
{
    const char* named = std::getenv("LUMARINE_MODULE");
    if (named != nullptr && named[0] != 0) return named;
    const std::vector<std::string> paths = ModuleSearchPaths();
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
    }
    return paths.front();
}

}  // namespace lumarine::hosting
