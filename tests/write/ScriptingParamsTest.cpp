// The scripting parameter recorded at the end of each save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pngwrite/PngWrite.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

constexpr DescriptorKeyID kBarKey = 0x62617246;  // "barF"
constexpr uint32_t kBooleanType = LUMARINE_FOURCC('b', 'o', 'o', 'l');

// A session with a 3 by 3 RGB document and an empty file in memory, ready for a whole save or for
// a single WriteFinish call.
std::unique_ptr<host::HostSession> SessionWithSmallDocument()
{
    auto session = test::MakeSession();
    session->setDocument(test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 3, 3)));
    session->useMemoryFile({});
    return session;
}

// Adds up the open, put and close calls on the write descriptor; the sum is zero only if none of
// the three was made.
int64_t DescriptorCalls(const host::HostSession& session)
{
    return session.record.count(host::HostCall::openWriteDescriptor) + session.record.count(host::HostCall::putDescriptorItem) +
           session.record.count(host::HostCall::closeWriteDescriptor);
}

TEST(WriteFinish, RecordsBarAsTrueInANewDescriptor)
{
    auto session = SessionWithSmallDocument();
    // Starts at a value other than the expected one, so plugInDialogOptional at the end must come
    // from the module.
    session->descriptorParameters().recordInfo = plugInDialogNone;
    ASSERT_EQ(session->runSave(), noErr);
    // Asserted rather than expected, since the lines below index the first element.
    ASSERT_EQ(session->record.puts.size(), 1u);
    EXPECT_EQ(session->record.puts[0].key, kBarKey);
    EXPECT_EQ(session->record.puts[0].type, kBooleanType);
    EXPECT_EQ(session->record.puts[0].value, 1);
    const PIDescriptorHandle descriptor = session->descriptorParameters().descriptor;
    ASSERT_NE(descriptor, nullptr);
    // The host keeps what was put in the handle it gave: key, type, value.
    const std::vector<uint8_t> bytes = session->handleBytes(descriptor);
    ASSERT_EQ(bytes.size(), 16u);
    DescriptorKeyID key = 0;
    // Copied out because the byte buffer promises no alignment for a four-byte key; the key is
    // compared in the machine's own byte order.
    std::memcpy(&key, bytes.data(), 4);
    EXPECT_EQ(key, kBarKey);
    EXPECT_EQ(session->descriptorParameters().recordInfo, plugInDialogOptional);
    // No descriptor was passed in, so there was nothing to dispose of.
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 0);
}

TEST(WriteFinish, DescriptorPassedInIsDisposedOfAndReplaced)
{
    // The old handle must go in both cases, even when the close then gives nothing to put in its
    // place.
    for (bool closeGivesNull : {false, true}) {
        SCOPED_TRACE(closeGivesNull ? "close gives no handle" : "close gives a handle");
        auto session = SessionWithSmallDocument();
        session->setup.closeWriteDescriptorGivesNull = closeGivesNull;
        const PIDescriptorHandle passedIn = session->newHandle(16);
        session->descriptorParameters().descriptor = passedIn;
        session->descriptorParameters().recordInfo = plugInDialogRequired;
        // Only the passed-in handle lives at this point. WriteFinish takes it away and adds the
        // module's record, and a successful close adds the new descriptor: 1 - 1 + 1 = 1 without a
        // new one, 2 with it.
        EXPECT_EQ(session->liveHandles(), 1u);
        EXPECT_EQ(session->call(formatSelectorWriteFinish), noErr);
        EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 1);
        EXPECT_TRUE(session->record.violations.empty());
        EXPECT_EQ(session->descriptorParameters().recordInfo, plugInDialogOptional);
        // The host may give the new descriptor the old one's address; what it holds tells them apart.
        if (closeGivesNull) {
            EXPECT_EQ(session->descriptorParameters().descriptor, nullptr);
            EXPECT_EQ(session->liveHandles(), 1u);  // the module's record alone
        } else {
            // Asserted, because the handle's bytes are read next.
            ASSERT_NE(session->descriptorParameters().descriptor, nullptr);
            EXPECT_EQ(session->liveHandles(), 2u);  // the module's record and the new descriptor
            const std::vector<uint8_t> bytes = session->handleBytes(session->descriptorParameters().descriptor);
            ASSERT_EQ(bytes.size(), 16u);
            DescriptorKeyID key = 0;
            std::memcpy(&key, bytes.data(), 4);
            EXPECT_EQ(key, kBarKey);
        }
    }
}

