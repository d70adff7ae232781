// Reads a module's resources from its file, as a host does before it loads the module: by type,
// number and language, without running any of the module's code. On Linux the module carries
// them in its ELF section ".lumarine_rsrc" (see resources/ResourceDirectory.h); the bytes are the
// ones a Windows host gets from FindResource for the same module built for Windows.
#ifndef LUMARINE_HOST_RESOURCEREADER_H
#define LUMARINE_HOST_RESOURCEREADER_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::host {

// `type` is a type name ("PIPL", "AETE") or "#" and a Windows type number: "#6" for a string
// table block (number = text number / 16 + 1), "#5" for a dialog. Names compare without regard
// to case, as on Windows.
struct ResourceKey {
    std::string type;
    uint16_t number;
    uint16_t language;
};

// Answers the resource's bytes. On failure answers false with a sentence in `error` that says
// which: the file cannot be read, is truncated, is not an ELF module file, carries no resources,
// has a damaged resource directory, or has no such resource.
bool ReadModuleResource(const std::string& modulePath, const std::string& type, uint16_t number, uint16_t language,
                        std::vector<uint8_t>* bytes, std::string* error);

// Every resource the file carries, in the order in which it carries them.
bool ListModuleResources(const std::string& modulePath, std::vector<ResourceKey>* keys, std::string* error);

// The same, from the bytes of a whole module file already in memory.
bool ReadResourceFromImage(const std::vector<uint8_t>& file, const std::string& type, uint16_t number,
                           uint16_t language, std::vector<uint8_t>* bytes, std::string* error);
bool ListResourcesInImage(const std::vector<uint8_t>& file, std::vector<ResourceKey>* keys, std::string* error);

}  // namespace lumarine::host

#endif
