// Which PNG each document shape becomes, what the host is asked for row by row, and the shapes
// that are refused before anything is written.
#include <gtest/gtest.h>
#include <png.h>

#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"
#include "tests/write/LibpngProbe.h"
#include "tests/write/WriteTestSupport.h"

using namespace lumarine;

namespace {

// A mode outside the tables' grayscale pair and RGB (CMYK, as the host numbers it): written like RGB.
constexpr int16_t kModeCmyk = 4;

// One document shape and the PNG and row exchange a save of it must give. The members stand in the
// order of the table's initializers, so one added in the middle would shift the columns after it.
struct ShapeCase {
    const char* name;
    int16_t mode, depth, planes;
    int32_t width, height;
    // Expected file and exchange.
    int colorType, bitDepth;
    // Both follow the channels that reach the file, not the planes of the document. A gray
    // document of three planes at depth 8 writes gray and alpha, so hiPlane is 1 and colBytes is
    // 2.
    int16_t hiPlane, colBytes;
    // Bytes of one sample: 2 at depth 16, otherwise 1, also at the packed depths, where a byte
    // holds several pixels.
    int32_t planeBytes;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const ShapeCase& c)
{
    return out << c.name;
}

// Gray keeps at most two planes and the other modes at most four; planes beyond that are dropped.
// The file's bit depth is the document's own, whatever the mode: plugInModeGray16 at depth 8 gives
// an 8-bit file, and plugInModeGrayScale at depth 16 a 16-bit one. At depths 8 and 16, colBytes is
// channels times planeBytes, as in 4 * 2 = 8 for four planes at depth 16.
const ShapeCase kShapes[] = {
    {"gray8_one_plane", plugInModeGrayScale, 8, 1, 9, 5, PNG_COLOR_TYPE_GRAY, 8, 0, 1, 1},
    {"gray8_one_pixel", plugInModeGrayScale, 8, 1, 1, 1, PNG_COLOR_TYPE_GRAY, 8, 0, 1, 1},
    {"gray8_two_planes", plugInModeGrayScale, 8, 2, 9, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, 2, 1},
    {"gray8_three_planes", plugInModeGrayScale, 8, 3, 9, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, 2, 1},
    {"gray16_mode10_one_plane", plugInModeGray16, 16, 1, 11, 4, PNG_COLOR_TYPE_GRAY, 16, 0, 2, 2},
    {"gray16_mode10_two_planes", plugInModeGray16, 16, 2, 11, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, 4, 2},
    {"gray16_mode1", plugInModeGrayScale, 16, 1, 7, 3, PNG_COLOR_TYPE_GRAY, 16, 0, 2, 2},
    {"gray8_mode10", plugInModeGray16, 8, 1, 7, 3, PNG_COLOR_TYPE_GRAY, 8, 0, 1, 1},
    {"rgb8_2x2", plugInModeRGBColor, 8, 3, 2, 2, PNG_COLOR_TYPE_RGB, 8, 2, 3, 1},
    {"rgb8_three_planes", plugInModeRGBColor, 8, 3, 13, 6, PNG_COLOR_TYPE_RGB, 8, 2, 3, 1},
    {"rgb8_four_planes", plugInModeRGBColor, 8, 4, 13, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 4, 1},
    {"rgb8_five_planes", plugInModeRGBColor, 8, 5, 13, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 4, 1},
    {"rgb16_mode3_four_planes", plugInModeRGBColor, 16, 4, 10, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16, 3, 8, 2},
    {"rgb48_three_planes", plugInModeRGB48, 16, 3, 17, 4, PNG_COLOR_TYPE_RGB, 16, 2, 6, 2},
    {"rgb48_four_planes", plugInModeRGB48, 16, 4, 17, 4, PNG_COLOR_TYPE_RGB_ALPHA, 16, 3, 8, 2},
    {"rgb48_five_planes", plugInModeRGB48, 16, 5, 33, 4, PNG_COLOR_TYPE_RGB_ALPHA, 16, 3, 8, 2},
    {"cmyk8_four_planes", kModeCmyk, 8, 4, 5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, 4, 1},
    {"gray1_packed", plugInModeGrayScale, 1, 1, 13, 4, PNG_COLOR_TYPE_GRAY, 1, 0, 1, 1},
    {"gray1_packed_whole_bytes", plugInModeGrayScale, 1, 1, 16, 3, PNG_COLOR_TYPE_GRAY, 1, 0, 1, 1},
    {"gray2_packed", plugInModeGrayScale, 2, 1, 13, 4, PNG_COLOR_TYPE_GRAY, 2, 0, 1, 1},
    {"gray4_packed", plugInModeGrayScale, 4, 1, 13, 4, PNG_COLOR_TYPE_GRAY, 4, 0, 1, 1},
    {"gray4_packed_one_pixel", plugInModeGrayScale, 4, 1, 1, 1, PNG_COLOR_TYPE_GRAY, 4, 0, 1, 1},
};

class WriteShape : public ::testing::TestWithParam<ShapeCase> {
protected:
    // The exact counts of contexts made and released hold only when counting starts again for each
    // shape.
    void SetUp() override { test::ResetProbe(); }
};

// Checks the saved file in three independent ways: its header fields and chunk order, the rows
// decoded from it, and its bytes against a plain libpng encoding of the rows that the document
// should give.
TEST_P(WriteShape, FileDecodesToTheDocumentWithTheLibraryDefaults)
{
    const ShapeCase& c = GetParam();
    auto session = test::MakeSession();
    auto document = test::MakeDocument(test::Shape(c.mode, c.depth, c.planes, c.width, c.height), 7);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(session->record.violations.empty()) << session->record.violations.front();

    test::Ihdr ihdr;
    ASSERT_TRUE(test::ReadIhdr(file, &ihdr));
    EXPECT_EQ(ihdr.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(ihdr.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(ihdr.bitDepth, c.bitDepth);
    EXPECT_EQ(ihdr.colorType, c.colorType);
    EXPECT_EQ(ihdr.compression, 0);
    EXPECT_EQ(ihdr.filter, 0);
    EXPECT_EQ(ihdr.interlace, 0);

    const std::vector<std::string> chunks = test::ChunkTypes(file);
    // Must stop the test when it fails, since front() and back() need an element and the loop
    // below relies on a first and a last chunk to leave out. With exactly three chunks the loop
    // checks index 1 alone.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT") << "chunk " << i;

    // The row buffer is gone by now, so a pointer still held in the format record would dangle.
    EXPECT_EQ(session->format().data, nullptr);
    EXPECT_EQ(session->liveBuffers(), 0u);
    EXPECT_EQ(test::Probe().writeStructsMade, 1);
    EXPECT_EQ(test::Probe().writeStructsReleased, 1);

    // Channels come from the expected colour type rather than the document's planes. For five RGB
    // planes this gives 4, and the expected rows leave out the fifth plane.
    const int channels = test::Channels(c.colorType);
    const auto expectedRows = test::ExpectedFileRows(*document, channels);
    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.rows, expectedRows);

    // The same rows through libpng with no setting changed give the same bytes: the module asks for
    // no encoder setting and adds no chunk.
    test::PngShape shape;
    shape.width = static_cast<uint32_t>(c.width);
    shape.height = static_cast<uint32_t>(c.height);
    shape.colorType = c.colorType;
    shape.bitDepth = c.bitDepth;
    EXPECT_EQ(file, test::EncodePng(shape, expectedRows));

}

// Compares what the host recorded at each advanceState call with the shape: one block for each
// row, top to bottom, then one progress report for each row.
TEST_P(WriteShape, HostIsAskedForEachRowInTurn)
{
    const ShapeCase& c = GetParam();
    auto session = test::MakeSession();
    auto document = test::MakeDocument(test::Shape(c.mode, c.depth, c.planes, c.width, c.height), 3);
    ASSERT_EQ(test::SaveToMemory(*session, document, nullptr), noErr);

    // Each plane's row is rounded up to whole bytes before it is multiplied by the planes. 13
    // pixels at depth 1 take (13 + 7) >> 3 = 2 bytes, and at depth 4 (52 + 7) >> 3 = 7. All planes
    // of the document count here, even those not asked for: gray with three planes, 9 wide, has
    // rows of 27 bytes though colBytes is 2.
    const int32_t rowBytes = ((c.width * c.depth + 7) >> 3) * c.planes;
    const auto& blocks = session->record.blocks;
    // The loop below indexes the blocks by row, so a wrong count has to end the test here.
    ASSERT_EQ(blocks.size(), static_cast<size_t>(c.height));
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), c.height);
    for (int32_t r = 0; r < c.height; ++r) {
        const host::BlockSeen& block = blocks[static_cast<size_t>(r)];
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(block.rect.top, r);
        // The bottom edge is exclusive, so each rectangle is one row high.
        EXPECT_EQ(block.rect.bottom, r + 1);
        EXPECT_EQ(block.rect.left, 0);
        EXPECT_EQ(block.rect.right, c.width);
        EXPECT_EQ(block.loPlane, 0);
        EXPECT_EQ(block.hiPlane, c.hiPlane);
        EXPECT_EQ(block.colBytes, c.colBytes);
        EXPECT_EQ(block.rowBytes, rowBytes);
        EXPECT_EQ(block.planeBytes, c.planeBytes);
    }
    const auto& progress = session->record.progress;
    ASSERT_EQ(progress.size(), static_cast<size_t>(c.height));
    for (int32_t r = 0; r < c.height; ++r) {
        // Progress counts finished rows: the first report is 1 and the last equals the height, so
        // the host sees the save reach its total.
        EXPECT_EQ(progress[static_cast<size_t>(r)].done, r + 1);
        EXPECT_EQ(progress[static_cast<size_t>(r)].total, c.height);
    }
}

