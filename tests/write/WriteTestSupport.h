// What the save tests share: reading back the header and chunks of a written file, and the rows
// that a document should leave in the file.
#ifndef LUMARINE_TESTS_WRITE_WRITETESTSUPPORT_H
#define LUMARINE_TESTS_WRITE_WRITETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"
#include "host/HostModel.h"
#include "pluginstate/PluginGlobals.h"
#include "tests/support/PngChunks.h"

namespace lumarine::test {

struct Ihdr {
    uint32_t width = 0, height = 0;
    int bitDepth = -1, colorType = -1, compression = -1, filter = -1, interlace = -1;
};

// The signature and the IHDR chunk at the start of the file; false when they are not there.
bool ReadIhdr(const std::vector<uint8_t>& file, Ihdr* ihdr);
bool EndsWithIend(const std::vector<uint8_t>& file);
// Bytes in the signature and the IHDR chunk.
constexpr size_t kHeaderBytes = 8 + 25;

// The rows that a PNG of `channels` channels at the document's depth holds for it: the first
// `channels` planes of each pixel, 16-bit samples mapped to the PNG range big-endian, packed rows
// as they are.
std::vector<std::vector<uint8_t>> ExpectedFileRows(const host::Document& document, int channels);

// Puts a shape straight into the parameter block, for shapes that no document of the host can hold.
void SetShape(host::HostSession& session, int16_t mode, int16_t depth, int16_t planes, int16_t width,
              int16_t height);

// The module's record, as it stands in the host's handle in the data slot.
bool ReadModuleRecord(host::HostSession& session, PluginGlobals* globals);

}  // namespace lumarine::test

#endif
