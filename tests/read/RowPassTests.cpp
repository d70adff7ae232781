// The row pass of an open: the pixels the host receives, the exchange fields of each row, and how
// the pass stops when the host cancels or cannot give a buffer.
#include <gtest/gtest.h>
#include <png.h>

#include <tuple>

#include "tests/read/ReadFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::read;

namespace {

// One way of storing a PNG: colour type and bit depth as the file format numbers them, and the
// number of tRNS entries, where 0 stands for a file without transparency.
struct FileKind {
    int colorType;
    int bitDepth;
    int transparentEntries;
};

// The 15 pairs of colour type and depth that PNG permits, then four palette kinds with
// transparency. Three entries at depth 2 leave index 3 without an alpha of its own, so a random
// row can also reach the opaque default.
const FileKind kEveryKind[] = {
    {0, 1, 0}, {0, 2, 0}, {0, 4, 0}, {0, 8, 0}, {0, 16, 0}, {2, 8, 0}, {2, 16, 0}, {3, 1, 0}, {3, 2, 0}, {3, 4, 0},
    {3, 8, 0}, {3, 1, 2}, {3, 2, 3}, {3, 4, 16}, {3, 8, 100}, {4, 8, 0}, {4, 16, 0}, {6, 8, 0}, {6, 16, 0},
};

PngShape ShapeOf(const FileKind& kind, uint32_t width, uint32_t height, uint32_t seed = 1)
{
    PngShape shape;
    shape.colorType = kind.colorType;
    shape.bitDepth = kind.bitDepth;
    shape.transparentEntries = kind.transparentEntries;
    shape.width = width;
    shape.height = height;
    shape.seed = seed;
    return shape;
}

// Gives null when the session has no document or one of another type. Callers that dereference the
// result at once count on the open having got far enough to attach it.
std::shared_ptr<host::Document> OpenedDocument(host::HostSession& session)
{
    return std::dynamic_pointer_cast<host::Document>(session.document());
}

class EveryShape : public ::testing::TestWithParam<std::tuple<FileKind, uint32_t>> {};

// Checks the delivered rows against two expectations, one built from the stored rows and raw
// chunks, the other from libpng's decode, so that a mistake in one helper's palette lookup does
// not pass unnoticed.
TEST_P(EveryShape, HostGetsTheFilesPixels)
{
    const auto [kind, width] = GetParam();
    // The seed changes with width and depth: width 3 at depth 8 gives 3 * 31 + 8 = 101. Depths
    // stay below 31, so two different pairs from this suite cannot share a seed.
    const PngShape shape = ShapeOf(kind, width, 6, width * 31 + static_cast<uint32_t>(kind.bitDepth));
    const Rows fileRows = MakeFileRows(shape);
    const std::vector<uint8_t> file = EncodePng(shape, fileRows);
    ASSERT_FALSE(file.empty());

    auto session = MakeSession();
    ASSERT_EQ(OpenFromMemory(*session, file), noErr);
    auto document = OpenedDocument(*session);
    ASSERT_NE(document, nullptr);
    const Rows delivered = DocumentRows(*document);

    EXPECT_EQ(delivered, ExpectedHostRows(shape, fileRows, file));
    const DecodedPng decoded = DecodePng(file, true);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(delivered, HostRowsFromDecode(decoded));
    // One advanceState call for each of the six rows.
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 6);
    EXPECT_TRUE(NothingLeftBehind(*session));
}

// Test names must be unique within the suite, so the tRNS count has to be part of them: without it
// {3, 2, 0} and {3, 2, 3} would collide. The latter at width 7 becomes type3_depth2_trns3_w7.
std::string EveryShapeName(const ::testing::TestParamInfo<std::tuple<FileKind, uint32_t>>& info)
{
    const FileKind& kind = std::get<0>(info.param);
    return "type" + std::to_string(kind.colorType) + "_depth" + std::to_string(kind.bitDepth) +
           (kind.transparentEntries != 0 ? "_trns" + std::to_string(kind.transparentEntries) : "") + "_w" +
           std::to_string(std::get<1>(info.param));
}

