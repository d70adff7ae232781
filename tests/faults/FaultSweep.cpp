// Every host service and every allocation inside libpng made to fail in turn, at each of its
// calls (or at each byte of the file), during the open and the save of a small image of each
// shape. Whatever fails, the sequence must end with a failure code that the host sees, and the
// host's state must be sound afterwards (checked by each run, see FaultRuns.h).
#include <gtest/gtest.h>

#include <png.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/FaultRuns.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using faults::Fault;

namespace {

const std::vector<Fault> kHostFaults = {Fault::allocate, Fault::bufferLock,   Fault::handleNew,
                                        Fault::handleLock, Fault::advanceState, Fault::seek};
const std::vector<Fault> kFileFaults = {Fault::fileFails, Fault::fileShort};
const std::vector<Fault> kLibraryFaults = {Fault::pngAllocation};

// The codes that the host's failures themselves fix; other faults only have to be seen.
void ExpectCodeOf(Fault fault, ResultCode result)
{
    if (fault == Fault::advanceState) {
        EXPECT_EQ(result, userCanceledErr);
    }
    if (fault == Fault::allocate) {
        EXPECT_EQ(result, memFullErr);
    }
}

void SweepOpen(const std::vector<uint8_t>& png, const std::vector<Fault>& kinds, bool handleSuite = true)
{
    const faults::Run clean = faults::Open(png, {}, handleSuite);
    ASSERT_EQ(clean.filter, formatCannotRead);
    ASSERT_EQ(clean.result, noErr);
    for (Fault fault : kinds) {
        const int64_t opportunities = faults::Opportunities(clean, fault, png.size());
        for (int64_t i = 0; i < opportunities; ++i) {
            SCOPED_TRACE(faults::Name(fault) + " at " + std::to_string(i));
            const faults::Run run = faults::Open(png, {fault, i}, handleSuite);
            const bool filterFailed = run.filter != noErr && run.filter != formatCannotRead;
            EXPECT_TRUE(run.result != noErr || filterFailed) << "a failure was reported as success";
            // A failure seen by the filter alone (its own positioning, its own record lock) leaves
            // the open itself to succeed, and then it must give the whole image.
            if (run.result == noErr) {
                EXPECT_EQ(run.pixels, clean.pixels);
            } else if (!filterFailed) {
                ExpectCodeOf(fault, run.result);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

void SweepSave(const host::ImageInfo& shape, const std::vector<Fault>& kinds, bool handleSuite = true)
{
    const faults::Run clean = faults::Save(shape, {}, handleSuite);
    ASSERT_EQ(clean.result, noErr);
    ASSERT_FALSE(clean.file.empty());
    for (Fault fault : kinds) {
        const int64_t opportunities = faults::Opportunities(clean, fault, clean.file.size());
        for (int64_t i = 0; i < opportunities; ++i) {
            SCOPED_TRACE(faults::Name(fault) + " at " + std::to_string(i));
            const faults::Run run = faults::Save(shape, {fault, i}, handleSuite);
            EXPECT_NE(run.result, noErr) << "a failure was reported as success";
            ExpectCodeOf(fault, run.result);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

test::PngShape File(int colorType, int bitDepth, uint32_t width = 5, uint32_t height = 3, int transparent = 0)
{
    test::PngShape shape;
    shape.colorType = colorType;
    shape.bitDepth = bitDepth;
    shape.width = width;
    shape.height = height;
    shape.transparentEntries = transparent;
    return shape;
}

std::string FileName(const ::testing::TestParamInfo<test::PngShape>& info)
{
    return test::Describe(info.param);
}

const test::PngShape kOpenShapes[] = {
    File(PNG_COLOR_TYPE_GRAY, 1),       File(PNG_COLOR_TYPE_GRAY, 2),        File(PNG_COLOR_TYPE_GRAY, 4),
    File(PNG_COLOR_TYPE_GRAY, 8),       File(PNG_COLOR_TYPE_GRAY, 16),       File(PNG_COLOR_TYPE_GRAY_ALPHA, 8),
    File(PNG_COLOR_TYPE_GRAY_ALPHA, 16), File(PNG_COLOR_TYPE_RGB, 8),        File(PNG_COLOR_TYPE_RGB, 16),
    File(PNG_COLOR_TYPE_RGB_ALPHA, 8),  File(PNG_COLOR_TYPE_RGB_ALPHA, 16),  File(PNG_COLOR_TYPE_PALETTE, 8),
    File(PNG_COLOR_TYPE_PALETTE, 2, 5, 3, 3),
    // Enough rows for libpng to read the image data in several pieces.
    File(PNG_COLOR_TYPE_RGB, 8, 40, 30),
};

class OpenSweep : public ::testing::TestWithParam<test::PngShape> {};

TEST_P(OpenSweep, EveryHostServiceFailingAtEachCallIsReported)
{
    SweepOpen(test::MakePng(GetParam()), kHostFaults);
}

TEST_P(OpenSweep, TheFileFailingOrEndingAtEachByteIsReported)
{
    SweepOpen(test::MakePng(GetParam()), kFileFaults);
}

TEST_P(OpenSweep, EachAllocationInsideLibpngFailingIsReported)
{
    SweepOpen(test::MakePng(GetParam()), kLibraryFaults);
}

INSTANTIATE_TEST_SUITE_P(Shapes, OpenSweep, ::testing::ValuesIn(kOpenShapes), FileName);

struct SaveShape {
    const char* name;
    host::ImageInfo info;
};

void PrintTo(const SaveShape& shape, std::ostream* out)
{
    *out << shape.name << " (" << shape.info.describe() << ")";
}

std::string SaveName(const ::testing::TestParamInfo<SaveShape>& info)
{
    return info.param.name;
}

const SaveShape kSaveShapes[] = {
    {"Gray8", test::Shape(plugInModeGrayScale, 8, 1, 5, 3)},
    {"Gray8TwoPlanes", test::Shape(plugInModeGrayScale, 8, 2, 5, 3)},
    {"Gray8ThreePlanes", test::Shape(plugInModeGrayScale, 8, 3, 5, 3)},
    {"Gray16", test::Shape(plugInModeGray16, 16, 1, 5, 3)},
    {"Gray16TwoPlanes", test::Shape(plugInModeGray16, 16, 2, 5, 3)},
    {"Rgb8", test::Shape(plugInModeRGBColor, 8, 3, 5, 3)},
    {"Rgba8", test::Shape(plugInModeRGBColor, 8, 4, 5, 3)},
    {"Rgb8FivePlanes", test::Shape(plugInModeRGBColor, 8, 5, 5, 3)},
    {"Rgb16", test::Shape(plugInModeRGB48, 16, 3, 5, 3)},
    {"Rgba16", test::Shape(plugInModeRGB48, 16, 4, 5, 3)},
    {"Gray1", test::Shape(plugInModeGrayScale, 1, 1, 13, 3)},
    {"Gray2", test::Shape(plugInModeGrayScale, 2, 1, 7, 3)},
    {"Gray4", test::Shape(plugInModeGrayScale, 4, 1, 5, 3)},
    // Random samples that fill more than one 8 KB block of compressed data, so that faults land
    // after image data has gone out as well as before.
    {"Rgba8Large", test::Shape(plugInModeRGBColor, 8, 4, 64, 40)},
};

class SaveSweep : public ::testing::TestWithParam<SaveShape> {};

TEST_P(SaveSweep, EveryHostServiceFailingAtEachCallIsReported)
{
    SweepSave(GetParam().info, kHostFaults);
}

TEST_P(SaveSweep, TheFileFailingOrStoppingShortAtEachByteIsReported)
{
    SweepSave(GetParam().info, kFileFaults);
}

TEST_P(SaveSweep, EachAllocationInsideLibpngFailingIsReported)
{
    SweepSave(GetParam().info, kLibraryFaults);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SaveSweep, ::testing::ValuesIn(kSaveShapes), SaveName);

// Without a usable handle suite the module keeps its record in a fallback handle of its own; the
// same faults must leave nothing behind there either.
TEST(FallbackHandleSweep, OpenAndSaveWithoutTheHostsHandleSuite)
{
    std::vector<Fault> all = kHostFaults;
    all.insert(all.end(), kFileFaults.begin(), kFileFaults.end());
    all.insert(all.end(), kLibraryFaults.begin(), kLibraryFaults.end());
    SweepOpen(test::MakePng(File(PNG_COLOR_TYPE_RGB_ALPHA, 16)), all, false);
    SweepSave(test::Shape(plugInModeRGB48, 16, 4, 5, 3), all, false);
}

}  // namespace
