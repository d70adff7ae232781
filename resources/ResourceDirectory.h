// How the module's resources are carried in its file on systems without Windows resources: one
// block of bytes (on Linux the ELF section ".lumarine_rsrc") that starts with a small directory
// and holds each resource's bytes, exactly as Windows would hand them out.
//
//   offset 0   4 bytes   "LMRS"
//          4   uint16    layout version, 1
//          6   uint16    number of entries
//          8   uint32    size of the whole block, directory included
//         12   entries, 20 bytes each:
//                0  8 bytes  type: a name ("PIPL") or "#" and a number ("#6"), zero-filled
//                8  uint16   resource number
//               10  uint16   language
//               12  uint32   offset of the bytes from the start of the block (a multiple of 4)
//               16  uint32   size of the bytes
//
// All integers are little-endian. Header-only and in the module's plain style (no C++ library, no
// exceptions), because the module reads its own string table through it and the host reads module
// files with it.
#ifndef LUMARINE_RESOURCES_RESOURCEDIRECTORY_H
#define LUMARINE_RESOURCES_RESOURCEDIRECTORY_H

#include <stddef.h>
#include <stdint.h>

#define LUMARINE_RESOURCE_SECTION_NAME ".lumarine_rsrc"
// Windows' numbered resource types, written "#" and the number.
#define LUMARINE_STRING_TABLE_TYPE "#6"  // RT_STRING
#define LUMARINE_DIALOG_TYPE "#5"        // RT_DIALOG

enum : uint32_t {
    kResourceDirectoryHeaderSize = 12,
    kResourceDirectoryEntrySize = 20,
    kResourceTypeFieldSize = 8,
    kResourceDirectoryVersion = 1
};

enum ResourceDirectoryStatus {
    kResourceFound = 0,
    kResourceMissing,
    kResourceDirectoryTooShort,     // shorter than the header, or than the entries it counts
    kResourceDirectoryBadMagic,
    kResourceDirectoryBadVersion,
    kResourceDirectoryBadSize,      // the size in the header is not the block's size
    kResourceEntryOutOfBounds       // an entry's bytes do not lie within the block
};

struct ResourceDirectoryEntry {
    char type[kResourceTypeFieldSize + 1];  // zero-terminated
    uint16_t number;
    uint16_t language;
    uint32_t offset;
    uint32_t size;
};

static inline uint16_t ResourceReadU16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static inline uint32_t ResourceReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Checks the header and every entry; the entries can then be read without further checks.
static inline ResourceDirectoryStatus CheckResourceDirectory(const unsigned char* block, size_t size)
{
    if (block == nullptr || size < kResourceDirectoryHeaderSize) return kResourceDirectoryTooShort;
    if (block[0] != 'L' || block[1] != 'M' || block[2] != 'R' || block[3] != 'S') return kResourceDirectoryBadMagic;
    if (ResourceReadU16(block + 4) != kResourceDirectoryVersion) return kResourceDirectoryBadVersion;
    if (ResourceReadU32(block + 8) != size) return kResourceDirectoryBadSize;
    const size_t count = ResourceReadU16(block + 6);
    if (size - kResourceDirectoryHeaderSize < count * kResourceDirectoryEntrySize) return kResourceDirectoryTooShort;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = block + kResourceDirectoryHeaderSize + i * kResourceDirectoryEntrySize;
        const uint32_t offset = ResourceReadU32(entry + 12);
        const uint32_t length = ResourceReadU32(entry + 16);
        if (offset > size || length > size - offset) return kResourceEntryOutOfBounds;
    }
    return kResourceFound;
}

static inline uint16_t ResourceDirectoryCount(const unsigned char* block)
{
    return ResourceReadU16(block + 6);
}

// Only for a directory that CheckResourceDirectory accepted, and an index below its count.
static inline void ReadResourceDirectoryEntry(const unsigned char* block, uint16_t index, ResourceDirectoryEntry* out)
{
    const unsigned char* entry = block + kResourceDirectoryHeaderSize + static_cast<size_t>(index) * kResourceDirectoryEntrySize;
    for (uint32_t i = 0; i < kResourceTypeFieldSize; ++i) out->type[i] = static_cast<char>(entry[i]);
    out->type[kResourceTypeFieldSize] = 0;
    out->number = ResourceReadU16(entry + 8);
    out->language = ResourceReadU16(entry + 10);
    out->offset = ResourceReadU32(entry + 12);
    out->size = ResourceReadU32(entry + 16);
}

// Type names compare without regard to case, as Windows compares them.
static inline int ResourceTypeMatches(const char* stored, const char* wanted)
{
    uint32_t i = 0;
    for (; i < kResourceTypeFieldSize && wanted[i] != 0; ++i) {
        char a = stored[i];
        char b = wanted[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return 0;
    }
    if (wanted[i] != 0) return 0;  // longer than any stored type
    return i == kResourceTypeFieldSize || stored[i] == 0;
}

static inline ResourceDirectoryStatus FindResourceInDirectory(const unsigned char* block, size_t size, const char* type,
                                                              uint16_t number, uint16_t language,
                                                              const unsigned char** data, uint32_t* length)
{
    const ResourceDirectoryStatus status = CheckResourceDirectory(block, size);
    if (status != kResourceFound) return status;
    const uint16_t count = ResourceDirectoryCount(block);
    for (uint16_t i = 0; i < count; ++i) {
        ResourceDirectoryEntry entry;
        ReadResourceDirectoryEntry(block, i, &entry);
        if (entry.number != number || entry.language != language || !ResourceTypeMatches(entry.type, type)) continue;
        *data = block + entry.offset;
        *length = entry.size;
        return kResourceFound;
    }
    return kResourceMissing;
}

#endif