// 19 kinds by 5 widths make 95 cases. An odd width at 1, 2 or 4 bits never fills its last byte, so
// each packed case also covers a partial final byte.
INSTANTIATE_TEST_SUITE_P(AllKindsOddWidths, EveryShape,
                         ::testing::Combine(::testing::ValuesIn(kEveryKind), ::testing::Values(1u, 3u, 7u, 13u, 33u)),
                         EveryShapeName);

// Rows of 1-, 2- and 4-bit files reach the host packed as stored, in the first bytes of a row.
TEST(RowPass, SmallDepthsArriveAsThePackedFileBytes)
{
    for (const int depth : {1, 2, 4}) {
        SCOPED_TRACE(depth);
        const PngShape shape = ShapeOf(FileKind{0, depth, 0}, 10, 3);
        const Rows fileRows = MakeFileRows(shape);
        auto session = MakeSession();
        ASSERT_EQ(OpenFromMemory(*session, EncodePng(shape, fileRows)), noErr);
        // Whole bytes are compared, so the unused bits at the end of a row count too: 10 pixels at
        // depth 1 leave six of them in the second byte.
        EXPECT_EQ(DocumentRows(*OpenedDocument(*session)), fileRows);
        ASSERT_EQ(session->record.blocks.size(), 3u);
        const host::BlockSeen& block = session->record.blocks[0];
        // Rounds up to whole bytes: 10 pixels take 2, 3 and 5 bytes at depths 1, 2 and 4. The
        // column and plane steps below stay at 1 although a pixel is smaller than a byte.
        EXPECT_EQ(block.rowBytes, (10 * depth + 7) / 8);
        EXPECT_EQ(block.colBytes, 1);
        EXPECT_EQ(block.planeBytes, 1);
    }
}

TEST(RowPass, SixteenBitSamplesAreMappedToTheHostRange)
{
    // The two tables pair up by index and sit around the rounding points: 32767 and 32768 both
    // give 16384, 65533 and 65534 both give 32767, and of these values just 65535 reaches the
    // host's maximum of 32768.
    const uint16_t fileValues[] = {0, 1, 2, 255, 256, 32766, 32767, 32768, 32769, 65533, 65534, 65535};
    const uint16_t hostValues[] = {0, 0, 1, 127, 128, 16383, 16384, 16384, 16385, 32767, 32767, 32768};
    // The same values in every channel position, gray and RGBA, so that alpha is converted too.
    for (const int colorType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
        SCOPED_TRACE(colorType);
        const int channels = Channels(colorType);
        PngShape shape = ShapeOf(FileKind{colorType, 16, 0}, 12, 1);
        std::vector<uint8_t> row;
        for (int x = 0; x < 12; ++x)
            for (int p = 0; p < channels; ++p) {
                // Shifting by p moves each value through every channel: RGBA pixel 0 holds 0, 1,
                // 2, 255 and pixel 11 holds 65535, 0, 1, 2. The bytes go in high first, as PNG
                // stores them.
                const uint16_t v = fileValues[(x + p) % 12];
                row.push_back(static_cast<uint8_t>(v >> 8));
                row.push_back(static_cast<uint8_t>(v));
            }
        auto session = MakeSession();
        // Starting from the 8-bit maximum shows that the open itself sets 32768.
        session->format().maxValue = 255;
        ASSERT_EQ(OpenFromMemory(*session, EncodePng(shape, Rows{row})), noErr);
        auto document = OpenedDocument(*session);
        for (int x = 0; x < 12; ++x)
            for (int p = 0; p < channels; ++p)
                EXPECT_EQ(document->sample(0, x, p), hostValues[(x + p) % 12]) << "x " << x << " p " << p;
        EXPECT_EQ(session->format().maxValue, 32768);
    }
}

