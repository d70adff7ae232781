// The carriers of the module's resources: the C++ source of the Linux module's resource section,
// and a Windows resource script for windres or rc.
#ifndef LUMARINE_RESOURCES_RESOURCEEMITTERS_H
#define LUMARINE_RESOURCES_RESOURCEEMITTERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::resources {

// The C++ source that defines kResourceSection (ResourceSection.h) with these bytes in the
// allocated section ".lumarine_rsrc", kept even though no code refers to most of it.
std::string ResourceSectionSource(const std::vector<uint8_t>& block);

struct ScriptFile {
    std::string name;  // a bare file name, which the script refers to
    std::vector<uint8_t> bytes;
};

// A resource script holding every resource of the module for language 1033: PIPL and AETE as
// user-defined resources of those type names read from the files in `files` (named
// `filePrefix`_TYPE_NUMBER.bin, to be placed beside the script), the STRINGTABLE and the DIALOG.
// Compiled by windres or rc, it gives the same bytes as ModuleResourceBlobs().
std::string ModuleResourceScript(const std::string& filePrefix, std::vector<ScriptFile>* files);

}  // namespace lumarine::resources

#endif
