#include "hosting/ModuleFile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What the error of a module found nowhere adds: where else the host looked, and its advice. When
// LUMARINE_MODULE is set its file is the one missing, and the error names it alone.
std::string NotFoundNote(const ModuleLookup& lookup, const std::string& tried)
{
    const char* named = std::getenv(kModuleVariable);
    if (named != nullptr && named[0] != 0) return std::string(" (named by ") + kModuleVariable + ")";
    std::vector<std::string> others;
    for (const std::string& place : lookup.places)
        if (place != tried) others.push_back(place);
    std::string note = "; ";
    if (!others.empty()) {
        note += "not in ";
        for (size_t i = 0; i < others.size(); ++i)
            note += (i > 0 ? (i + 1 == others.size() ? " or " : ", ") : "") + others[i];
        note += " either, and ";
    }
    note += std::string(kModuleVariable) + " is not set";
    return lookup.advice.empty() ? note : note + " (" + lookup.advice + ")";
}
}  // namespace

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

bool ModuleFile::loadFound(const ModuleLookup& lookup, std::string* error)
{
    const std::string path = FindModuleFile(lookup);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        path_ = path;
        *error = "module " + path + ": " + ErrnoText(ENOENT) + NotFoundNote(lookup, path);
        return false;
    }
    return load(path, error);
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

std::string FindModuleFile(const ModuleLookup& lookup)
{
    const char* named = std::getenv(kModuleVariable);
    if (named != nullptr && named[0] != 0) return named;
    for (const std::string& path : lookup.places) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
    }
    return lookup.places.empty() ? "Lumarine.so" : lookup.places.front();
}

std::string ModuleIn(const std::string& directory)
{
    return directory + "/Lumarine.so";
}

std::string ModuleUnderPrefix(const std::string& prefix)
{
    return (prefix == "/" ? "" : prefix) + "/" + kModuleDirectory + "/Lumarine.so";
}

std::string ConfiguredModule()
{
    return ModuleUnderPrefix(LUMARINE_INSTALL_PREFIX);
}

std::string ProgramDirectory()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    self[length] = 0;
    return DirectoryOf(self);
}

}  // namespace lumarine::hosting
