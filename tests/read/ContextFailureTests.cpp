// libpng's allocations failing one by one in each pass of an open. A read context or info record
// that cannot be made is memFullErr; any allocation that fails once libpng is reading the file is
// a library error like any other, kReadFailed. Either way nothing is left behind.
#include <gtest/gtest.h>
#include <png.h>

#include "pnglibrary/PngLibrary.h"
#include "tests/read/ReadFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::read;

namespace {

// Arms the failure of one libpng allocation for the length of a scope. The destructor sets the
// index back to -1 on every way out of the scope, so a fault can't leak into the next round or
// test. Copying is deleted because a copy's destructor would disarm the fault while the original
// still stands.
class AllocationFault {
public:
    explicit AllocationFault(int64_t index) { SetPngAllocationFault(index); }
    ~AllocationFault() { SetPngAllocationFault(-1); }
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;
};

struct PassOutcome {
    ResultCode code;
    int64_t fileReads;
    int64_t allocations;
};

// Nine pixels of a 4-bit palette take 36 bits, so those rows end in half a byte of padding; the
// other colour type gets 16 bits a channel.
std::vector<uint8_t> Fixture(int colorType, int transparentEntries)
{
    PngShape shape;
    shape.width = 9;
    shape.height = 4;
    shape.colorType = colorType;
    shape.bitDepth = colorType == PNG_COLOR_TYPE_PALETTE ? 4 : 16;
    shape.transparentEntries = transparentEntries;
    return MakePng(shape);
}

// The count of file reads tells the two failures apart. With none, the allocation failed before
// libpng had asked for a byte; after one or more, libpng was already reading.
void ExpectCodeForWhereItFailed(const PassOutcome& outcome)
{
    if (outcome.fileReads == 0)
        EXPECT_EQ(outcome.code, memFullErr) << "no context could be made";
    else
        EXPECT_EQ(outcome.code, kReadFailed);
}

// The parameter is a colour type and its number of transparent palette entries.
class EachAllocation : public ::testing::TestWithParam<std::pair<int, int>> {};

// Round i runs the pass in a fresh session with allocation i failing. If the pass makes 12
// allocations, rounds 0 to 11 each lose one and round 12 is the first to finish untouched, which
// ends the sweep.
TEST_P(EachAllocation, FailingInTheHeaderPass)
{
    const std::vector<uint8_t> file = Fixture(GetParam().first, GetParam().second);
    bool reachedTheEnd = false;
    int64_t contextFailures = 0;
    // The limit of 200 stops a sweep that would never end; reachedTheEnd then stays false and the
    // check after the loop fails.
    for (int64_t i = 0; i < 200 && !reachedTheEnd; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i));
        auto session = MakeSession();
        session->useMemoryFile(file);
        PresetHeaderFields(session->format());
        ::testing::internal::CaptureStderr();
        PassOutcome outcome{};
        {
            AllocationFault fault(i);
            outcome.code = RunHeaderPass(*session);
            // Read inside the scope, while the fault that the count belongs to is still armed.
            outcome.allocations = PngAllocationCount();
        }
        ::testing::internal::GetCapturedStderr();
        outcome.fileReads = session->record.count("fileRead");
        // Checked before the branch below, so the untouched round must release everything too.
        EXPECT_EQ(PngLiveAllocations(), 0);
        EXPECT_TRUE(NothingLeftBehind(*session));
        if (outcome.allocations <= i) {
            // Fewer allocations than the index: the pass ran through untouched.
            reachedTheEnd = true;
            EXPECT_EQ(outcome.code, noErr);
            continue;
        }
        ExpectCodeForWhereItFailed(outcome);
        ExpectHeaderFieldsPreset(session->format());
        if (outcome.fileReads == 0) ++contextFailures;
        if (HasFailure()) return;
    }
    EXPECT_TRUE(reachedTheEnd);
    // Guards the sweep itself: if no round failed before the first read, the memFullErr
    // expectation would never have been tried.
    EXPECT_GE(contextFailures, 2) << "the context and the info record";
}

TEST_P(EachAllocation, FailingInTheRowPass)
{
    const std::vector<uint8_t> file = Fixture(GetParam().first, GetParam().second);
    bool reachedTheEnd = false;
    int64_t contextFailures = 0;
    for (int64_t i = 0; i < 200 && !reachedTheEnd; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i));
        auto session = MakeSession();
        session->useMemoryFile(file);
        // The header pass runs without a fault, since the row pass continues from its session; the
        // fault is armed only around the second call.
        ASSERT_EQ(RunHeaderPass(*session), noErr);
        auto document = AttachDocument(*session);
        // The header pass has already read from this session's file, so the reads of the row pass
        // are a difference: 10 before and 10 after means none.
        const int64_t readsBefore = session->record.count("fileRead");
        ::testing::internal::CaptureStderr();
        PassOutcome outcome{};
        {
            AllocationFault fault(i);
            outcome.code = session->call(formatSelectorReadContinue);
            outcome.allocations = PngAllocationCount();
        }
        ::testing::internal::GetCapturedStderr();
        outcome.fileReads = session->record.count("fileRead") - readsBefore;
        EXPECT_EQ(PngLiveAllocations(), 0);
        EXPECT_TRUE(NothingLeftBehind(*session));
        if (outcome.allocations <= i) {
            reachedTheEnd = true;
            EXPECT_EQ(outcome.code, noErr);
            continue;
        }
        ExpectCodeForWhereItFailed(outcome);
        if (outcome.fileReads == 0) {
            ++contextFailures;
            // Without a context the pass must stop before it asks the host for a buffer or hands
            // over a row.
            EXPECT_EQ(session->record.count("allocateBuffer"), 0);
            EXPECT_EQ(session->record.count("advanceState"), 0);
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(reachedTheEnd);
    EXPECT_GE(contextFailures, 2) << "the context and the info record";
}

INSTANTIATE_TEST_SUITE_P(Files, EachAllocation,
                         ::testing::Values(std::make_pair(PNG_COLOR_TYPE_RGB_ALPHA, 0),
                                           std::make_pair(PNG_COLOR_TYPE_PALETTE, 0),
                                           std::make_pair(PNG_COLOR_TYPE_PALETTE, 3)));

}  // namespace