// Every shape runs through both WriteShape tests. The case name becomes part of the test name, so
// it has to be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, WriteShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

// The smallest RGB exchange written out in literal numbers, so it does not lean on the row size
// formula of the parameterized test.
TEST(WriteShapeExamples, TwoByTwoRgbExchange)
{
    auto session = test::MakeSession();
    ASSERT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 2, 2)), nullptr),
              noErr);
    const auto& blocks = session->record.blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].rect.top, 0);
    EXPECT_EQ(blocks[0].rect.bottom, 1);
    EXPECT_EQ(blocks[1].rect.top, 1);
    EXPECT_EQ(blocks[1].rect.bottom, 2);
    for (const auto& block : blocks) {
        EXPECT_EQ(block.rect.left, 0);
        EXPECT_EQ(block.rect.right, 2);
        EXPECT_EQ(block.hiPlane, 2);
        EXPECT_EQ(block.colBytes, 3);
        // Two pixels of three one-byte samples.
        EXPECT_EQ(block.rowBytes, 6);
        EXPECT_EQ(block.planeBytes, 1);
    }
    const auto& progress = session->record.progress;
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].done, 1);
    EXPECT_EQ(progress[0].total, 2);
    EXPECT_EQ(progress[1].done, 2);
    EXPECT_EQ(progress[1].total, 2);
}

