/*
 * Gives save tests two independent views to compare: the header fields and end marker parsed from
 * a written file's bytes, and the pixel rows computed from the host document. The parsing helpers
 * check sizes before they index, so a truncated file gives false. The other two helpers work on
 * the host session, one overwriting its parameter block and one copying out the module's record.
 */
#include "tests/write/WriteTestSupport.h"

#include <cstring>

#include "pluginstate/PluginGlobals.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

namespace lumarine::test {

static uint32_t BigEndian32(const uint8_t* at)
{
    // Each byte is widened before its shift, since a promoted int would overflow for a top byte of
    // 0x80 or more; 00 00 01 2C gives 300.
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           at[3];
}

bool ReadIhdr(const std::vector<uint8_t>& file, Ihdr* ihdr)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size check covers each index read below, up to 28. On any failure the caller's Ihdr
    // keeps its previous values.
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), kSignature, 8) != 0) return false;
    if (BigEndian32(&file[8]) != 13 || std::memcmp(&file[12], "IHDR", 4) != 0) return false;
    ihdr->width = BigEndian32(&file[16]);
    ihdr->height = BigEndian32(&file[20]);
    ihdr->bitDepth = file[24];
    ihdr->colorType = file[25];
    ihdr->compression = file[26];
    ihdr->filter = file[27];
    ihdr->interlace = file[28];
    return true;
}

bool EndsWithIend(const std::vector<uint8_t>& file)
{
    static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // Requiring 33 + 12 = 45 bytes keeps the subtraction from wrapping and the trailer from
    // overlapping the header.
    return file.size() >= kHeaderBytes + 12 && std::memcmp(file.data() + file.size() - 12, kIend, 12) == 0;
}

std::vector<std::vector<uint8_t>> ExpectedFileRows(const host::Document& document, int channels)
{
    const host::ImageInfo& info = document.info();
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < info.height; ++y) {
        std::vector<uint8_t> row;
        if (info.depth < 8) {
            // Packed samples share bytes, so the whole row is copied and `channels` has no effect
            // here.
            row.assign(document.row(y), document.row(y) + info.rowBytes());
        } else {
            for (int32_t x = 0; x < info.width; ++x)
                for (int p = 0; p < channels; ++p) {
                    const uint16_t value = document.sample(y, x, p);
                    if (info.depth == 16) {
                        // Mapping comes before the split into bytes: a mapped 0x1234 is stored as
                        // 0x12, 0x34.
                        const uint16_t mapped = ExpectedHostToPng16(value);
                        row.push_back(static_cast<uint8_t>(mapped >> 8));
                        row.push_back(static_cast<uint8_t>(mapped));
                    } else {
                        row.push_back(static_cast<uint8_t>(value));
                    }
                }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void SetShape(host::HostSession& session, int16_t mode, int16_t depth, int16_t planes, int16_t width, int16_t height)
{
    FormatRecord& format = session.format();
    format.imageMode = mode;
    format.depth = depth;
    format.planes = planes;
    format.imageSize.h = width;
    format.imageSize.v = height;
}

bool ReadModuleRecord(host::HostSession& session, PluginGlobals* globals)
{
    const std::vector<uint8_t> bytes = session.handleBytes(reinterpret_cast<void*>(session.dataSlot()));
    // A size mismatch returns before the copy, leaving `globals` untouched. On success the caller
    // holds a bytewise snapshot, so editing it does not change the host's handle.
    if (bytes.size() != sizeof(PluginGlobals)) return false;
    std::memcpy(static_cast<void*>(globals), bytes.data(), sizeof(PluginGlobals));
    return true;
}

}  // namespace lumarine::test
