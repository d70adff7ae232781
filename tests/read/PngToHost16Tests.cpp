// The 16-bit conversion of the read side on its own: every file value, every row length.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pngread/PngRead.h"
#include "tests/support/RowLoops.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// The conversion works in place: each sample arrives as two bytes, high byte first, and leaves as
// a host value from 0 to 32768, low byte first. PngToHost16Row is tried with every loop that
// RowLoopsHere lists, and PngToHost16 through the globals, as a caller with a format record uses
// it. Row supplies those globals with a buffer and guard bytes. Its pointers lead into its own
// members, so a copied Row would still point at the original.
struct Row {
    FormatRecord format{};
    PluginGlobals globals{};
    std::vector<uint8_t> bytes;

    Row(int16_t width, int16_t planes, int16_t depth, size_t offset)
    {
        format.imageSize.h = width;
        format.imageSize.v = 1;
        format.planes = planes;
        format.depth = depth;
        globals.format = &format;
        // Guard bytes on both sides; the row may start at an odd address, as a host buffer may.
        bytes.assign(offset + static_cast<size_t>(width) * static_cast<size_t>(planes) * 2 + 16, 0xA5);
        // Points into bytes, which must therefore not be resized afterwards.
        globals.rowData = bytes.data() + offset;
    }
    // Counts samples across all planes, not pixels; each takes two bytes.
    uint8_t* at(size_t k) { return static_cast<uint8_t*>(globals.rowData) + 2 * k; }
};

TEST(PngToHost16, EveryFileValueMapsAsTheHostExpects)
{
    for (const RowLoop loop : test::RowLoopsHere()) {
        SCOPED_TRACE(test::RowLoopName(loop));
        // 16384 pixels of 4 planes make 65536 samples, one for each 16-bit value, with a width
        // that still fits int16_t.
        Row row(16384, 4, 16, 0);
        for (uint32_t v = 0; v < 65536; ++v) {
            row.at(v)[0] = static_cast<uint8_t>(v >> 8);
            row.at(v)[1] = static_cast<uint8_t>(v);
        }
        PngToHost16Row(row.globals.rowData, 65536, loop);
        for (uint32_t v = 0; v < 65536; ++v) {
            // Low byte first now: file value 256 goes in as 01 00 and comes out as 80 00, which is
            // 128.
            const uint16_t host = static_cast<uint16_t>(row.at(v)[0] | row.at(v)[1] << 8);
            ASSERT_EQ(host, test::ExpectedPngToHost16(static_cast<uint16_t>(v))) << "file value " << v;
        }
    }
}

TEST(PngToHost16, TableOfEdgeValues)
{
    const uint16_t fileValues[] = {0, 1, 2, 255, 256, 32766, 32767, 32768, 32769, 65533, 65534, 65535};
    // Below 32768 the values are halved rounding down, 255 to 127; from there on rounding up,
    // 32769 to 16385, so that 65535 reaches 32768.
    const uint16_t hostValues[] = {0, 0, 1, 127, 128, 16383, 16384, 16384, 16385, 32767, 32767, 32768};
    Row row(12, 1, 16, 1);
    for (size_t k = 0; k < 12; ++k) {
        row.at(k)[0] = static_cast<uint8_t>(fileValues[k] >> 8);
        row.at(k)[1] = static_cast<uint8_t>(fileValues[k]);
    }
    PngToHost16(&row.globals);
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ(row.at(k)[0] | row.at(k)[1] << 8, hostValues[k]) << "file value " << fileValues[k];
}

// Every sample of the row exactly once, whatever the length, and nothing beyond it: every file
// value goes through rows of each length, so that each one meets the vector loop's body and every
// position of its tail, at even and odd addresses.
TEST(PngToHost16, EveryValueAtEveryPlaceOfRowsOfAnyLengthAndNoMore)
{
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    for (const size_t n : {127, 129, 255, 1023}) lengths.push_back(n);
    for (const RowLoop loop : test::RowLoopsHere())
        for (const size_t offset : {size_t{0}, size_t{1}})
            for (const size_t length : lengths) {
                std::vector<uint8_t> bytes(offset + 2 * length + 8);
                // The last row may be shorter: at length 70, 936 full rows cover 65520 values and
                // 16 remain. Value v sits at place v modulo length, so it moves as the length
                // changes.
                for (uint32_t first = 0; first < 65536; first += static_cast<uint32_t>(length)) {
                    const size_t samples = std::min<size_t>(length, 65536 - first);
                    // The buffer is reused, so results of the row before must go, or they would be
                    // taken for writes past a short last row.
                    std::fill(bytes.begin(), bytes.end(), 0xA5);
                    uint8_t* row = bytes.data() + offset;
                    for (size_t k = 0; k < samples; ++k) {
                        row[2 * k] = static_cast<uint8_t>((first + k) >> 8);
                        row[2 * k + 1] = static_cast<uint8_t>(first + k);
                    }
                    PngToHost16Row(row, static_cast<int32_t>(samples), loop);
                    for (size_t k = 0; k < samples; ++k)
                        ASSERT_EQ(row[2 * k] | row[2 * k + 1] << 8, test::ExpectedPngToHost16(static_cast<uint16_t>(first + k)))
                            << test::RowLoopName(loop) << ", rows of " << length << ", file value " << first + k;
                    for (size_t i = 0; i < offset; ++i) ASSERT_EQ(bytes[i], 0xA5);
                    // Counts from the samples converted, not from length, so the unused end of a
                    // short row is guarded too.
                    for (size_t i = offset + 2 * samples; i < bytes.size(); ++i)
                        ASSERT_EQ(bytes[i], 0xA5) << test::RowLoopName(loop) << ", past a row of " << samples;
                }
            }
}

TEST(PngToHost16, LeavesOtherDepthsAlone)
{
    for (const int16_t depth : {1, 2, 4, 8}) {
        Row row(9, 3, depth, 0);
        // Multiplying by 7 gives all 70 bytes different values, so swapped or halved samples would
        // show.
        for (size_t i = 0; i < row.bytes.size(); ++i) row.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<uint8_t> before = row.bytes;
        PngToHost16(&row.globals);
        EXPECT_EQ(row.bytes, before) << "depth " << depth;
    }
}

}  // namespace
