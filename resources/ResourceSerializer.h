// Turns the module's resource definitions into the bytes that a host reads: the same bytes whether
// a Windows module carries them as resources or the Linux module in its resource section.
// Host-side code (the build tool and the tests); a definition that cannot be written (a code that
// is not four characters, a string too long for its length field) throws std::invalid_argument.
#ifndef LUMARINE_RESOURCES_RESOURCESERIALIZER_H
#define LUMARINE_RESOURCES_RESOURCESERIALIZER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/ResourceDefinitions.h"
#include "resources/ResourceDirectory.h"
#include "resources/StringTable.h"

namespace lumarine::resources {

constexpr const char* kStringTableType = LUMARINE_STRING_TABLE_TYPE;
constexpr const char* kDialogType = LUMARINE_DIALOG_TYPE;

struct ResourceBlob {
    std::string type;  // "PIPL", "AETE", "#6", "#5"
    uint16_t number;
    uint16_t language;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> SerializePropertyList(const PropertyList& list);
std::vector<uint8_t> SerializeTerminology(const Terminology& terminology);
// A DLGTEMPLATE, as resource compilers write a DIALOG statement.
std::vector<uint8_t> SerializeDialog(const Dialog& dialog);
// RT_STRING blocks: block b holds texts 16 × (b − 1) to 16 × b − 1 as 16 counted UTF-16LE strings
// (no terminator, length 0 for a number without text). Texts are 8-bit code page 1252.
std::vector<ResourceBlob> SerializeStringTable(const StringTableEntry* entries, size_t count, uint16_t language);

// Every resource of the module, in a fixed order: PIPL, AETE, the string blocks, the dialog.
std::vector<ResourceBlob> ModuleResourceBlobs();

// The carried block (see ResourceDirectory.h): directory, then each resource at a multiple of 4.
std::vector<uint8_t> SerializeResourceBlock(const std::vector<ResourceBlob>& blobs);

}  // namespace lumarine::resources

#endif
