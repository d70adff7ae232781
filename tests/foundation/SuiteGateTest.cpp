// The gate before every handler that moves pixels, and the scripting descriptor suite test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "hostservices/SuiteChecks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// \xAE is a single byte, the registered sign in the Windows Western code page, and the box text is
// compared byte for byte. The space after it matters: a hex escape swallows every hex digit that
// follows.
const std::string kRequires25 = "This plug-in requires Adobe Photoshop\xAE 2.5 or later functionality.";
const std::string kRequires30 = "This plug-in requires Adobe Photoshop\xAE 3.0 or later functionality.";
const std::string kIncompatible = "This plug-in is incompatible with this version of the host program.";

// apply edits the host's setup before the module is called, and box is the exact text that setup
// must lead to.
struct HostCondition {
    const char* name;
    std::function<void(host::HostSetup&)> apply;
    const char* box;  // null: no box, the handler goes on
};

// The rows fix the order of the checks. The buffer suite comes first, so a host with neither suite
// gets the 2.5 text and no second box. A newer buffer suite is called incompatible, while an
// older, shorter, incomplete or absent one asks for 2.5.
const std::vector<HostCondition>& Conditions()
{
    // Built once and kept for the whole run. The box pointers reach into the strings above, which
    // must therefore stay at namespace scope and not become temporaries.
    static const std::vector<HostCondition> conditions = {
        // advanceState is missing too: a second box would show that it was looked at.
        {"BufferSuiteVersion3", [](host::HostSetup& s) { s.bufferProcsVersion = 3; s.offerAdvanceState = false; },
         kIncompatible.c_str()},
        {"BufferSuiteVersion1", [](host::HostSetup& s) { s.bufferProcsVersion = 1; }, kRequires25.c_str()},
        {"BufferSuiteOfFourProcs", [](host::HostSetup& s) { s.numBufferProcs = 4; }, kRequires25.c_str()},
        {"NoSpaceProc", [](host::HostSetup& s) { s.bufferProcMissing.space = true; }, kRequires25.c_str()},
        {"NoAdvanceState", [](host::HostSetup& s) { s.offerAdvanceState = false; }, kRequires30.c_str()},
        {"NeitherSuite", [](host::HostSetup& s) { s.offerBufferProcs = false; s.offerAdvanceState = false; },
         kRequires25.c_str()},
        {"BothPresent", [](host::HostSetup&) {}, nullptr},
    };
    return conditions;
}

// The selectors expected to run the gate. A handler that starts to need the buffer suite or
// advanceState belongs in this list, and one listed here needs a case in the switch below.
constexpr int16_t kGatedSelectors[] = {formatSelectorReadStart, formatSelectorReadContinue,
                                       formatSelectorOptionsStart, formatSelectorEstimateStart,
                                       formatSelectorWriteStart};

// Reads, writes and seeks together, so that a sum of 0 proves the file was not even positioned.
int64_t FileCalls(const host::HostSession& session)
{
    return session.record.count(host::HostCall::fileRead) + session.record.count(host::HostCall::fileWrite) + session.record.count(host::HostCall::fileSeek);
}

}  // namespace

// The parameter is a selector and an index into Conditions(). Five selectors and seven conditions
// give 35 tests.
class Gate : public ::testing::TestWithParam<std::tuple<int16_t, size_t>> {};

