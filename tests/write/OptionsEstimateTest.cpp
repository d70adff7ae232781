// The phases before the write: options, the size estimate and the memory offer of WritePrepare.
#include <gtest/gtest.h>

#include "tests/support/TestHost.h"
#include "tests/write/WriteTestSupport.h"

using namespace lumarine;

namespace {

// One document shape with the resource size the host reports, and the figure expected in both
// minDataBytes and maxDataBytes.
struct EstimateCase {
    const char* name;
    int16_t mode, depth, planes, width, height;
    int32_t imageRsrcSize;
    int32_t expected;
};

// Lets a failing case be printed by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const EstimateCase& c)
{
    return out << c.name;
}

// The figure is the bytes of a row in one plane, times planes, times rows, plus the resource size
// and 24; the indexed case adds 768 more. So 100 * 3 * 50 + 24 gives 15024, and ten one-bit pixels
// round up to two bytes, giving 2 * 4 + 24 = 32. A sum above 2147483647 is held at that value, and
// the last three cases step across this edge one byte at a time.
const EstimateCase kEstimates[] = {
    {"rgb8_100x50", plugInModeRGBColor, 8, 3, 100, 50, 0, 15024},
    {"gray16_3x2_with_resources", plugInModeGray16, 16, 1, 3, 2, 1000, 1036},
    {"indexed_10x10_palette", plugInModeIndexedColor, 8, 1, 10, 10, 0, 892},
    {"one_bit_10x4", plugInModeBitmap, 1, 1, 10, 4, 0, 32},
    {"rgb48_every_plane_counted", plugInModeRGB48, 16, 5, 7, 3, 0, 7 * 2 * 5 * 3 + 24},
    // 65534 bytes a plane, four planes, 32767 rows: 8589410312 bytes, far past the host's field.
    {"rgba16_32767_square_capped", plugInModeRGB48, 16, 4, 32767, 32767, 0, 2147483647},
    {"rgba8_32767_square_capped", plugInModeRGBColor, 8, 4, 32767, 32767, 0, 2147483647},
    // 2^31 in all: one past the field, negative if it wrapped.
    {"just_past_the_cap", plugInModeRGBColor, 8, 1, 32767, 32767, 2147483647 - 32767 * 32767 - 23, 2147483647},
    {"largest_that_fits", plugInModeRGBColor, 8, 1, 32767, 32767, 2147483647 - 32767 * 32767 - 24, 2147483647},
    {"one_below_the_cap", plugInModeRGBColor, 8, 1, 32767, 32767, 2147483646 - 32767 * 32767 - 24, 2147483646},
};

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, BothBoundsHoldTheFigure)
{
    const EstimateCase& c = GetParam();
    auto session = test::MakeSession();
    session->setup.imageRsrcSize = c.imageRsrcSize;
    test::SetShape(*session, c.mode, c.depth, c.planes, c.width, c.height);
    // The marker's address goes into `data`, so the null found later must have been written by the
    // module.
    int marker = 0;
    session->format().data = &marker;
    // No estimate can be -1, so a bound that was left unwritten fails the comparison.
    session->format().minDataBytes = -1;
    session->format().maxDataBytes = -1;

    EXPECT_EQ(session->call(formatSelectorEstimatePrepare), noErr);
    EXPECT_EQ(session->format().maxData, 0);
    EXPECT_EQ(session->call(formatSelectorEstimateStart), noErr);
    EXPECT_EQ(session->format().minDataBytes, c.expected);
    EXPECT_EQ(session->format().maxDataBytes, c.expected);
    EXPECT_EQ(session->format().data, nullptr);
    EXPECT_EQ(session->call(formatSelectorEstimateContinue), noErr);
    EXPECT_EQ(session->call(formatSelectorEstimateFinish), noErr);
    // Continue and Finish must leave the figure from Start as it was.
    EXPECT_EQ(session->format().minDataBytes, c.expected);
    // Neither phase asks the host for memory.
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Examples, Estimate, ::testing::ValuesIn(kEstimates),
                         [](const ::testing::TestParamInfo<EstimateCase>& param) { return std::string(param.param.name); });

TEST(OptionsAndEstimate, HostWithoutBuffersIsWarnedAndFieldsStay)
{
    // Each selector gets a fresh session, so the single box counted below belongs to that call
    // alone.
    for (int16_t selector : {formatSelectorOptionsStart, formatSelectorEstimateStart}) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        auto session = test::MakeSession();
        session->setup.offerBufferProcs = false;
        test::SetShape(*session, plugInModeRGBColor, 8, 3, 100, 50);
        int marker = 0;
        session->format().data = &marker;
        // Two different values, so that a write to either bound, or a copy from one to the other,
        // would show.
        session->format().minDataBytes = -1;
        session->format().maxDataBytes = -2;
        EXPECT_EQ(session->call(selector), userCanceledErr);
        EXPECT_EQ(session->record.boxes.size(), 1u);
        EXPECT_EQ(session->format().data, &marker);
        EXPECT_EQ(session->format().minDataBytes, -1);
        EXPECT_EQ(session->format().maxDataBytes, -2);
    }
}

TEST(OptionsAndEstimate, OptionsStartAsksNothingAndChangesNoOption)
{
    auto session = test::MakeSession();
    test::SetShape(*session, plugInModeRGBColor, 8, 3, 10, 10);
    int marker = 0;
    session->format().data = &marker;
    EXPECT_EQ(session->call(formatSelectorOptionsPrepare), noErr);
    EXPECT_EQ(session->format().maxData, 0);
    EXPECT_EQ(session->call(formatSelectorOptionsStart), noErr);
    EXPECT_EQ(session->format().data, nullptr);
    EXPECT_TRUE(session->record.boxes.empty());
    // The options phase does not open the scripting descriptor for reading either.
    EXPECT_EQ(session->record.count(host::HostCall::openReadDescriptor), 0);
    PluginGlobals globals{};
    // Asserted, because the zeroed `globals` would satisfy the fooOption check without having been
    // read.
    ASSERT_TRUE(test::ReadModuleRecord(*session, &globals));
    EXPECT_EQ(globals.fooOption, 0);
    EXPECT_EQ(globals.barOption, 1);
    EXPECT_EQ(session->call(formatSelectorOptionsContinue), noErr);
    EXPECT_EQ(session->call(formatSelectorOptionsFinish), noErr);
}

TEST(OptionsAndEstimate, WritePrepareHalvesTheMemoryOffer)
{
    // Halving drops the fraction toward zero: 999 gives 499 and -7 gives -3, where rounding down,
    // as an arithmetic right shift does, would give -4.
    const std::pair<int32_t, int32_t> cases[] = {{999, 499}, {0, 0}, {7, 3}, {-7, -3}, {1 << 20, 1 << 19}};
    for (const auto& [offer, kept] : cases) {
        auto session = test::MakeSession();
        session->setup.maxData = offer;
        EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr);
        EXPECT_EQ(session->format().maxData, kept) << "offer " << offer;
    }
}

}  // namespace
