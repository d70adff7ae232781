// Handles (host suite or fallback), buffers and the row buffer of a pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostservices/Buffers.h"
#include "hostservices/Handles.h"
#include "module/ObtainGlobals.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// A handle suite that only counts what reaches it; its handles are plain blocks.
struct HandleCalls {
    int news = 0, disposes = 0, locks = 0, unlocks = 0;
    // Neither 0 nor 1, so a test can tell a lock that passed false from no lock at all.
    Boolean8 lastMoveHigh = 0xFF;
};
// The suite's procedures are plain function pointers with no argument for a context, so their
// counts have to live in a global.
HandleCalls gHandleCalls;
// Every new handle is this one block. Nothing is allocated, so a test may leave a handle
// undisposed without leaking.
uint8_t gHandleBlock[64];

Handle HOSTCALL CountingNew(int32_t)
{
    ++gHandleCalls.news;
    return gHandleBlock;
}
void HOSTCALL CountingDispose(Handle) { ++gHandleCalls.disposes; }
int32_t HOSTCALL CountingGetSize(Handle) { return sizeof gHandleBlock; }
ResultCode HOSTCALL CountingSetSize(Handle, int32_t) { return noErr; }
// The handle itself comes back as the data address, which lets a test recognise that the pointer
// from HdlLock came from this suite and not from the fallback.
void* HOSTCALL CountingLock(Handle h, Boolean8 moveHigh)
{
    ++gHandleCalls.locks;
    gHandleCalls.lastMoveHigh = moveHigh;
    return h;
}
void HOSTCALL CountingUnlock(Handle) { ++gHandleCalls.unlocks; }
void HOSTCALL CountingRecover(int32_t) {}
void HOSTCALL CountingDisposeRegular(Handle) {}

// Building the suite also clears the counts, so each test or loop round that calls this starts
// from zero. Calling it again in the middle of a test would lose what was counted so far.
HandleProcs CompleteHandleProcs()
{
    gHandleCalls = HandleCalls{};
    HandleProcs procs{};
    procs.handleProcsVersion = 1;
    procs.numHandleProcs = 8;
    procs.newProc = CountingNew;
    procs.disposeProc = CountingDispose;
    procs.getSizeProc = CountingGetSize;
    procs.setSizeProc = CountingSetSize;
    procs.lockProc = CountingLock;
    procs.unlockProc = CountingUnlock;
    procs.recoverSpaceProc = CountingRecover;
    procs.disposeRegularHandleProc = CountingDisposeRegular;
    return procs;
}

// A buffer suite that counts its calls and answers a chosen allocation code.
struct BufferCalls {
    int allocates = 0, locks = 0, unlocks = 0, frees = 0;
    int32_t lastSize = -1;
    BufferID lastFreed = 0;
    Boolean8 lastMoveHigh = 0xFF;
    // The code that the next allocations return. Anything but noErr makes CountingAllocate refuse.
    ResultCode allocateAnswer = noErr;
};
BufferCalls gBufferCalls;
// Not 0, because the row buffer routines keep 0 in bufferId when they hold no buffer.
constexpr BufferID kGivenBuffer = 42;
// Lock returns this block whatever size was asked, and the size tests ask for up to 262136 bytes.
// Only the request is recorded there, so a test must not fill a row through the pointer.
uint8_t gBufferBlock[256];

ResultCode HOSTCALL CountingAllocate(int32_t size, BufferID* id)
{
    ++gBufferCalls.allocates;
    gBufferCalls.lastSize = size;
    // A refusal leaves *id unwritten. When a test then finds 0 in the id, the module put it there
    // and not this suite.
    if (gBufferCalls.allocateAnswer != noErr) return gBufferCalls.allocateAnswer;
    *id = kGivenBuffer;
    return noErr;
}
void* HOSTCALL CountingBufferLock(BufferID, Boolean8 moveHigh)
{
    ++gBufferCalls.locks;
    gBufferCalls.lastMoveHigh = moveHigh;
    return gBufferBlock;
}
void HOSTCALL CountingBufferUnlock(BufferID) { ++gBufferCalls.unlocks; }
void HOSTCALL CountingFree(BufferID id)
{
    ++gBufferCalls.frees;
    gBufferCalls.lastFreed = id;
}
int32_t HOSTCALL CountingSpace() { return 1 << 20; }

