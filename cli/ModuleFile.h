// The module file as the program loads it: found next to the program or named by --module,
// loaded with the system's loader, and refused unless its property list declares a format
// module with an entry point that the file exports.
#ifndef LUMARINE_CLI_MODULEFILE_H
#define LUMARINE_CLI_MODULEFILE_H

#include <string>

#include "host/ModuleLoader.h"

namespace lumarine::cli {

class ModuleFile {
public:
    // Answers false with the reason when the file is missing, not a loadable library, or not a
    // format module.
    bool load(const std::string& path, std::string* error);
    PluginMainProc entry() const { return module_.entry(); }
    const std::string& path() const { return path_; }

    // Whether the module declares that it takes documents of this mode and channel count; when it
    // does not, `why` says so.
    bool acceptsDocument(int16_t mode, int16_t planes, std::string* why) const;

private:
    host::LoadedModule module_;
    std::string path_;
};

// Lumarine.so in the program's own directory.
std::string DefaultModulePath();

}  // namespace lumarine::cli

#endif
