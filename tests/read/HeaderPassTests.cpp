// The header pass of an open: what the host is told about each kind of PNG file.
#include <gtest/gtest.h>
#include <png.h>

#include "tests/read/ReadFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::read;

namespace {

// Each test builds a PNG from a PngShape, hands it to a session as a memory file, runs the header
// pass and reads the answer from the session's format record. The table pairs file properties with
// the mode, planes and depth the host must see. Refusal tests fill the header fields with preset
// values first and check them afterwards, so a pass that fails after writing half its answer is
// caught. Many also check the record for buffers, rows and message boxes, which belong to other
// steps.
struct HeaderCase {
    int colorType;
    int bitDepth;
    // Number of tRNS entries, 0 for no such chunk. Each count fits the bit depth, as with 3 of the
    // 4 colours that two bits can index.
    int transparentEntries;
    // From here on, what the host must be told. Samples of 16 bits have modes of their own: 8-bit
    // gray is plugInModeGrayScale, 16-bit gray plugInModeGray16.
    int16_t imageMode;
    // Alpha counts as a plane: gray with alpha gives 2, RGB with alpha 4.
    int16_t planes;
    // Differs from bitDepth for palettes: a 1-bit palette file is reported with depth 8, while
    // 1-bit gray stays at 1.
    int16_t depth;
};

// gtest needs unique names, and the suffix keeps apart rows that differ only in transparency:
// type3_depth1 and type3_depth1_trns.
std::string HeaderCaseName(const ::testing::TestParamInfo<HeaderCase>& info)
{
    return "type" + std::to_string(info.param.colorType) + "_depth" + std::to_string(info.param.bitDepth) +
           (info.param.transparentEntries != 0 ? "_trns" : "");
}

class HeaderMapping : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderMapping, ReportsModeDepthPlanesAndSize)
{
    const HeaderCase& c = GetParam();
    PngShape shape;
    // Width and height differ, so swapped size fields would fail.
    shape.width = 37;
    shape.height = 5;
    shape.colorType = c.colorType;
    shape.bitDepth = c.bitDepth;
    shape.transparentEntries = c.transparentEntries;
    auto session = MakeSession();
    session->useMemoryFile(MakePng(shape));
    // A marker that the pass must leave as it is.
    session->format().maxValue = 77;

    ASSERT_EQ(RunHeaderPass(*session), noErr);
    const FormatRecord& f = session->format();
    EXPECT_EQ(f.imageSize.h, 37);
    EXPECT_EQ(f.imageSize.v, 5);
    EXPECT_EQ(f.imageMode, c.imageMode);
    EXPECT_EQ(f.planes, c.planes);
    EXPECT_EQ(f.depth, c.depth);
    // The header pass tells the shape only; the exchange fields belong to the row pass.
    EXPECT_EQ(f.maxValue, 77);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_TRUE(NothingLeftBehind(*session));
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    EXPECT_TRUE(session->record.boxes.empty());
}

// Palette files reach the host as 8-bit RGB, with an alpha plane when the file carries tRNS.
INSTANTIATE_TEST_SUITE_P(AllLegalShapes, HeaderMapping,
                         ::testing::Values(HeaderCase{0, 1, 0, plugInModeGrayScale, 1, 1},
                                           HeaderCase{0, 2, 0, plugInModeGrayScale, 1, 2},
                                           HeaderCase{0, 4, 0, plugInModeGrayScale, 1, 4},
                                           HeaderCase{0, 8, 0, plugInModeGrayScale, 1, 8},
                                           HeaderCase{0, 16, 0, plugInModeGray16, 1, 16},
                                           HeaderCase{2, 8, 0, plugInModeRGBColor, 3, 8},
                                           HeaderCase{2, 16, 0, plugInModeRGB48, 3, 16},
                                           HeaderCase{3, 1, 0, plugInModeRGBColor, 3, 8},
                                           HeaderCase{3, 2, 0, plugInModeRGBColor, 3, 8},
                                           HeaderCase{3, 4, 0, plugInModeRGBColor, 3, 8},
                                           HeaderCase{3, 8, 0, plugInModeRGBColor, 3, 8},
                                           HeaderCase{3, 1, 1, plugInModeRGBColor, 4, 8},
                                           HeaderCase{3, 2, 3, plugInModeRGBColor, 4, 8},
                                           HeaderCase{3, 4, 5, plugInModeRGBColor, 4, 8},
                                           HeaderCase{3, 8, 4, plugInModeRGBColor, 4, 8},
                                           HeaderCase{4, 8, 0, plugInModeGrayScale, 2, 8},
                                           HeaderCase{4, 16, 0, plugInModeGray16, 2, 16},
                                           HeaderCase{6, 8, 0, plugInModeRGBColor, 4, 8},
                                           HeaderCase{6, 16, 0, plugInModeRGB48, 4, 16}),
                         HeaderCaseName);

TEST(HeaderPass, LargeRgbFileGivesItsSize)
{
    PngShape shape;
    // Both sizes need more than one byte; cut to their low bytes they would read 128 and 224.
    shape.width = 640;
    shape.height = 480;
    shape.colorType = PNG_COLOR_TYPE_RGB;
    auto session = MakeSession();
    session->useMemoryFile(MakePng(shape));
    ASSERT_EQ(RunHeaderPass(*session), noErr);
    EXPECT_EQ(session->format().imageSize.h, 640);
    EXPECT_EQ(session->format().imageSize.v, 480);
    EXPECT_EQ(session->format().imageMode, plugInModeRGBColor);
}

