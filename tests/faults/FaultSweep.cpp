// Every host service and every allocation inside libpng made to fail in turn, at each of its
// calls (or at each byte of the file), during the open and the save of a small image of each
// shape. Whatever fails, the sequence must end with a failure code that the host sees, and the
// host's state must be sound afterwards (checked by each run, see FaultRuns.h). Where the failure
// fixes the code (a cancel, an allocation of the host's or of libpng's), the code is checked too.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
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

// libpng's allocation `index` failed in `run`: the code for where it fell in the clean run, and
// what a pass that could not even make its context must not have done.
void ExpectPngAllocationFailure(const faults::Run& clean, const faults::Run& run, int64_t index, bool opening)
{
    const faults::PngAllocationPoint point = faults::WherePngAllocationFails(clean, opening, index);
    EXPECT_EQ(run.result, point.code) << (point.context ? "making the context of pass " : "inside pass ") << point.pass;
    if (point.context) {
        EXPECT_EQ(run.record.count(host::HostCall::advanceState), 0);
        if (opening) {
            EXPECT_EQ(run.record.count(host::HostCall::allocateBuffer), 0);
        } else {
            EXPECT_TRUE(run.file.empty());
        }
    } else if (!opening) {
        // What went out before the failure is the start of the file that the clean save wrote.
        ASSERT_LE(run.file.size(), clean.file.size());
        EXPECT_TRUE(std::equal(run.file.begin(), run.file.end(), clean.file.begin()));
    }
    // A header pass that failed told the host nothing.
    if (opening && point.pass == 0) test::ExpectHeaderFieldsPreset(run.format);
}

// Before a sweep of libpng's allocations: each pass makes a context and its info record first, so
// that the first allocations of each pass are the ones that answer memFullErr.
void ExpectPassesOfTheCleanRun(const faults::Run& clean, bool opening, const std::vector<Fault>& kinds)
{
    if (std::find(kinds.begin(), kinds.end(), Fault::pngAllocation) == kinds.end()) return;
    EXPECT_GE(faults::ContextAllocations(opening), 2) << "the context and its info record";
    ASSERT_EQ(clean.pngPassStarts.size(), opening ? 2u : 1u);
    for (size_t pass = 0; pass < clean.pngPassStarts.size(); ++pass) {
        const int64_t end = pass + 1 < clean.pngPassStarts.size() ? clean.pngPassStarts[pass + 1] : clean.pngAllocations;
        EXPECT_GE(end - clean.pngPassStarts[pass], faults::ContextAllocations(opening)) << "pass " << pass;
    }
    // The last pass goes on allocating once it has its context: some failures come from inside it.
    EXPECT_GT(clean.pngAllocations - clean.pngPassStarts.back(), faults::ContextAllocations(opening));
}

void SweepOpen(const std::vector<uint8_t>& png, const std::vector<Fault>& kinds, bool handleSuite = true)
{
    const faults::Run clean = faults::Open(png, {}, handleSuite);
    ASSERT_EQ(clean.filter, formatCannotRead);
    ASSERT_EQ(clean.result, noErr);
    ExpectPassesOfTheCleanRun(clean, true, kinds);
    if (::testing::Test::HasFailure()) return;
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
                if (fault == Fault::pngAllocation) ExpectPngAllocationFailure(clean, run, i, true);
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
    ExpectPassesOfTheCleanRun(clean, false, kinds);
    if (::testing::Test::HasFailure()) return;
    for (Fault fault : kinds) {
        const int64_t opportunities = faults::Opportunities(clean, fault, clean.file.size());
        for (int64_t i = 0; i < opportunities; ++i) {
            SCOPED_TRACE(faults::Name(fault) + " at " + std::to_string(i));
            const faults::Run run = faults::Save(shape, {fault, i}, handleSuite);
            EXPECT_NE(run.result, noErr) << "a failure was reported as success";
            ExpectCodeOf(fault, run.result);
            if (fault == Fault::pngAllocation) ExpectPngAllocationFailure(clean, run, i, false);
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
    File(PNG_COLOR_TYPE_PALETTE, 2, 5, 3, 3),     File(PNG_COLOR_TYPE_PALETTE, 4, 9, 4, 3),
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
