/*
 * Lists the places where the module file may lie, in the order they are given to the hosting
 * lookup, and uses that list for both finding and loading. A path set in the options bypasses the
 * list, so nothing is searched then.
 */
#include "cli/ModulePlaces.h"

#include <algorithm>

#include "hosting/Paths.h"

namespace lumarine::cli {

hosting::ModuleLookup ProgramModuleLookup()
{
    hosting::ModuleLookup lookup;
    const std::string directory = hosting::ProgramDirectory();
    if (!directory.empty()) {
        lookup.places.push_back(hosting::ModuleIn(directory));
        lookup.places.push_back(hosting::ModuleUnderPrefix(hosting::DirectoryOf(directory)));
    } else {
        lookup.places.push_back("Lumarine.so");
    }
    const std::string configured = hosting::ConfiguredModule();
    // When the program runs from the configured prefix, this path may already be in the list, and
    // it is not named twice.
    if (std::find(lookup.places.begin(), lookup.places.end(), configured) == lookup.places.end())
        lookup.places.push_back(configured);
    lookup.advice = "name the module file with --module PATH";
    return lookup;
}

std::string ModuleFileOf(const Options& options)
{
    return options.modulePath.empty() ? hosting::FindModuleFile(ProgramModuleLookup()) : options.modulePath;
}

bool LoadModuleOf(const Options& options, hosting::ModuleFile* module, std::string* error)
{
    if (!options.modulePath.empty()) return module->load(options.modulePath, error);
    return module->loadFound(ProgramModuleLookup(), error);
}

}  // namespace lumarine::cli
