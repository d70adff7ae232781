// lumarine --version: the program's version, the module's, and those of libpng and zlib. The
// module's is read from its file, as a host reads a module's resources, without running its code.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ModulePlaces.h"
#include "hosting/Messages.h"
#include "hosting/ModuleFile.h"
#include "host/PluginProperties.h"
#include "host/ResourceReader.h"

#ifndef LUMARINE_VERSION
#error "LUMARINE_VERSION comes from the project's version in CMake"
#endif

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
constexpr uint16_t kAboutTextNumber = 16000;

// Text `number` from a Windows string table block: 16 texts, each a 16-bit length and that many
// UTF-16 units, little-endian. The module's texts are code page 1252, so each unit fits a byte.
bool TextFromBlock(const std::vector<uint8_t>& block, uint16_t number, std::string* text)
{
    size_t at = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (at + 2 > block.size()) return false;
        const size_t length = static_cast<size_t>(block[at] | block[at + 1] << 8);
        at += 2;
        if (at + 2 * length > block.size()) return false;
        if (i == number % 16u) {
            text->clear();
            for (size_t k = 0; k < length; ++k) {
                const unsigned unit = static_cast<unsigned>(block[at + 2 * k] | block[at + 2 * k + 1] << 8);
                text->push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
            }
            return true;
        }
        at += 2 * length;
    }
    return false;
}

std::string ModuleVersion(const std::string& path)
{
    std::vector<uint8_t> list;
    std::string error;
    if (!host::ReadModuleResource(path, "PIPL", host::kPluginPropertyListNumber, host::kPluginResourceLanguage, &list,
                                  &error))
        return "cannot be read: " + error;
    host::PluginProperties p;
    if (!host::DecodePropertyList(list, &p, &error)) return "its property list is damaged: " + error;
    // The list's "vers" is the version of the plug-in interface, not of the module; the module
    // names its own version only in the text of its About box.
    std::string line = "no version in its property list (\"vers\" " + std::to_string(p.version >> 16) + "." +
                       std::to_string(p.version & 0xFFFF) + " is the plug-in interface's)";
    std::vector<uint8_t> block;
    std::string about;
    if (host::ReadModuleResource(path, "#6", kAboutTextNumber / 16 + 1, host::kPluginResourceLanguage, &block, &error) &&
        TextFromBlock(block, kAboutTextNumber, &about)) {
        size_t start = 0;
        while (start < about.size()) {
            size_t end = about.find('\n', start);
            if (end == std::string::npos) end = about.size();
            const std::string text = about.substr(start, end - start);
            if (text.compare(0, 8, "Version ") == 0) return TextFromModule(text) + " (its About text); " + line;
            start = end + 1;
        }
    }
    return line;
}
}  // namespace

int RunVersion(const Options& options)
{
    const std::string path = ModuleFileOf(options);
    std::printf("lumarine %s\n", LUMARINE_VERSION);
    std::printf("module %s: %s\n", ShownName(path).c_str(), ModuleVersion(path).c_str());
    std::printf("libpng %s (built with %s)\n", png_get_libpng_ver(nullptr), PNG_LIBPNG_VER_STRING);
    std::printf("zlib %s (built with %s)\n", zlibVersion(), ZLIB_VERSION);
    return kExitOk;
}

}  // namespace lumarine::cli