// Without a usable handle suite the module could only dispose of its own fallback handles; the
// host's handle is let go of, not freed as if it were one.
TEST(WriteFinish, HostHandleIsNotDisposedOfThroughTheFallback)
{
    // Each entry spoils one thing the module needs from the suite, and each alone must be enough
    // to keep it from disposing through the host.
    const test::SetupCase kUnusableHandleSuites[] = {
        {"no handle suite", [](host::HostSetup& s) { s.offerHandleProcs = false; }},
        {"handle suite version 2", [](host::HostSetup& s) { s.handleProcsVersion = 2; }},
        {"no dispose procedure", [](host::HostSetup& s) { s.handleProcMissing.dispose = true; }},
    };
    for (const auto& suite : kUnusableHandleSuites) {
        SCOPED_TRACE(suite.name);
        auto session = SessionWithSmallDocument();
        // Made before the case alters the setup, so the passed-in handle is the same kind in every
        // case.
        PIDescriptorHandle passedIn = session->newHandle(16);
        suite.apply(session->setup);
        session->descriptorParameters().descriptor = passedIn;
        EXPECT_EQ(session->call(formatSelectorWriteFinish), noErr);
        EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 0);
        const PIDescriptorHandle now = session->descriptorParameters().descriptor;
        ASSERT_NE(now, nullptr);
        // Comparing addresses is enough here: the old handle still lives, so the new descriptor
        // cannot have been given its address.
        EXPECT_NE(now, passedIn);
        // A missing handle suite does not stop the recording; the value is still put and the
        // descriptor field still replaced.
        EXPECT_EQ(session->record.puts.size(), 1u);
        EXPECT_EQ(session->descriptorParameters().recordInfo, plugInDialogOptional);
        // The host's handle is untouched and still the host's.
        EXPECT_EQ(session->handleBytes(passedIn), std::vector<uint8_t>(16, 0));
        session->releaseModuleRecord();
    }
}

TEST(WriteFinish, UnusableDescriptorSuitesCallNothing)
{
    // Each defect alone must stop the recording. The read suite counts too, although only write
    // calls would follow, and a suite that reports 15 write procedures is refused even with its
    // procedures in place.
    const test::SetupCase kUnusableDescriptorSuites[] = {
        {"no descriptor parameters", [](host::HostSetup& s) { s.offerDescriptorParameters = false; }},
        {"descriptor parameters version 1", [](host::HostSetup& s) { s.descriptorParametersVersion = 1; }},
        {"no write descriptor suite", [](host::HostSetup& s) { s.offerWriteDescriptorProcs = false; }},
        {"no read descriptor suite", [](host::HostSetup& s) { s.offerReadDescriptorProcs = false; }},
        {"no putBoolean procedure", [](host::HostSetup& s) { s.writeDescriptorProcMissing.putBoolean = true; }},
        {"15 write procedures", [](host::HostSetup& s) { s.numWriteDescriptorProcs = 15; }},
    };
    for (const auto& suite : kUnusableDescriptorSuites) {
        SCOPED_TRACE(suite.name);
        auto session = SessionWithSmallDocument();
        suite.apply(session->setup);
        // Only the address is used, as a descriptor that must come through unchanged.
        int oldDescriptor = 0;
        session->descriptorParameters().descriptor = &oldDescriptor;
        session->descriptorParameters().recordInfo = plugInDialogNone;
        EXPECT_EQ(session->call(formatSelectorWriteFinish), noErr);
        // Not even the open may be tried, unlike the case below where the suites are usable but
        // the open gives no token.
        EXPECT_EQ(DescriptorCalls(*session), 0);
        EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 0);
        EXPECT_EQ(session->descriptorParameters().descriptor, &oldDescriptor);
        EXPECT_EQ(session->descriptorParameters().recordInfo, plugInDialogNone);
        // The user is not told: the save ends with noErr and without a box, merely unrecorded.
        EXPECT_TRUE(session->record.boxes.empty());
        // The session is destroyed after `oldDescriptor`, so the pointer to the local is taken out
        // before the scope ends.
        session->descriptorParameters().descriptor = nullptr;
    }
}