TEST_P(Gate, WarnsOnceAndCancelsOrLetsTheHandlerGoOn)
{
    const int16_t selector = std::get<0>(GetParam());
    const HostCondition& condition = Conditions()[std::get<1>(GetParam())];

    // A host that could serve every gated selector: a document for a save and a PNG of the same
    // shape for an open.
    const host::ImageInfo shape = test::Shape(plugInModeRGBColor, 8, 3, 4, 3);
    test::PngShape png;
    png.width = 4;
    png.height = 3;
    png.colorType = 2;
    auto session = test::MakeSession();
    session->useMemoryFile(test::MakePng(png));
    session->setDocument(test::MakeDocument(shape));
    // Must come before the ReadFinish call below, since the setup reaches the parameter block only
    // when a call is made.
    condition.apply(session->setup);

    // A call that runs no gate makes the record and brings the suites in line with the setup.
    ASSERT_EQ(session->call(formatSelectorReadFinish), noErr);
    FormatRecord& format = session->format();
    static uint8_t notARowBuffer[4];
    // A non-null pointer the module did not set. A cancelled call has to leave it in place, while
    // OptionsStart on a complete host has to replace it with null.
    format.data = notARowBuffer;
    // No valid size is -1, so EstimateStart is seen to have written its own figure once
    // maxDataBytes is above 0.
    format.minDataBytes = format.maxDataBytes = -1;
    FormatRecord before;
    std::memcpy(&before, &format, sizeof before);

    const ResultCode result = session->call(selector);
    const host::HostRecord& record = session->record;
    if (condition.box != nullptr) {
        EXPECT_EQ(result, userCanceledErr);
        // Fatal, because the lines below index the first box.
        ASSERT_EQ(record.boxes.size(), 1u);
        EXPECT_EQ(record.boxes[0].text, condition.box);
        EXPECT_EQ(record.boxes[0].owner, 0);
        EXPECT_FALSE(record.boxes[0].hasCaption);
        EXPECT_EQ(record.boxes[0].style, 0x30u);
        // Cancelled at once: no file, no buffer, no row, and the block as it was.
        EXPECT_EQ(FileCalls(*session), 0);
        EXPECT_EQ(record.count(host::HostCall::allocateBuffer), 0);
        EXPECT_EQ(record.count(host::HostCall::advanceState), 0);
        EXPECT_EQ(std::memcmp(&before, &format, sizeof before), 0);
    } else {
        EXPECT_EQ(result, noErr);
        EXPECT_TRUE(record.boxes.empty());
        // Each handler leaves a different trace, so each selector has its own proof that the call
        // got past the gate and did some work. noErr alone would not show that.
        switch (selector) {
        case formatSelectorReadStart: EXPECT_GT(record.count(host::HostCall::fileRead), 0); break;
        case formatSelectorReadContinue: EXPECT_EQ(record.count(host::HostCall::advanceState), 3); break;
        case formatSelectorOptionsStart: EXPECT_EQ(format.data, nullptr); break;
        case formatSelectorEstimateStart: EXPECT_GT(format.maxDataBytes, 0); break;
        case formatSelectorWriteStart: EXPECT_GT(record.count(host::HostCall::fileWrite), 0); break;
        }
    }
    EXPECT_TRUE(record.violations.empty()) << record.violations.front();
    // Holds on both paths: a handler that went on has given its buffers back by the end of the
    // same call, even though no Finish selector follows.
    EXPECT_EQ(session->liveBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(GatedSelectors, Gate,
                         ::testing::Combine(::testing::ValuesIn(kGatedSelectors),
                                            ::testing::Range<size_t>(0, Conditions().size())),
                         [](const ::testing::TestParamInfo<Gate::ParamType>& param) {
                             // gtest accepts only letters, digits and underscores here and wants
                             // each name unique. The condition names must therefore have no
                             // spaces, unlike the free text in the descriptor cases further down.
                             return "Selector" + std::to_string(std::get<0>(param.param)) + "_" +
                                    Conditions()[std::get<1>(param.param)].name;
                         });

// The verdict is not kept in the record, though the record itself persists. A host that gains
// advanceState passes on the next call, and one whose buffer suite then changes is warned again,
// so the box count goes 1, 2, 2, 3.
TEST(GateMemory, EveryCallTestsAfreshAndWarnsAgain)
{
    auto session = test::MakeSession();
    session->setup.offerAdvanceState = false;
    EXPECT_EQ(session->call(formatSelectorOptionsStart), userCanceledErr);
    EXPECT_EQ(session->call(formatSelectorOptionsStart), userCanceledErr);
    EXPECT_EQ(session->record.boxes.size(), 2u);

    session->setup.offerAdvanceState = true;
    EXPECT_EQ(session->call(formatSelectorOptionsStart), noErr);
    EXPECT_EQ(session->record.boxes.size(), 2u);

    session->setup.bufferProcsVersion = 3;
    EXPECT_EQ(session->call(formatSelectorOptionsStart), userCanceledErr);
    ASSERT_EQ(session->record.boxes.size(), 3u);
    EXPECT_EQ(session->record.boxes[2].text, kIncompatible);
}

// These handlers touch neither suite, so they must answer noErr even where the gate would refuse.
// The user is warned when a gated selector runs, not before.
TEST(GateMemory, UngatedSelectorsShowNoBoxOnAHostWithoutSuites)
{
    auto session = test::MakeSession();
    session->setup.offerBufferProcs = false;
    session->setup.offerAdvanceState = false;
    for (int16_t selector : {formatSelectorReadPrepare, formatSelectorReadFinish, formatSelectorOptionsPrepare,
                             formatSelectorEstimatePrepare, formatSelectorWritePrepare, formatSelectorWriteContinue})
        EXPECT_EQ(session->call(selector), noErr) << selector;
    EXPECT_TRUE(session->record.boxes.empty());
}

namespace {

// Only its address is used, as a non-null entry for the procedure slots.
void HOSTCALL NotCalled() {}

// Descriptor suites of the current versions with every procedure present.
struct DescriptorSuites {
    ReadDescriptorProcs read{};
    WriteDescriptorProcs write{};
    PIDescriptorParameters parameters{};

    // parameters points at the two suites inside the same object. A copy would still point into
    // the original, so each test run builds its own object and changes it in place.
    DescriptorSuites()
    {
        read.readDescriptorProcsVersion = 0;
        read.numReadDescriptorProcs = 18;
        write.writeDescriptorProcsVersion = 0;
        write.numWriteDescriptorProcs = 16;
        // Fills the slots by position. This relies on the 18 read and 16 write procedures lying
        // back to back from the first one on, as pointers of equal size.
        for (int i = 0; i < 18; ++i) setReadProc(i, true);
        for (int i = 0; i < 16; ++i) setWriteProc(i, true);
        parameters.descriptorParametersVersion = 0;
        parameters.readDescriptorProcs = &read;
        parameters.writeDescriptorProcs = &write;
    }
    static void Set(void* firstSlot, int index, bool present)
    {
        void* address = present ? reinterpret_cast<void*>(&NotCalled) : nullptr;
        // The slots have different function pointer types, so the address is copied in as bytes.
        // With 8-byte pointers, index 2 lands 16 bytes after the first slot.
        std::memcpy(static_cast<char*>(firstSlot) + index * sizeof(void*), &address, sizeof address);
    }
    void setReadProc(int index, bool present) { Set(&read.openReadDescriptorProc, index, present); }
    void setWriteProc(int index, bool present) { Set(&write.openWriteDescriptorProc, index, present); }
};

// usable is the expected answer and newer says whether the flag must be raised. noParameters
// passes a null pointer in place of the block.
struct DescriptorCase {
    const char* name;
    std::function<void(DescriptorSuites&)> change;
    bool usable;
    bool newer;
    bool noParameters = false;
};

}  // namespace

// Larger counts are accepted, since a suite may grow at its end, but smaller ones are not. The
// mixed cases fix the order: the parameters version is judged before the suite pointers, and a
// read suite that is too short ends the test before a newer write suite can be reported.
TEST(DescriptorSuite, UsableOnlyWithCurrentVersionsAndAllProcedures)
{
    const DescriptorCase cases[] = {
        {"complete", [](DescriptorSuites&) {}, true, false},
        {"larger counts", [](DescriptorSuites& d) { d.read.numReadDescriptorProcs = 19; d.write.numWriteDescriptorProcs = 17; }, true, false},
        {"no parameters", [](DescriptorSuites&) {}, false, false, true},
        {"parameters version 1", [](DescriptorSuites& d) { d.parameters.descriptorParametersVersion = 1; }, false, true},
        {"parameters version -1", [](DescriptorSuites& d) { d.parameters.descriptorParametersVersion = -1; }, false, false},
        {"newer parameters, no suites", [](DescriptorSuites& d) { d.parameters.descriptorParametersVersion = 1; d.parameters.readDescriptorProcs = nullptr; }, false, true},
        {"no read suite", [](DescriptorSuites& d) { d.parameters.readDescriptorProcs = nullptr; }, false, false},
        {"no write suite", [](DescriptorSuites& d) { d.parameters.writeDescriptorProcs = nullptr; }, false, false},
        {"read version 1", [](DescriptorSuites& d) { d.read.readDescriptorProcsVersion = 1; }, false, true},
        {"read version -1", [](DescriptorSuites& d) { d.read.readDescriptorProcsVersion = -1; }, false, false},
        {"read count 17", [](DescriptorSuites& d) { d.read.numReadDescriptorProcs = 17; }, false, false},
        {"write version 2", [](DescriptorSuites& d) { d.write.writeDescriptorProcsVersion = 2; }, false, true},
        {"write count 15", [](DescriptorSuites& d) { d.write.numWriteDescriptorProcs = 15; }, false, false},
        {"read count 17, write newer", [](DescriptorSuites& d) { d.read.numReadDescriptorProcs = 17; d.write.writeDescriptorProcsVersion = 1; }, false, false},
        {"first read procedure missing", [](DescriptorSuites& d) { d.read.openReadDescriptorProc = nullptr; }, false, false},
        {"last read procedure missing", [](DescriptorSuites& d) { d.read.getPinnedUnitFloatProc = nullptr; }, false, false},
        {"first write procedure missing", [](DescriptorSuites& d) { d.write.openWriteDescriptorProc = nullptr; }, false, false},
        {"last write procedure missing", [](DescriptorSuites& d) { d.write.putScopedObjectProc = nullptr; }, false, false},
    };
    for (const DescriptorCase& c : cases) {
        // Starting at 0 shows that the flag is raised for a newer version. Starting at 1 shows
        // that it is never cleared, so a caller has to set it to 0 before asking.
        for (Boolean8 before : {Boolean8{0}, Boolean8{1}}) {
            DescriptorSuites suites;
            c.change(suites);
            const PIDescriptorParameters* parameters = c.noParameters ? nullptr : &suites.parameters;
            Boolean8 tooNew = before;
            EXPECT_EQ(DescriptorSuiteUsable(parameters, &tooNew), c.usable) << c.name;
            EXPECT_EQ(tooNew, c.newer ? 1 : before) << c.name;
            // The flag is optional, and leaving it out must not change the answer.
            EXPECT_EQ(DescriptorSuiteUsable(parameters, nullptr), c.usable) << c.name << " without a flag";
        }
    }
}

TEST(DescriptorSuite, TheHostModelOffersUsableSuites)
{
    auto session = test::MakeSession();
    // Ties the hand-built suites above to the host model: a session with its default setup passes
    // the same check.
    EXPECT_TRUE(DescriptorSuiteUsable(&session->descriptorParameters(), nullptr));
}