// This resets the counts and the chosen answer as well. A test that wants a failing allocation
// must therefore set allocateAnswer after the suite has been built.
BufferProcs CompleteBufferProcs()
{
    gBufferCalls = BufferCalls{};
    BufferProcs procs{};
    procs.bufferProcsVersion = 2;
    procs.numBufferProcs = 5;
    procs.allocateProc = CountingAllocate;
    procs.lockProc = CountingBufferLock;
    procs.unlockProc = CountingBufferUnlock;
    procs.freeProc = CountingFree;
    procs.spaceProc = CountingSpace;
    return procs;
}

// A record for the row buffer routines, over a parameter block of its own.
struct RowBufferFixture {
    FormatRecord format{};
    BufferProcs procs = CompleteBufferProcs();
    ResultCode word = noErr;
    PluginGlobals globals{};

    // The format and the globals are given addresses of members of this object, so a fixture is
    // used in place and not copied. Building one also clears the buffer counts, through
    // CompleteBufferProcs.
    RowBufferFixture(int16_t columns, int16_t depth, int16_t planes)
    {
        format.imageSize.h = columns;
        format.imageSize.v = 1;
        format.depth = depth;
        format.planes = planes;
        format.bufferProcs = &procs;
        globals.resultPtr = &word;
        globals.format = &format;
        InitNewGlobals(&globals);
    }
};

}  // namespace

struct HandleSuiteCase {
    const char* name;
    bool offered;
    int16_t version;
    int16_t count;
    int missing;  // index into new, dispose, getSize, setSize, lock, unlock, recover, disposeRegular; -1 none
    bool usable;
};

// The version must be exactly 1, while the count is a minimum: 7 is refused, 8 and 9 are accepted.
// A usable suite can still lack its lock or unlock procedure, so callers of those have to allow
// for it.
TEST(HandleSuite, UsableOnlyAsVersionOneWithItsFirstFourProcedures)
{
    const HandleSuiteCase cases[] = {
        {"no suite", false, 1, 8, -1, false},
        {"version 0", true, 0, 8, -1, false},
        {"version 2", true, 2, 8, -1, false},
        {"version -1", true, -1, 8, -1, false},
        {"count 7", true, 1, 7, -1, false},
        {"count 8", true, 1, 8, -1, true},
        {"count 9", true, 1, 9, -1, true},
        {"no newProc", true, 1, 8, 0, false},
        {"no disposeProc", true, 1, 8, 1, false},
        {"no getSizeProc", true, 1, 8, 2, false},
        {"no setSizeProc", true, 1, 8, 3, false},
        // The test looks at the first four procedures only.
        {"no lockProc", true, 1, 8, 4, true},
        {"no unlockProc", true, 1, 8, 5, true},
        {"no recoverSpaceProc", true, 1, 8, 6, true},
        {"no disposeRegularHandleProc", true, 1, 8, 7, true},
    };
    for (const HandleSuiteCase& c : cases) {
        HandleProcs procs = CompleteHandleProcs();
        procs.handleProcsVersion = c.version;
        procs.numHandleProcs = c.count;
        if (c.missing >= 0) {
            void* slots[8];
            // The eight procedure pointers are copied out as an array starting at newProc, so one
            // can be cleared by index. This relies on them lying one after another in the struct,
            // in the order that the missing field lists.
            std::memcpy(slots, &procs.newProc, sizeof slots);
            slots[c.missing] = nullptr;
            std::memcpy(&procs.newProc, slots, sizeof slots);
        }
        EXPECT_EQ(HandleSuiteUsable(c.offered ? &procs : nullptr), c.usable) << c.name;
    }
}

struct BufferSuiteCase {
    const char* name;
    bool offered;
    int16_t version;
    int16_t count;
    int missing;  // index into allocate, lock, unlock, free, space; -1 none
    bool usable;
    bool setsTooNew;
};