TEST(WriteShapeExamples, OnePixelFileHoldsExactlyFourParts)
{
    auto session = test::MakeSession();
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 1, 1)), &file),
              noErr);
    EXPECT_EQ(test::ChunkTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Signature, then IHDR: width 1, height 1, depth 8, colour type 0, methods 0, 0, 0.
    const std::vector<uint8_t> head(file.begin(), file.begin() + test::kHeaderBytes - 4);
    // 8 signature bytes, 4 of length, 4 of type and 13 of data make 29. The 4 bytes taken off
    // kHeaderBytes above are the chunk's CRC, which is not compared here.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                          0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}));
}

TEST(WriteShapeExamples, GrayWithThreePlanesAsksForTwoSamplesInARowOfThree)
{
    auto session = test::MakeSession();
    auto document = test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 3, 6, 2), 11);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    ASSERT_FALSE(session->record.blocks.empty());
    // 6 pixels times 3 planes. With colBytes 2 the samples asked for fill only the first 12 of
    // these 18 bytes.
    EXPECT_EQ(session->record.blocks[0].rowBytes, 18);
    EXPECT_EQ(session->record.blocks[0].colBytes, 2);
    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.rows.size(), 2u);
    // Gray and the first extra plane as alpha; the third plane does not reach the file.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // The file's rows hold gray and alpha in turn: pixel 5 has its gray at byte 10 and its
            // alpha at byte 11.
            EXPECT_EQ(decoded.rows[y][2 * x], document->sample(y, x, 0));
            EXPECT_EQ(decoded.rows[y][2 * x + 1], document->sample(y, x, 1));
        }
}

