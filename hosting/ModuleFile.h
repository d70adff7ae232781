// The module file as the program loads it: named by --module or found (see DefaultModulePath),
// refused unless its property list declares a format module with an entry point that the file
// exports, and asked (through that list) whether it takes a document before it is offered one.
#ifndef LUMARINE_HOSTING_MODULEFILE_H
#define LUMARINE_HOSTING_MODULEFILE_H

#include <string>

#include "host/Document.h"
#include "host/ModuleLoader.h"
#include "host/PluginProperties.h"

namespace lumarine::hosting {

class ModuleFile {
public:
    // Answers false with the reason when the file is missing, not a loadable library, or not a
    // format module by its property list.
    bool load(const std::string& path, std::string* error);
    PluginMainProc entry() const { return module_.entry(); }
    const std::string& path() const { return path_; }
    const host::PluginProperties& properties() const { return module_.properties(); }

    // Whether the property list lets the host offer this document for a PNG save: its mode, its
    // channel count, its size, and the extension "png". A 16-bit mode counts as declared when the
    // list gives it a channel limit and declares its 8-bit mode (see docs/cli.md).
    bool acceptsSave(const host::ImageInfo& info, std::string* why) const;
    // Whether the list declares that the module reads PNG files.
    bool acceptsOpen(std::string* why) const;

private:
    host::LoadedModule module_;
    std::string path_;
};

// The module file when --module is not given: the file named by LUMARINE_MODULE when it is set
// (whether or not it exists, so that a name that went wrong is told, not passed over); else
// Lumarine.so where the program looks for it, in this order: beside the program itself (a build
// tree, or the two files copied together); in the library folder of the prefix the program lies
// in (<prefix>/bin/lumarine, <prefix>/lib/lumarine/Lumarine.so, so that an installed tree can be
// moved); in that folder under the configured install prefix (a program copied elsewhere). The
// first that exists, else the one beside the program, so that the error names a place to put it.
std::string DefaultModulePath();

}  // namespace lumarine::hosting

#endif