// The three-sample case: maxValue, planeBytes, colBytes and rowBytes of a 16-bit gray row.
TEST(RowPass, ThreeWideSixteenBitGray)
{
    const PngShape shape = ShapeOf(FileKind{0, 16, 0}, 3, 1);
    // Three big-endian samples, 0, 32767 and 65535, which should arrive as 0, 16384 and 32768.
    const Rows rows{{0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}};
    auto session = MakeSession();
    ASSERT_EQ(OpenFromMemory(*session, EncodePng(shape, rows)), noErr);
    auto document = OpenedDocument(*session);
    EXPECT_EQ(document->sample(0, 0, 0), 0);
    EXPECT_EQ(document->sample(0, 1, 0), 16384);
    EXPECT_EQ(document->sample(0, 2, 0), 32768);
    ASSERT_EQ(session->record.blocks.size(), 1u);
    EXPECT_EQ(session->record.blocks[0].planeBytes, 2);
    EXPECT_EQ(session->record.blocks[0].colBytes, 2);
    EXPECT_EQ(session->record.blocks[0].rowBytes, 6);
    EXPECT_EQ(session->format().maxValue, 32768);
}

// A file kind and size with the record fields an open of it should leave. Palette files count as 3
// planes, or 4 with tRNS, because they reach the host expanded.
struct ExchangeCase {
    FileKind kind;
    uint32_t width, height;
    int16_t planes;
    int32_t planeBytes;
    // Width * planes * planeBytes for whole-byte samples, such as 5 * 3 * 2 = 30 for 16-bit RGB;
    // packed gray is rounded up instead, so five 4-bit pixels take 3 bytes.
    int32_t rowBytes;
    int32_t maxValue;  // 255 means as the host left it
};