// Shapes that the open path gives back as they were: the file read by the module again holds the
// document's every sample, packed rows included.
TEST(WriteShapeExamples, OpenGivesTheDocumentBack)
{
    // Only shapes whose planes all reach the file can come back equal, so none here has a plane to
    // drop. At 21 pixels each packed row ends in a partly used byte: 3 bits are left over at depth
    // 1, 6 at depth 2 and 4 at depth 4.
    const host::ImageInfo shapes[] = {
        test::Shape(plugInModeGrayScale, 8, 1, 21, 5), test::Shape(plugInModeGrayScale, 8, 2, 21, 5),
        test::Shape(plugInModeGray16, 16, 1, 21, 5),   test::Shape(plugInModeGray16, 16, 2, 21, 5),
        test::Shape(plugInModeRGBColor, 8, 3, 21, 5),  test::Shape(plugInModeRGBColor, 8, 4, 21, 5),
        test::Shape(plugInModeRGB48, 16, 3, 21, 5),    test::Shape(plugInModeRGB48, 16, 4, 21, 5),
        test::Shape(plugInModeGrayScale, 1, 1, 21, 5), test::Shape(plugInModeGrayScale, 2, 1, 21, 5),
        test::Shape(plugInModeGrayScale, 4, 1, 21, 5),
    };
    for (const host::ImageInfo& shape : shapes) {
        SCOPED_TRACE(shape.describe());
        auto document = test::MakeDocument(shape, 13);
        auto writer = test::MakeSession();
        std::vector<uint8_t> file;
        ASSERT_EQ(test::SaveToMemory(*writer, document, &file), noErr);
        // A second session does the reading, so nothing the writer's session holds can stand in
        // for what the file says.
        auto reader = test::MakeSession();
        ASSERT_EQ(test::OpenFromMemory(*reader, file), noErr);
        auto opened = std::dynamic_pointer_cast<host::Document>(reader->document());
        // The cast gives null when the reader's document is of another type, and the checks below
        // dereference it.
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->info(), shape);
        EXPECT_TRUE(opened->pixels() == document->pixels());
    }
}

// Shapes that do not fit the one-row exchange: refused before any buffer, context or byte.
struct RefusedCase {
    const char* name;
    // Signed, so that the table can hold zero and negative depths, planes and sizes.
    int16_t mode, depth, planes, width, height;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.name;
}