// Unlike the handle suite, a single missing procedure of the five makes this suite unusable. A
// version above 2 is also reported apart from the other refusals, through the flag.
TEST(BufferSuite, UsableOnlyAsVersionTwoWithAllFiveProcedures)
{
    const BufferSuiteCase cases[] = {
        {"no suite", false, 2, 5, -1, false, false},
        {"version 1", true, 1, 5, -1, false, false},
        {"version 0", true, 0, 5, -1, false, false},
        {"version 3", true, 3, 5, -1, false, true},
        // Too new is decided before the count and the procedures are looked at.
        {"version 3, count 0", true, 3, 0, 4, false, true},
        {"count 4", true, 2, 4, -1, false, false},
        {"count 5", true, 2, 5, -1, true, false},
        {"count 6", true, 2, 6, -1, true, false},
        {"no allocateProc", true, 2, 5, 0, false, false},
        {"no lockProc", true, 2, 5, 1, false, false},
        {"no unlockProc", true, 2, 5, 2, false, false},
        {"no freeProc", true, 2, 5, 3, false, false},
        {"no spaceProc", true, 2, 5, 4, false, false},
    };
    for (const BufferSuiteCase& c : cases) {
        BufferProcs procs = CompleteBufferProcs();
        procs.bufferProcsVersion = c.version;
        procs.numBufferProcs = c.count;
        if (c.missing >= 0) {
            void* slots[5];
            // The same copy by index as for the handle suite, over the five pointers that start at
            // allocateProc.
            std::memcpy(slots, &procs.allocateProc, sizeof slots);
            slots[c.missing] = nullptr;
            std::memcpy(&procs.allocateProc, slots, sizeof slots);
        }
        const BufferProcs* suite = c.offered ? &procs : nullptr;
        // The flag is written only when the suite is too new; otherwise it keeps what was there.
        for (Boolean8 before : {Boolean8{0}, Boolean8{7}}) {
            // Two starting values are needed. With 0 alone, code that cleared the flag would look
            // the same as code that left it; the 7 tells them apart.
            Boolean8 tooNew = before;
            EXPECT_EQ(BufferSuiteUsable(suite, &tooNew), c.usable) << c.name;
            EXPECT_EQ(tooNew, c.setsTooNew ? 1 : before) << c.name;
        }
        // The flag is optional: a null pointer must be accepted even for version 3, where there
        // would be something to write.
        EXPECT_EQ(BufferSuiteUsable(suite, nullptr), c.usable) << c.name << " without a flag";
    }
}

TEST(FallbackHandle, ZeroFilledTaggedAndKeepsItsData)
{
    Handle handle = EmuNewHandle(10);
    ASSERT_NE(handle, nullptr);
    // A fallback handle points at a small master record that holds the tag and the address of the
    // data. The caller's bytes are reached through that address and not through the handle itself.
    const auto* master = static_cast<const EmuHandleMaster*>(handle);
    EXPECT_EQ(std::memcmp(master->tag, "OTOF", 4), 0);

    // With no suite given, the Hdl routines take the fallback path, so they work on a handle made
    // by EmuNewHandle.
    auto* data = static_cast<uint8_t*>(HdlLock(nullptr, handle, true));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data, master->data);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 10), std::vector<uint8_t>(10, 0));
    std::memcpy(data, "0123456789", 10);
    HdlUnlock(nullptr, handle);

    // moveHigh has no effect: the block never moves.
    auto* again = static_cast<uint8_t*>(HdlLock(nullptr, handle, false));
    EXPECT_EQ(again, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 10), "0123456789");
    HdlUnlock(nullptr, handle);
    HdlDispose(nullptr, handle);

    // A block of no bytes still has an address; a null handle is left alone.
    Handle empty = EmuNewHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(static_cast<EmuHandleMaster*>(empty)->data, nullptr);
    EmuDisposeHandle(empty);
    EmuDisposeHandle(nullptr);
}