TEST(HeaderPass, TwiceOnTheSameFileGivesTheSameFields)
{
    PngShape shape;
    shape.width = 9;
    shape.height = 4;
    shape.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    shape.bitDepth = 16;
    auto session = MakeSession();
    session->useMemoryFile(MakePng(shape));
    ASSERT_EQ(RunHeaderPass(*session), noErr);
    // A copy, because the preset and the second pass write over the session's record.
    const FormatRecord first = session->format();
    // Wipes the first answer, so that the equal fields below can only come from the second pass.
    PresetHeaderFields(session->format());
    // The file is left wherever libpng stopped; the second pass must start from the first byte.
    ASSERT_EQ(session->call(formatSelectorReadStart), noErr);
    const FormatRecord& second = session->format();
    EXPECT_EQ(second.imageSize.h, first.imageSize.h);
    EXPECT_EQ(second.imageSize.v, first.imageSize.v);
    EXPECT_EQ(second.imageMode, first.imageMode);
    EXPECT_EQ(second.depth, first.depth);
    EXPECT_EQ(second.planes, first.planes);
}

TEST(HeaderPass, ReadPrepareAsksForNoMemory)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(PngShape{}));
    // Starts from a value other than 0, so that the 0 expected after the call means something.
    session->setup.maxData = 5000;
    ASSERT_EQ(session->call(formatSelectorReadPrepare), noErr);
    EXPECT_EQ(session->format().maxData, 0);
}

// A size that the host's 16-bit fields cannot hold is refused before any field is written.
TEST(HeaderPass, RefusesImagesBeyond32767)
{
    struct Size {
        uint32_t width, height;
    };
    // One step past the limit in each direction alone, so that a check of only the width or only
    // the height would fail. Stored in an int16_t, 32768 would turn into -32768 and 40000 into
    // -25536.
    for (const Size size : {Size{32768, 1}, Size{1, 32768}, Size{40000, 2}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        PngShape shape;
        shape.width = size.width;
        shape.height = size.height;
        shape.colorType = PNG_COLOR_TYPE_GRAY;
        // One bit a pixel keeps the wide rows small: 32768 pixels take 4096 bytes.
        shape.bitDepth = 1;
        const std::vector<uint8_t> file = MakePng(shape);
        // An empty file is refused with the same code, so a fixture that failed to build would let
        // the test pass for the wrong reason.
        ASSERT_FALSE(file.empty());
        auto session = MakeSession();
        session->useMemoryFile(file);
        PresetHeaderFields(session->format());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RunHeaderPass(*session), kReadFailed);
        ::testing::internal::GetCapturedStderr();
        ExpectHeaderFieldsPreset(session->format());
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

// The accepted side of the limit tested above: 32767 is the largest int16_t. Only the width is
// taken to it here.
TEST(HeaderPass, TakesTheLargestSizeTheHostCanHold)
{
    PngShape shape;
    shape.width = 32767;
    shape.height = 1;
    shape.colorType = PNG_COLOR_TYPE_GRAY;
    shape.bitDepth = 1;
    auto session = MakeSession();
    session->useMemoryFile(MakePng(shape));
    ASSERT_EQ(RunHeaderPass(*session), noErr);
    EXPECT_EQ(session->format().imageSize.h, 32767);
}

TEST(HeaderPass, RefusesInterlacedFilesOfEveryColourType)
{
    for (const int colorType : {0, 2, 3, 4, 6}) {
        SCOPED_TRACE(colorType);
        PngShape shape;
        // At 11x9 each of the seven Adam7 passes holds pixels, which takes at least 5x5, so the
        // files are truly interlaced and not just flagged so.
        shape.width = 11;
        shape.height = 9;
        shape.colorType = colorType;
        shape.interlaced = true;
        auto session = MakeSession();
        session->useMemoryFile(MakePng(shape));
        PresetHeaderFields(session->format());
        EXPECT_EQ(RunHeaderPass(*session), kReadFailed);
        ExpectHeaderFieldsPreset(session->format());
        EXPECT_TRUE(NothingLeftBehind(*session));
        // An open run by the host stops there: no document, no row pass.
        session->record = host::HostRecord{};
        // Runs without the can-read question, which would decline a PNG with formatCannotRead
        // before the header pass was reached.
        EXPECT_EQ(session->runOpen(), kReadFailed);
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
    }
}

TEST(HeaderPass, WithoutAUsableBufferSuiteWarnsAndLeavesTheFileAlone)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(PngShape{}));
    // The suite is offered, but with a version one above the known one, so presence alone is not
    // enough.
    session->setup.bufferProcsVersion = kCurrentBufferProcsVersion + 1;
    PresetHeaderFields(session->format());
    // userCanceledErr with one box on screen sets a host that lacks the suite apart from a bad
    // file, which gives kReadFailed. The check comes before the rewind, hence no seek and no read
    // below.
    EXPECT_EQ(RunHeaderPass(*session), userCanceledErr);
    EXPECT_EQ(session->record.boxes.size(), 1u);
    EXPECT_EQ(session->record.count(host::HostCall::fileSeek), 0);
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 0);
    EXPECT_EQ(session->fileBytesRead(), 0);
    ExpectHeaderFieldsPreset(session->format());
}

TEST(HeaderPass, AFailedRewindStopsThePassBeforeLibpng)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(PngShape{}));
    session->setup.failSeek.index = 0;
    PresetHeaderFields(session->format());
    const ResultCode code = RunHeaderPass(*session);
    EXPECT_NE(code, noErr);
    // kReadFailed is the answer for files that libpng cannot read; another code, with no read
    // recorded, shows that the pass ended at the seek.
    EXPECT_NE(code, kReadFailed);
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 0);
    ExpectHeaderFieldsPreset(session->format());
}

}  // namespace
