// The host's can-read question: only files that begin with "onebrain" are claimed.
#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "tests/read/ReadFixtures.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;

namespace {

// These tests put a file in the session's memory, send the filter selector and compare the answer
// and the host calls recorded on the way. The table in FilterCases feeds the parameterised test,
// while the tests after it arrange one host or file condition each. The last two go on to a whole
// open that asks the filter first, to show what follows a claim and a refusal. Each session starts
// with an empty record, so call counts are exact.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct FilterCase {
    std::string name;
    std::vector<uint8_t> file;
    // One of three answers: noErr claims the file, formatCannotRead declines it, eofErr means
    // fewer than 24 bytes were there.
    ResultCode expected;
};

// Length is judged before content: twenty bytes starting with "onebrain" give eofErr, as do ten
// bytes of a PNG. With 24 bytes present, the eight letters must match exactly, case included, at
// byte 0; what follows them does not matter.
std::vector<FilterCase> FilterCases()
{
    PngShape tiny;
    tiny.width = 1;
    tiny.height = 1;
    // Cut to 24 bytes below, this still holds the 8-byte signature, the IHDR length and type, and
    // the width and height, so it is declined for its content and not its length.
    const std::vector<uint8_t> png = MakePng(tiny);
    PngShape large;
    large.width = 300;
    large.height = 200;
    large.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<uint8_t> claimedWithTail = Bytes("onebrain");
    // Keeps the eight letters and fills the other 4088 bytes, so that reading more than one block
    // would show in the byte count.
    claimedWithTail.resize(4096, 0xEE);
    return {
        {"SmallPng", png, formatCannotRead},
        {"LargePng", MakePng(large), formatCannotRead},
        {"PngSignatureAndHeaderOnly", Truncate(png, 24), formatCannotRead},
        {"Exactly24Claimed", Bytes("onebrain0123456789abcdef"), noErr},
        {"ClaimedWithALongTail", claimedWithTail, noErr},
        {"ClaimedFollowedByPng",
         [&] {
             std::vector<uint8_t> f = Bytes("onebrain");
             f.insert(f.end(), png.begin(), png.end());
             return f;
         }(),
         noErr},
        {"UpperCaseFirstLetter", Bytes("Onebrain0123456789abcdef"), formatCannotRead},
        {"LastLetterDiffers", Bytes("onebraiN0123456789abcdef"), formatCannotRead},
        {"SignatureNotAtTheStart", Bytes(" onebrain0123456789abcdef"), formatCannotRead},
        {"Twenty3Bytes", Bytes("onebrain0123456789abcde"), eofErr},
        {"TwentyBytesClaimed", Bytes("onebrain0123456789ab"), eofErr},
        {"EightBytesClaimed", Bytes("onebrain"), eofErr},
        {"ShortPng", Truncate(png, 10), eofErr},
        {"Empty", {}, eofErr},
    };
}

class FilterFile : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterFile, Answers)
{
    const FilterCase& c = GetParam();
    auto session = MakeSession();
    session->useMemoryFile(c.file);
    EXPECT_EQ(session->call(formatSelectorFilterFile), c.expected);
    // The filter reads one block of 24 bytes from the start, and touches nothing else.
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 1);
    // A short file gives all it has: 10 bytes for ShortPng and 0 for Empty, still with a single
    // read call.
    EXPECT_EQ(session->fileBytesRead(), static_cast<int64_t>(std::min<size_t>(24, c.file.size())));
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
    EXPECT_TRUE(session->record.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterFile, ::testing::ValuesIn(FilterCases()),
                         [](const auto& param) { return param.param.name; });

TEST(FilterFileState, ReadsFromTheStartWhereverTheFileWasLeft)
{
    auto session = MakeSession();
    // 27 bytes: a second read going on from byte 24 would find only "XYZ" and end in eofErr.
    session->useMemoryFile(Bytes("onebrain0123456789abcdefXYZ"));
    ASSERT_EQ(session->call(formatSelectorFilterFile), noErr);
    // A second ask begins at byte 0 again, not at 24 where the first one stopped.
    EXPECT_EQ(session->call(formatSelectorFilterFile), noErr);
}

TEST(FilterFileState, AFailedRewindIsReported)
{
    auto session = MakeSession();
    session->useMemoryFile(Bytes("onebrain0123456789abcdef"));
    // The index counts from 0, so the very first seek fails.
    session->setup.failSeek.index = 0;
    const ResultCode code = session->call(formatSelectorFilterFile);
    EXPECT_NE(code, noErr);
    // A failed seek must not pass for a verdict on the file, neither claimed nor declined; the
    // exact code is left open.
    EXPECT_NE(code, formatCannotRead);
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 0);
}

TEST(FilterFileState, AFailingReadGivesTheReadCode)
{
    auto session = MakeSession();
    session->useMemoryFile(Bytes("onebrain0123456789abcdef"));
    // Byte 10 lies past the eight letters but inside the 24-byte block, so a readable signature
    // alone does not earn a claim.
    session->setup.failFileAtByte = 10;
    EXPECT_EQ(session->call(formatSelectorFilterFile), readErr);
}

// The filter asks nothing of the host's suites, so a host without them still gets its answer.
TEST(FilterFileState, NeedsNoSuites)
{
    auto session = MakeSession();
    session->useMemoryFile(Bytes("onebrain0123456789abcdef"));
    session->setup.offerBufferProcs = false;
    session->setup.offerAdvanceState = false;
    EXPECT_EQ(session->call(formatSelectorFilterFile), noErr);
    EXPECT_TRUE(session->record.boxes.empty());
}

// A claimed file that is not PNG cannot then be opened.
TEST(FilterFileState, AClaimedFileWithoutPngSignatureFailsToOpen)
{
    auto session = MakeSession();
    session->useMemoryFile(Bytes("onebrain0123456789abcdef and then some more bytes"));
    test::PresetHeaderFields(session->format());
    ::testing::internal::CaptureStderr();
    // kReadFailed, not formatCannotRead, shows that the filter claimed the file and the header
    // pass then refused it.
    EXPECT_EQ(session->runOpen(true), kReadFailed);
    ::testing::internal::GetCapturedStderr();
    test::ExpectHeaderFieldsPreset(session->format());
    EXPECT_TRUE(test::NothingLeftBehind(*session));
}

// A PNG file is declined, so a host that asks first never opens it.
TEST(FilterFileState, AHostThatAsksFirstDoesNotOpenAPng)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(PngShape{}));
    // The open ends with the filter's own code.
    EXPECT_EQ(session->runOpen(true), formatCannotRead);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
}

}  // namespace