// The suite is tested again in each operation, so all four must reach the same answer. Otherwise a
// handle made by the fallback would be passed to a host procedure that knows nothing of it.
TEST(FallbackHandle, AnUnusableSuiteIsNeverCalled)
{
    // Each way of being unusable: another version, too few procedures, a missing procedure.
    const struct {
        const char* name;
        void (*spoil)(HandleProcs&);
    } kUnusable[] = {
        {"version 2", [](HandleProcs& p) { p.handleProcsVersion = 2; }},
        {"7 procedures", [](HandleProcs& p) { p.numHandleProcs = 7; }},
        {"no setSize procedure", [](HandleProcs& p) { p.setSizeProc = nullptr; }},
    };
    for (const auto& unusable : kUnusable) {
        HandleProcs procs = CompleteHandleProcs();
        // One property is spoiled and the rest stays complete, so the refusal can only come from
        // that property. CompleteHandleProcs has just cleared the counts, and the sum below is for
        // this round alone.
        unusable.spoil(procs);
        Handle handle = HdlNew(&procs, 10);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(std::memcmp(static_cast<EmuHandleMaster*>(handle)->tag, "OTOF", 4), 0);
        void* data = HdlLock(&procs, handle, true);
        EXPECT_EQ(data, static_cast<EmuHandleMaster*>(handle)->data);
        HdlUnlock(&procs, handle);
        HdlDispose(&procs, handle);
        EXPECT_EQ(gHandleCalls.news + gHandleCalls.locks + gHandleCalls.unlocks + gHandleCalls.disposes, 0)
            << unusable.name;
    }
}

TEST(HostHandle, AUsableSuiteIsCalledForEveryOperation)
{
    HandleProcs procs = CompleteHandleProcs();
    Handle handle = HdlNew(&procs, 10);
    EXPECT_EQ(handle, static_cast<Handle>(gHandleBlock));
    EXPECT_EQ(HdlLock(&procs, handle, true), static_cast<void*>(gHandleBlock));
    EXPECT_EQ(gHandleCalls.lastMoveHigh, 1);
    // A second lock without an unlock in between also reaches the host: the wrapper keeps no lock
    // state. It passes true on as 1 and false as 0.
    HdlLock(&procs, handle, false);
    EXPECT_EQ(gHandleCalls.lastMoveHigh, 0);
    HdlUnlock(&procs, handle);
    HdlDispose(&procs, handle);
    EXPECT_EQ(gHandleCalls.news, 1);
    EXPECT_EQ(gHandleCalls.locks, 2);
    EXPECT_EQ(gHandleCalls.unlocks, 1);
    EXPECT_EQ(gHandleCalls.disposes, 1);
}

TEST(HostHandle, AMissingLockOrUnlockProcedureIsNotCalled)
{
    HandleProcs procs = CompleteHandleProcs();
    procs.lockProc = nullptr;
    procs.unlockProc = nullptr;
    // This is the gap that the wrappers have to cover: the suite passes the test without these two
    // procedures. HdlLock then answers null, which its caller must check, and HdlUnlock returns
    // without a call.
    ASSERT_TRUE(HandleSuiteUsable(&procs));
    Handle handle = HdlNew(&procs, 10);
    EXPECT_EQ(HdlLock(&procs, handle, true), nullptr);
    HdlUnlock(&procs, handle);
    EXPECT_EQ(gHandleCalls.news, 1);
}

TEST(HostHandle, AHostWithoutLockProcedureGetsMemFullNotACrash)
{
    auto session = test::MakeSession();
    session->setup.handleProcMissing.lock = true;
    // The slot is still 0 after the first failure, so the second call starts afresh and asks for
    // another handle. That is why two are made and two disposed below.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(session->call(formatSelectorReadPrepare), memFullErr);
        EXPECT_EQ(session->dataSlot(), 0);
    }
    // Each handle that could not be locked was given back at once.
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 2);
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 2);
    EXPECT_EQ(session->liveHandles(), 0u);
}

TEST(HostHandle, AHostWithoutUnlockProcedureStillWorks)
{
    auto session = test::MakeSession();
    session->setup.handleProcMissing.unlock = true;
    // An odd limit shows the rounding: 999 / 2 gives 499 in whole numbers. The single newHandle
    // further down shows that the second call reused the record of the first.
    session->setup.maxData = 999;
    EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr);
    EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr);
    EXPECT_EQ(session->format().maxData, 499);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 0);
    EXPECT_TRUE(session->record.violations.empty());
}

