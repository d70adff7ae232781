// What the Windows module is compared with the Linux module on: the documents both save, the
// libraries both are built with, and the files in which the Linux side hands its results over.
// Built into the native reference exporter and into the Windows test program alike.
#ifndef LUMARINE_TESTS_WINDOWS_CROSSPLATFORMCASES_H
#define LUMARINE_TESTS_WINDOWS_CROSSPLATFORMCASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"

namespace lumarine::test {

// A document shape that both modules save; every one of them opens again as the same document.
struct CrossShape {
    const char* name;
    int16_t mode, depth, planes;
    int32_t width, height;
    uint32_t seed;
};

extern const CrossShape kCrossShapes[];
extern const size_t kCrossShapeCount;

host::ImageInfo InfoOf(const CrossShape& shape);

// The versions of libpng and zlib that this program runs with, and the libpng settings that decide
// the bytes of a file written with the library's defaults, one "name value" line each.
std::string LibraryFingerprint();

// File names inside the reference directory.
std::string SavedFileName(const CrossShape& shape);          // <name>.png
std::string ResourceFileName(const std::string& type, uint16_t number, uint16_t language);
constexpr const char* kFingerprintFileName = "libraries.txt";
// One line a damaged file of tests/read/DamagedPngs.h: its name and test::damaged::Summary.
constexpr const char* kDamagedFileName = "damaged.txt";

// "same" for equal byte strings, otherwise their sizes and the first offset at which they differ.
std::string CompareBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace lumarine::test

#endif
