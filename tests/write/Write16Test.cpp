// The 16-bit mapping from the host's range to the PNG range, in the conversion itself and
// through whole saves and opens.
#include <gtest/gtest.h>

#include <cstring>

#include "pngread/PngRead.h"
#include "pngwrite/PngWrite.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/RowLoops.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// A record and parameter block around a row of 16-bit samples, with guard samples after the row.
struct Row16 {
    FormatRecord format{};
    PluginGlobals globals{};
    std::vector<uint16_t> samples;
    // Nine samples are 18 bytes, so a loop that writes one whole 16-byte vector too far still
    // lands inside the guard.
    static constexpr size_t kGuard = 9;

    // Builds a one-row image and links the parts: `globals` points at this object's own format and
    // samples, so a copy would still point into the original.
    Row16(int16_t width, int16_t planes, int16_t depth = 16)
    {
        format.imageSize.h = width;
        format.imageSize.v = 1;
        format.planes = planes;
        format.depth = depth;
        // The guard value 0xBEEF is 48879, above the host's largest sample of 32768, so it cannot
        // be mistaken for row data.
        samples.assign(static_cast<size_t>(width) * static_cast<size_t>(planes) + kGuard, 0xBEEF);
        globals.format = &format;
        globals.rowData = samples.data();
    }
    size_t count() const { return samples.size() - kGuard; }
    // Reads single bytes in memory order, which lets the tests check the big-endian result
    // whatever the machine's own order is.
    uint8_t byteAt(size_t i) const { return reinterpret_cast<const uint8_t*>(samples.data())[i]; }
};

struct MappingCase {
    uint16_t host;
    uint16_t png;
};

// The PNG value is twice the host value below 16384 and twice less one from there on: 16383 gives
// 32766, 16384 gives 32767 and 32768 gives 65535. This is host * 65535 / 32768 rounded to the
// nearest, with the exact half at 16384 going down.
const MappingCase kMapping[] = {
    {0, 0},          {1, 2},          {255, 510},      {16383, 32766},
    {16384, 32767},  {16385, 32769},  {32767, 65533},  {32768, 65535},
};

TEST(HostToPng16, MappingTableBigEndian)
{
    Row16 row(static_cast<int16_t>(std::size(kMapping)), 1);
    for (size_t i = 0; i < std::size(kMapping); ++i) row.samples[i] = kMapping[i].host;
    HostToPng16(&row.globals);
    for (size_t i = 0; i < std::size(kMapping); ++i) {
        SCOPED_TRACE("host value " + std::to_string(kMapping[i].host));
        // The high byte comes first: 255 maps to 510, which is 0x01FE, so the bytes are 01 and FE.
        EXPECT_EQ(row.byteAt(2 * i), kMapping[i].png >> 8);
        EXPECT_EQ(row.byteAt(2 * i + 1), kMapping[i].png & 0xFF);
    }
}

TEST(HostToPng16, EverySampleOfEveryWidthExactlyOnce)
{
    // Widths and plane counts around the vector widths, so that every tail length is met.
    for (const RowLoop loop : test::RowLoopsHere())
        for (int16_t planes = 1; planes <= 5; ++planes)
            for (int16_t width = 1; width <= 37; ++width) {
                Row16 row(width, planes);
                // Steps of 2741 modulo 32769 spread even a short row over the host's range: 5,
                // 2746, and by the seventh sample 16451, past the point where the mapping changes.
                for (size_t k = 0; k < row.count(); ++k) row.samples[k] = static_cast<uint16_t>((k * 2741u + 5) % 32769u);
                // The conversion works in place, so the host values are kept to compute what is
                // expected.
                const std::vector<uint16_t> before = row.samples;
                HostToPng16Row(row.globals.rowData, static_cast<int32_t>(row.count()), loop);
                for (size_t k = 0; k < row.count(); ++k) {
                    const uint16_t expected = test::ExpectedHostToPng16(before[k]);
                    ASSERT_EQ(row.byteAt(2 * k), expected >> 8)
                        << test::RowLoopName(loop) << " width " << width << " planes " << planes << " k " << k;
                    ASSERT_EQ(row.byteAt(2 * k + 1), expected & 0xFF)
                        << test::RowLoopName(loop) << " width " << width << " planes " << planes;
                }
                // The samples behind the row must be untouched, whatever the tail length.
                for (size_t k = row.count(); k < row.samples.size(); ++k) ASSERT_EQ(row.samples[k], 0xBEEF);
            }
}