TEST(RowPass, ExchangeFieldsOfEveryRow)
{
    const ExchangeCase cases[] = {
        {{6, 8, 0}, 2, 2, 4, 1, 8, 255},        {{0, 1, 0}, 10, 3, 1, 1, 2, 255},
        {{0, 16, 0}, 3, 2, 1, 2, 6, 32768},     {{2, 16, 0}, 5, 4, 3, 2, 30, 32768},
        {{3, 4, 3}, 7, 3, 4, 1, 28, 255},       {{3, 2, 0}, 7, 2, 3, 1, 21, 255},
        {{4, 8, 0}, 9, 2, 2, 1, 18, 255},       {{4, 16, 0}, 1, 3, 2, 2, 4, 32768},
        {{0, 4, 0}, 5, 2, 1, 1, 3, 255},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(Describe(ShapeOf(c.kind, c.width, c.height)));
        auto session = MakeSession();
        // A known start value lets the cases that expect 255 show that the pass leaves the field
        // alone for samples of 8 bits or fewer.
        session->format().maxValue = 255;
        ASSERT_EQ(OpenFromMemory(*session, MakePng(ShapeOf(c.kind, c.width, c.height))), noErr);
        const FormatRecord& f = session->format();
        EXPECT_EQ(f.maxValue, c.maxValue);
        EXPECT_EQ(f.loPlane, 0);
        EXPECT_EQ(f.hiPlane, c.planes - 1);
        EXPECT_EQ(f.planeBytes, c.planeBytes);
        EXPECT_EQ(f.colBytes, c.planes * c.planeBytes);
        EXPECT_EQ(f.rowBytes, c.rowBytes);
        // The row buffer is gone once the open ends, so the record must not go on pointing at it.
        EXPECT_EQ(f.data, nullptr);
        // These two must be ASSERTs: the loop below indexes both lists by row, and a short list
        // would be read past its end.
        ASSERT_EQ(session->record.blocks.size(), c.height);
        ASSERT_EQ(session->record.progress.size(), c.height);
        for (uint32_t r = 0; r < c.height; ++r) {
            const host::BlockSeen& b = session->record.blocks[r];
            // Each block covers a single row with an exclusive bottom edge, so the first runs from
            // 0 to 1 and spans the full width.
            EXPECT_EQ(b.rect.top, static_cast<int16_t>(r));
            EXPECT_EQ(b.rect.bottom, static_cast<int16_t>(r + 1));
            EXPECT_EQ(b.rect.left, 0);
            EXPECT_EQ(b.rect.right, static_cast<int16_t>(c.width));
            EXPECT_EQ(b.loPlane, 0);
            EXPECT_EQ(b.hiPlane, c.planes - 1);
            EXPECT_EQ(b.colBytes, c.planes * c.planeBytes);
            EXPECT_EQ(b.planeBytes, c.planeBytes);
            EXPECT_EQ(b.rowBytes, c.rowBytes);
            // Progress counts rows finished rather than the row's index: the first report of a
            // three-row file is 1 of 3.
            EXPECT_EQ(session->record.progress[r].done, static_cast<int32_t>(r + 1));
            EXPECT_EQ(session->record.progress[r].total, static_cast<int32_t>(c.height));
        }
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

TEST(RowPass, WorksWithoutAProgressCallback)
{
    const PngShape shape = ShapeOf(FileKind{2, 8, 0}, 4, 4);
    const std::vector<uint8_t> file = MakePng(shape);
    auto session = MakeSession();
    session->setup.offerProgressProc = false;
    ASSERT_EQ(OpenFromMemory(*session, file), noErr);
    // The rows are generated a second time here, which works only while MakeFileRows gives the
    // same rows for the same shape as those MakePng stored.
    EXPECT_EQ(DocumentRows(*OpenedDocument(*session)), ExpectedHostRows(shape, MakeFileRows(shape), file));
    EXPECT_EQ(session->record.count(host::HostCall::progress), 0);
}

// Repeats the continue selector alone. Nothing here rewinds the file or runs the header pass
// again, so the row pass has to find its own way back to the first row.
TEST(RowPass, RunTwiceGivesTheSameDocument)
{
    for (const FileKind kind : {FileKind{6, 16, 0}, FileKind{3, 4, 5}, FileKind{0, 2, 0}}) {
        SCOPED_TRACE(kind.colorType);
        auto session = MakeSession();
        ASSERT_EQ(OpenFromMemory(*session, MakePng(ShapeOf(kind, 19, 7))), noErr);
        auto document = OpenedDocument(*session);
        const std::vector<uint8_t> first = document->pixels();
        // Without clearing, a second pass that delivered nothing would still match the copy taken
        // above.
        std::fill(document->pixels().begin(), document->pixels().end(), 0);
        ASSERT_EQ(session->call(formatSelectorReadContinue), noErr);
        EXPECT_EQ(document->pixels(), first);
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

// The host cancels through advanceState at row k: that row's progress is still told, no later
// row reaches it, and everything is released.
TEST(RowPass, CancelAtRowK)
{
    const PngShape shape = ShapeOf(FileKind{2, 8, 0}, 6, 10);
    const std::vector<uint8_t> file = MakePng(shape);
    const Rows expected = ExpectedHostRows(shape, MakeFileRows(shape), file);
    // Covers the first row, the last row and two between; at 9 the whole image has been decoded,
    // yet the open must still report the cancel.
    for (const int k : {0, 1, 5, 9}) {
        SCOPED_TRACE(k);
        auto session = MakeSession();
        session->setup.failAdvanceState.index = k;
        EXPECT_EQ(OpenFromMemory(*session, file), userCanceledErr);
        // The refused call is counted as well. With k = 5 there are six calls, the last progress
        // report is 6 of 10, rows 0 to 4 hold pixels and rows 5 to 9 do not.
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), k + 1);
        ASSERT_EQ(session->record.progress.size(), static_cast<size_t>(k + 1));
        EXPECT_EQ(session->record.progress.back().done, k + 1);
        EXPECT_EQ(session->record.progress.back().total, 10);
        const Rows delivered = DocumentRows(*OpenedDocument(*session));
        // Rows from k on keep the zeros of a fresh document, 6 pixels * 3 bytes = 18 each. Row k
        // is among them because the host refused it.
        for (int r = 0; r < 10; ++r) {
            if (r < k)
                EXPECT_EQ(delivered[static_cast<size_t>(r)], expected[static_cast<size_t>(r)]) << "row " << r;
            else
                EXPECT_EQ(delivered[static_cast<size_t>(r)], std::vector<uint8_t>(18, 0)) << "row " << r;
        }
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

TEST(RowPass, AnotherHostCodeFromAdvanceStateIsPassedOn)
{
    auto session = MakeSession();
    // The index is zero-based, so the third call fails and the count below is 3.
    session->setup.failAdvanceState.index = 2;
    // A code other than userCanceledErr shows that the pass returns what the host gave and does
    // not turn every stop into a cancel.
    session->setup.advanceStateError = -36;
    EXPECT_EQ(OpenFromMemory(*session, MakePng(ShapeOf(FileKind{0, 8, 0}, 5, 5))), -36);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 3);
    EXPECT_TRUE(NothingLeftBehind(*session));
}

TEST(RowPass, ARowBufferThatCannotBeHadStopsBeforeAnyRow)
{
    // Two codes, so that a pass answering memFullErr for every failed allocation would be caught
    // by the second.
    for (const ResultCode code : {static_cast<ResultCode>(memFullErr), static_cast<ResultCode>(-50)}) {
        SCOPED_TRACE(code);
        auto session = MakeSession();
        session->setup.failAllocate.index = 0;
        session->setup.allocateError = code;
        EXPECT_EQ(OpenFromMemory(*session, MakePng(ShapeOf(FileKind{6, 16, 0}, 8, 8))), code);
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
        EXPECT_EQ(session->record.count(host::HostCall::progress), 0);
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

// A buffer whose lock gives no address must not be decoded into.
TEST(RowPass, ARowBufferThatLocksToNoAddressIsNotDecodedInto)
{
    auto session = MakeSession();
    session->setup.failBufferLock.index = 0;
    // A failed lock brings no error code from the host, so the pass reports it as lack of memory.
    EXPECT_EQ(OpenFromMemory(*session, MakePng(ShapeOf(FileKind{2, 16, 0}, 8, 8))), memFullErr);
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 1);
    // The allocation did succeed, so the buffer still has to be given back although it was never
    // used.
    EXPECT_EQ(session->record.count(host::HostCall::freeBuffer), 1);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    EXPECT_EQ(session->record.count(host::HostCall::progress), 0);
    EXPECT_TRUE(NothingLeftBehind(*session));
}

// Takes the open in steps because advanceState has to be present for the header pass and missing
// only when the rows are due. The document is attached in between, once the record describes its
// shape.
TEST(RowPass, WithoutAdvanceStateWarnsAndReadsNothing)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(ShapeOf(FileKind{0, 8, 0}, 4, 4)));
    ASSERT_EQ(RunHeaderPass(*session), noErr);
    AttachDocument(*session);
    session->setup.offerAdvanceState = false;
    // The header pass has already read from the file, so the check compares against these totals
    // instead of zero.
    const int64_t readsBefore = session->fileBytesRead();
    const int64_t seeksBefore = session->record.count(host::HostCall::fileSeek);
    EXPECT_EQ(session->call(formatSelectorReadContinue), userCanceledErr);
    // Counts the whole session: one box from the row pass and none from the header pass.
    EXPECT_EQ(session->record.boxes.size(), 1u);
    EXPECT_EQ(session->fileBytesRead(), readsBefore);
    EXPECT_EQ(session->record.count(host::HostCall::fileSeek), seeksBefore);
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
}

// The whole of a wide 16-bit RGBA row is converted, not only a leading part.
TEST(RowPass, WideSixteenBitRowsAreConvertedWhole)
{
    // A row is 20000 * 4 * 2 = 160000 bytes, more than a 16-bit count can hold, and the second row
    // shows that the next one still starts in the right place.
    const PngShape shape = ShapeOf(FileKind{6, 16, 0}, 20000, 2);
    const Rows fileRows = MakeFileRows(shape);
    const std::vector<uint8_t> file = EncodePng(shape, fileRows);
    auto session = MakeSession();
    ASSERT_EQ(OpenFromMemory(*session, file), noErr);
    EXPECT_EQ(DocumentRows(*OpenedDocument(*session)), ExpectedHostRows(shape, fileRows, file));
}

}  // namespace