// The limits show best beside kShapes. RGB modes need at least three planes. Depths 1, 2 and 4
// pass only for plugInModeGrayScale with a single plane, so three gray planes are written at depth
// 8 but refused at depth 4. No depth outside 1, 2, 4, 8 and 16 passes, and neither does a zero or
// negative size or plane count.
const RefusedCase kRefused[] = {
    {"indexed_one_plane", plugInModeIndexedColor, 8, 1, 8, 4},
    {"bitmap_one_bit", plugInModeBitmap, 1, 1, 8, 4},
    {"rgb_one_plane", plugInModeRGBColor, 8, 1, 8, 4},
    {"rgb_two_planes", plugInModeRGBColor, 8, 2, 8, 4},
    {"rgb48_two_planes", plugInModeRGB48, 16, 2, 8, 4},
    {"rgb_packed_depth", plugInModeRGBColor, 1, 3, 8, 4},
    {"gray1_two_planes", plugInModeGrayScale, 1, 2, 8, 4},
    {"gray4_three_planes", plugInModeGrayScale, 4, 3, 8, 4},
    {"gray16_mode_at_depth1", plugInModeGray16, 1, 1, 8, 4},
    {"gray16_mode_at_depth4", plugInModeGray16, 4, 1, 8, 4},
    {"depth0", plugInModeGrayScale, 0, 1, 8, 4},
    {"depth3", plugInModeGrayScale, 3, 1, 8, 4},
    {"depth12", plugInModeGrayScale, 12, 1, 8, 4},
    {"depth32", plugInModeRGBColor, 32, 3, 8, 4},
    {"depth_negative", plugInModeGrayScale, -8, 1, 8, 4},
    {"width0", plugInModeGrayScale, 8, 1, 0, 4},
    {"height0", plugInModeGrayScale, 8, 1, 8, 0},
    {"width_negative", plugInModeRGBColor, 8, 3, -5, 4},
    {"height_negative", plugInModeRGBColor, 8, 3, 5, -4},
    {"planes0", plugInModeGrayScale, 8, 0, 8, 4},
    {"planes_negative", plugInModeGrayScale, 8, -2, 8, 4},
};

class RefusedShape : public ::testing::TestWithParam<RefusedCase> {};

// Drives the four selectors one by one instead of using SaveToMemory, so that the answer of each
// can be checked and the format record can be filled with marks beforehand.
TEST_P(RefusedShape, NothingIsWritten)
{
    const RefusedCase& c = GetParam();
    test::ResetProbe();
    auto session = test::MakeSession();
    session->useMemoryFile({});
    // Only the numbers are set, with no document behind them.
    test::SetShape(*session, c.mode, c.depth, c.planes, c.width, c.height);
    // The address of a local and a negative row size are values no save would set itself. Any
    // write to these fields shows up in the checks at the end, even one that merely clears data to
    // null.
    int marker = 0;
    session->format().data = &marker;
    session->format().rowBytes = -77;

    // Prepare accepts every one of these shapes; the refusal comes from the start call.
    ASSERT_EQ(session->call(formatSelectorWritePrepare), noErr);
    EXPECT_EQ(session->call(formatSelectorWriteStart), formatBadParameters);
    // Continue and finish are still called after the refused start. They have to cope with no
    // buffer and no context having been made, and answer noErr rather than repeat the failure.
    EXPECT_EQ(session->call(formatSelectorWriteContinue), noErr);
    EXPECT_EQ(session->call(formatSelectorWriteFinish), noErr);

    EXPECT_TRUE(session->fileContents().empty());
    EXPECT_EQ(session->fileBytesWritten(), 0);
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    EXPECT_EQ(session->record.count(host::HostCall::progress), 0);
    EXPECT_EQ(session->liveBuffers(), 0u);
    // The shape is judged before libpng is involved. This count relies on the ResetProbe call at
    // the top of the test, as this fixture has no SetUp.
    EXPECT_EQ(test::Probe().writeStructsMade, 0);
    // The exchange is not described to the host at all.
    EXPECT_EQ(session->format().data, &marker);
    EXPECT_EQ(session->format().rowBytes, -77);
    EXPECT_TRUE(session->record.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, RefusedShape, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

}  // namespace