TEST(HostToPng16, WideRgbaRowHasAllEightyThousandSamplesConverted)
{
    // 20000 pixels of four planes make 80000 samples, more than a 16-bit counter can hold.
    Row16 row(20000, 4);
    ASSERT_EQ(row.count(), 80000u);
    for (size_t k = 0; k < row.count(); ++k) row.samples[k] = static_cast<uint16_t>(k % 32769u);
    HostToPng16(&row.globals);
    // Mismatches are counted, so a broken conversion reports one number instead of thousands of
    // failures.
    size_t wrong = 0;
    for (size_t k = 0; k < row.count(); ++k) {
        const uint16_t expected = test::ExpectedHostToPng16(static_cast<uint16_t>(k % 32769u));
        if (row.byteAt(2 * k) != (expected >> 8) || row.byteAt(2 * k + 1) != (expected & 0xFF)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    for (size_t k = row.count(); k < row.samples.size(); ++k) EXPECT_EQ(row.samples[k], 0xBEEF);
}

TEST(HostToPng16, OtherDepthsAreLeftAlone)
{
    // The values lie on both sides of 16, so only a test for exactly 16 passes.
    for (int16_t depth : {8, 1, 15, 32}) {
        Row16 row(6, 3, depth);
        for (size_t k = 0; k < row.count(); ++k) row.samples[k] = static_cast<uint16_t>(k * 1000);
        const std::vector<uint16_t> before = row.samples;
        HostToPng16(&row.globals);
        EXPECT_EQ(row.samples, before) << "depth " << depth;
    }
}

TEST(HostToPng16, ReadSideGivesEveryHostValueBack)
{
    // 65534 samples run through 0 to 32768 once in full and then again except for the last four
    // values.
    Row16 row(32767, 2);
    for (size_t k = 0; k < row.count(); ++k) row.samples[k] = static_cast<uint16_t>(k % 32769u);
    HostToPng16(&row.globals);
    // Only even PNG values below 32767 and odd ones above it are produced.
    for (size_t k = 0; k < row.count(); ++k) {
        const uint16_t png = static_cast<uint16_t>(row.byteAt(2 * k) << 8 | row.byteAt(2 * k + 1));
        // 32767 is the exception to the parity rule: it is odd without being above 32767, and
        // comes from host value 16384.
        if (png != 32767) {
            ASSERT_EQ(png % 2, png < 32767 ? 0 : 1) << png;
        }
    }
    // Takes the big-endian bytes back to host values in the same buffer.
    PngToHost16(&row.globals);
    for (size_t k = 0; k < row.count(); ++k) ASSERT_EQ(row.samples[k], k % 32769u) << "sample " << k;
}

TEST(Write16, MappingTableReachesTheFile)
{
    auto session = test::MakeSession();
    auto document = std::make_shared<host::Document>(test::Shape(plugInModeGray16, 16, 1, std::size(kMapping), 1));
    // One row, with the table index as the column and plane 0.
    for (size_t i = 0; i < std::size(kMapping); ++i) document->setSample(0, static_cast<int32_t>(i), 0, kMapping[i].host);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.bitDepth, 16);
    ASSERT_EQ(decoded.rows.size(), 1u);
    std::vector<uint8_t> expected;
    for (const MappingCase& m : kMapping) {
        expected.push_back(static_cast<uint8_t>(m.png >> 8));
        expected.push_back(static_cast<uint8_t>(m.png));
    }
    EXPECT_EQ(decoded.rows[0], expected);
}

TEST(Write16, ZeroMidAndFullGrayReachTheLibraryAsTable)
{
    auto session = test::MakeSession();
    // Sixteen-bit gray under plugInModeGrayScale must be mapped just as under plugInModeGray16 in
    // the test above.
    auto document = std::make_shared<host::Document>(test::Shape(plugInModeGrayScale, 16, 1, 3, 1));
    document->setSample(0, 0, 0, 0);
    document->setSample(0, 1, 0, 16384);
    document->setSample(0, 2, 0, 32768);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.rows.at(0), (std::vector<uint8_t>{0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}));
}

// Every host value from 0 to 32768 through a real save, then a real open of the file written.
TEST(Write16, EveryHostValueSurvivesSaveAndOpen)
{
    for (int16_t planes : {1, 4}) {
        SCOPED_TRACE("planes " + std::to_string(planes));
        const int16_t mode = planes == 1 ? plugInModeGray16 : plugInModeRGB48;
        const int32_t width = 257;
        const int32_t samplesPerRow = width * planes;
        // Rounds up to enough rows for all 32769 values: 128 rows of 257 samples for one plane, 32
        // rows of 1028 for four, 32896 samples in both cases.
        const int32_t height = (32769 + samplesPerRow - 1) / samplesPerRow;
        auto document = std::make_shared<host::Document>(test::Shape(mode, 16, planes, width, height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int p = 0; p < planes; ++p) {
                    const int32_t index = (y * width + x) * planes + p;
                    // The 127 samples left over are filled with values folded back into the host's
                    // range: index 32769 gives 0 and 32770 gives 7.
                    document->setSample(y, x, p, static_cast<uint16_t>(index <= 32768 ? index : (index * 7) % 32769));
                }

        auto writer = test::MakeSession();
        std::vector<uint8_t> file;
        ASSERT_EQ(test::SaveToMemory(*writer, document, &file), noErr);
        // The file is checked on its own before the module opens it, so errors in writing and
        // reading that cancel each other would still be found.
        const test::DecodedPng decoded = test::DecodePng(file);
        ASSERT_TRUE(decoded.ok);
        ASSERT_EQ(decoded.rows.size(), static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t k = 0; k < samplesPerRow; ++k) {
                const uint16_t png = static_cast<uint16_t>(decoded.rows[y][2 * k] << 8 | decoded.rows[y][2 * k + 1]);
                // Undoes the interleaving: with four planes, k = 6 is column 1, plane 2.
                const uint16_t host = document->sample(y, k / planes, k % planes);
                ASSERT_EQ(png, test::ExpectedHostToPng16(host)) << "host value " << host;
            }

        // A new session, so that nothing left from the save can help the open.
        auto reader = test::MakeSession();
        ASSERT_EQ(test::OpenFromMemory(*reader, file), noErr);
        auto opened = std::dynamic_pointer_cast<host::Document>(reader->document());
        ASSERT_NE(opened, nullptr);
        ASSERT_EQ(opened->info(), document->info());
        // A plain comparison, so that a failure does not print both pixel buffers.
        EXPECT_TRUE(opened->pixels() == document->pixels());
    }
}

}  // namespace