TEST(HostHandle, ARecordUnderAVersionTwoSuiteComesFromTheFallback)
{
    auto session = test::MakeSession();
    session->setup.handleProcsVersion = 2;
    EXPECT_EQ(session->call(formatSelectorReadPrepare), noErr);
    EXPECT_EQ(session->call(formatSelectorReadFinish), noErr);
    ASSERT_NE(session->dataSlot(), 0);
    // The slot holds the handle as an integer. Cast back, it leads to the fallback's master
    // record, and the tag there proves who made it.
    EXPECT_EQ(std::memcmp(reinterpret_cast<EmuHandleMaster*>(session->dataSlot())->tag, "OTOF", 4), 0);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 0);
    EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 0);
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 0);
    session->releaseModuleRecord();
}

// The plane row is columns times depth in bits, rounded up to whole bytes, and the buffer row is
// that times planes. For 3 columns, depth 16 and 3 planes: 48 bits are 6 bytes, and 6 * 3 = 18.
// Ten columns at depth 1 need 2 bytes.
struct RowSizeCase {
    int16_t columns, depth, planes;
    int32_t planeRowBytes, bufferRowBytes;
};

TEST(RowBuffer, RowSizesFromColumnsDepthAndPlanes)
{
    const RowSizeCase cases[] = {
        {3, 16, 3, 6, 18},
        {5, 8, 1, 5, 5},
        {10, 1, 1, 2, 2},
        {1, 1, 1, 1, 1},
        {8, 1, 1, 1, 1},
        {9, 1, 1, 2, 2},
        {7, 8, 4, 7, 28},
        // 32767 × 16 does not fit 16 bits: the product must be formed in 32.
        {32767, 16, 4, 65534, 262136},
        {32767, 8, 3, 32767, 98301},
    };
    for (const RowSizeCase& c : cases) {
        RowBufferFixture fixture(c.columns, c.depth, c.planes);
        EXPECT_EQ(PlaneRowBytes(&fixture.globals), c.planeRowBytes) << c.columns << "x" << c.depth;
        ASSERT_TRUE(AllocateRowBuffer(&fixture.globals));
        EXPECT_EQ(fixture.globals.bufferRowBytes, c.bufferRowBytes) << c.columns << "x" << c.depth;
        // The size asked of the host must equal the size kept in the globals. For the widest case,
        // 32767 * 16 / 8 = 65534 and 65534 * 4 = 262136, so both must be carried in 32 bits.
        EXPECT_EQ(gBufferCalls.lastSize, c.bufferRowBytes);
        FreeRowBuffer(&fixture.globals);
    }
}

TEST(RowBuffer, AllocatedAndLockedWithoutMovingHigh)
{
    RowBufferFixture fixture(4, 8, 3);
    ASSERT_TRUE(AllocateRowBuffer(&fixture.globals));
    EXPECT_EQ(fixture.word, noErr);
    EXPECT_EQ(fixture.globals.bufferId, kGivenBuffer);
    EXPECT_EQ(fixture.globals.rowData, static_cast<void*>(gBufferBlock));
    EXPECT_EQ(fixture.globals.bufferRowBytes, 12);
    EXPECT_EQ(gBufferCalls.allocates, 1);
    EXPECT_EQ(gBufferCalls.locks, 1);
    // The counter starts at 0xFF, so a 0 here proves that the lock ran and was told not to move
    // the block.
    EXPECT_EQ(gBufferCalls.lastMoveHigh, 0);
}

TEST(RowBuffer, NoHostCallWhenTheWordAlreadyHoldsACode)
{
    for (ResultCode earlier : {ResultCode{userCanceledErr}, ResultCode{eofErr}, ResultCode{kReadFailed}}) {
        RowBufferFixture fixture(4, 8, 3);
        fixture.word = earlier;
        // Values that the routine would not produce itself: a row here is 4 * 3 = 12 bytes, and
        // the suite hands out 42. If they are unchanged afterwards, the early return came before
        // any field was written.
        fixture.globals.bufferId = 9;
        fixture.globals.bufferRowBytes = 77;
        fixture.globals.rowData = gHandleBlock;
        EXPECT_FALSE(AllocateRowBuffer(&fixture.globals));
        EXPECT_EQ(fixture.word, earlier);
        EXPECT_EQ(gBufferCalls.allocates + gBufferCalls.locks, 0);
        EXPECT_EQ(fixture.globals.bufferId, 9);
        EXPECT_EQ(fixture.globals.bufferRowBytes, 77);
        EXPECT_EQ(fixture.globals.rowData, static_cast<void*>(gHandleBlock));
    }
}