// Without a token there is nothing to put into or to close, so the caller's descriptor has to
// survive: disposing of it before the open was known to work would lose the old recording with no
// new one to replace it.
TEST(WriteFinish, OpenGivingNoTokenRecordsNothing)
{
    auto session = SessionWithSmallDocument();
    session->setup.openWriteDescriptorGivesNull = true;
    int oldDescriptor = 0;
    session->descriptorParameters().descriptor = &oldDescriptor;
    // Differs from plugInDialogOptional, so a change made in spite of the failed open would show.
    session->descriptorParameters().recordInfo = plugInDialogRequired;
    EXPECT_EQ(session->call(formatSelectorWriteFinish), noErr);
    EXPECT_EQ(session->record.count(host::HostCall::openWriteDescriptor), 1);
    EXPECT_TRUE(session->record.puts.empty());
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 0);
    EXPECT_EQ(session->descriptorParameters().descriptor, &oldDescriptor);
    EXPECT_EQ(session->descriptorParameters().recordInfo, plugInDialogRequired);
    session->descriptorParameters().descriptor = nullptr;
}

TEST(WriteFinish, TwoSavesRecordTrueTwice)
{
    auto session = SessionWithSmallDocument();
    ASSERT_EQ(session->runSave(), noErr);
    // The host hands the recorded descriptor back in for the second save, as a replay would.
    session->useMemoryFile({});
    ASSERT_EQ(session->runSave(), noErr);
    ASSERT_EQ(session->record.puts.size(), 2u);
    for (const auto& put : session->record.puts) {
        EXPECT_EQ(put.key, kBarKey);
        EXPECT_EQ(put.value, 1);
    }
    // The first save finds no descriptor and disposes of nothing; the second disposes of the one
    // the first recorded, which makes one in all.
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 1);
    EXPECT_TRUE(session->record.violations.empty());
}

TEST(WriteFinish, RecordedAfterAFailedWrite)
{
    auto session = SessionWithSmallDocument();
    // Byte 10 lies just past the eight-byte PNG signature, so the write fails almost at once. The
    // save must return the write error and still reach the recording step.
    session->setup.failFileAtByte = 10;
    EXPECT_EQ(session->runSave(), writErr);
    ASSERT_EQ(session->record.puts.size(), 1u);
    EXPECT_EQ(session->record.puts[0].value, 1);
}

// The order of the steps, seen by a host of plain procedures.
std::vector<std::string> gEvents;
// The token and the new descriptor are known by their addresses alone; their values are not used.
int gToken = 0;
int gNewDescriptor = 0;
// The new, size and resize procedures only fill the suite and leave no event, so one of them being
// called would not disturb the order checked below.
Handle HOSTCALL RecordingNew(int32_t) { return nullptr; }
void HOSTCALL RecordingDispose(Handle) { gEvents.push_back("dispose"); }
int32_t HOSTCALL RecordingGetSize(Handle) { return 0; }
ResultCode HOSTCALL RecordingSetSize(Handle, int32_t) { return noErr; }
ResultCode HOSTCALL RecordingClose(PIWriteDescriptor token, PIDescriptorHandle* descriptor)
{
    // Shows that the close received the token that was opened, and not one already cleared.
    gEvents.push_back(token == &gToken ? "close" : "close of another token");
    *descriptor = &gNewDescriptor;
    return -1;  // a failure the module does not examine
}

TEST(CloseWriteDescriptor, OldHandleGoesBeforeTheCloseAndTheTokenIsCleared)
{
    // The list is global and would otherwise keep events from an earlier run of the test in the
    // same process.
    gEvents.clear();
    // Version, count and procedures are all filled in, since a suite the module finds unusable
    // would not be asked to dispose and the first event would be missing.
    HandleProcs handles{};
    handles.handleProcsVersion = kCurrentHandleProcsVersion;
    handles.numHandleProcs = kCurrentHandleProcsCount;
    handles.newProc = RecordingNew;
    handles.disposeProc = RecordingDispose;
    handles.getSizeProc = RecordingGetSize;
    handles.setSizeProc = RecordingSetSize;
    WriteDescriptorProcs write{};
    // The other write procedures stay null, so the function under test can call nothing but the
    // close.
    write.closeWriteDescriptorProc = RecordingClose;
    PIDescriptorParameters parameters{};
    parameters.writeDescriptorProcs = &write;
    int old = 0;
    parameters.descriptor = &old;
    parameters.recordInfo = plugInDialogNone;
    PIWriteDescriptor token = &gToken;

    EXPECT_EQ(CloseWriteDescriptor(&parameters, &handles, &token), noErr);
    // The old handle has to go first: after the close the same field holds the new descriptor, and
    // a later dispose could free that one instead.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"dispose", "close"}));
    EXPECT_EQ(parameters.descriptor, &gNewDescriptor);
    EXPECT_EQ(parameters.recordInfo, plugInDialogOptional);
    // The caller's token is cleared as well, so that it cannot be used after the close.
    EXPECT_EQ(token, nullptr);
}

}  // namespace
