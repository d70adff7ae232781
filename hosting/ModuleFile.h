// The module file as a host loads it: named by the user, or found in the host's own places (see
// ModuleLookup), refused unless its property list declares a format module with an entry point
// that the file exports, and asked (through that list) whether it takes a document before it is
// offered one.
#ifndef LUMARINE_HOSTING_MODULEFILE_H
#define LUMARINE_HOSTING_MODULEFILE_H

#include <string>
#include <vector>

#include "host/Document.h"
#include "host/ModuleLoader.h"
#include "host/PluginProperties.h"

namespace lumarine::hosting {

// Where a host looks for the module file when its user names none, and what it tells a user
// who has none there. The environment variable LUMARINE_MODULE, the one name that every host
// takes, comes before the places.
struct ModuleLookup {
    std::vector<std::string> places;  // module files, in the order they are tried
    std::string advice;  // the host's words on how to give it the module, closing the not-found error
};

// The environment variable that names the module file in place of a host's places.
constexpr const char* kModuleVariable = "LUMARINE_MODULE";

class ModuleFile {
public:
    // Answers false with the reason when the file is missing, not a loadable library, or not a
    // format module by its property list.
    bool load(const std::string& path, std::string* error);
    // Loads the file that FindModuleFile(lookup) gives; when it is missing, the error also names
    // the other places looked in (or LUMARINE_MODULE, when that named it) and the host's advice.
    bool loadFound(const ModuleLookup& lookup, std::string* error);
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

// The module file of a lookup: the file named by LUMARINE_MODULE when it is set (whether or not
// it exists, so that a name that went wrong is told, not passed over); else the first of the
// places that exists; else the first place, so that the error names a place to put it.
std::string FindModuleFile(const ModuleLookup& lookup);

// Lumarine.so in `directory`; the module of the prefix `prefix` (<prefix>/lib/lumarine/Lumarine.so,
// where the install puts it); that of the prefix the project was configured to install in.
std::string ModuleIn(const std::string& directory);
std::string ModuleUnderPrefix(const std::string& prefix);
std::string ConfiguredModule();
// The folder of the running program (from /proc/self/exe, links resolved); "" when unknown.
std::string ProgramDirectory();

}  // namespace lumarine::hosting

#endif
