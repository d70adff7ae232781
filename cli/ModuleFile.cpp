#include "cli/ModuleFile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Files.h"
#include "module/protocol/HostInterface.h"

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
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "Lumarine.so";
    self[length] = 0;
    return DirectoryOf(self) + "/Lumarine.so";
}

}  // namespace lumarine::cli