TEST(RowBuffer, AFailedAllocationPassesTheHostCodeOn)
{
    for (ResultCode answer : {ResultCode{memFullErr}, ResultCode{-50}, ResultCode{userCanceledErr}}) {
        RowBufferFixture fixture(4, 8, 3);
        // Set after the fixture, whose constructor resets the answer to noErr.
        gBufferCalls.allocateAnswer = answer;
        fixture.globals.bufferId = 9;
        fixture.globals.rowData = gHandleBlock;
        EXPECT_FALSE(AllocateRowBuffer(&fixture.globals));
        EXPECT_EQ(fixture.word, answer);
        // The old id of 9 must not survive a failed allocation. If it did, the FreeRowBuffer below
        // would free a buffer that this pass never received.
        EXPECT_EQ(fixture.globals.bufferId, 0);
        EXPECT_EQ(fixture.globals.rowData, static_cast<void*>(gHandleBlock));  // left as it was
        EXPECT_EQ(gBufferCalls.locks, 0);
        // Nothing to free afterwards.
        FreeRowBuffer(&fixture.globals);
        EXPECT_EQ(gBufferCalls.frees, 0);
    }
}

TEST(RowBuffer, AnUnusableSuiteGivesMemFull)
{
    RowBufferFixture fixture(4, 8, 3);
    fixture.procs.bufferProcsVersion = 3;
    EXPECT_FALSE(AllocateRowBuffer(&fixture.globals));
    EXPECT_EQ(fixture.word, memFullErr);
    EXPECT_EQ(fixture.globals.bufferId, 0);
    EXPECT_EQ(gBufferCalls.allocates, 0);

    // Building a second fixture clears the counts, so the check that nothing was allocated has to
    // stand before this line.
    RowBufferFixture absent(4, 8, 3);
    absent.format.bufferProcs = nullptr;
    EXPECT_FALSE(AllocateRowBuffer(&absent.globals));
    EXPECT_EQ(absent.word, memFullErr);
    BufferID id = 5;
    // Without a suite the call fails with memFullErr and still clears the id, here from 5 to 0.
    // The caller is left with nothing that it could later try to free.
    EXPECT_EQ(BufAllocate(nullptr, 10, &id), memFullErr);
    EXPECT_EQ(id, 0);
    // Lock and free accept a missing suite too, so a clean-up path may call them without testing
    // for one first.
    EXPECT_EQ(BufLock(nullptr, 5, false), nullptr);
    BufFree(nullptr, 5);
}

TEST(RowBuffer, FreedOnceThoughFreedTwiceAndNotUnlockedFirst)
{
    RowBufferFixture fixture(4, 16, 1);
    ASSERT_TRUE(AllocateRowBuffer(&fixture.globals));
    FreeRowBuffer(&fixture.globals);
    // The first call set bufferId to 0, and the second finds nothing left to free. Error paths and
    // the normal end may therefore both call this routine.
    FreeRowBuffer(&fixture.globals);
    EXPECT_EQ(gBufferCalls.frees, 1);
    EXPECT_EQ(gBufferCalls.lastFreed, kGivenBuffer);
    // The buffer is freed while still locked: the module leaves out the unlock, and the host sees
    // the free alone.
    EXPECT_EQ(gBufferCalls.unlocks, 0);
    EXPECT_EQ(fixture.globals.bufferId, 0);
    EXPECT_EQ(fixture.globals.rowData, nullptr);
    // One row is 4 * 16 / 8 = 8 bytes for the single plane. Freeing clears the id and the pointer
    // but not this size, so it does not tell whether a buffer is held.
    EXPECT_EQ(fixture.globals.bufferRowBytes, 8);  // kept
    EXPECT_EQ(fixture.word, noErr);
}

// The same rule seen from the host, a save whose row buffer cannot be had: WriteFaultsTest.cpp.
