// The entry point, the persistent record and the result word, seen from the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hostservices/Handles.h"
#include "module/Handlers.h"
#include "module/ObtainGlobals.h"
#include "pluginstate/PluginGlobals.h"
#include "protocol/EntryPoint.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// The record as it stands in the host's handle between calls.
PluginGlobals RecordIn(host::HostSession& session)
{
    PluginGlobals globals;
    // Zeroed first, so that a handle of the wrong size gives the caller's checks defined zeros to
    // fail on. The size check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::memset(&globals, 0, sizeof globals);
    const std::vector<uint8_t> bytes = session.handleBytes(reinterpret_cast<void*>(session.dataSlot()));
    EXPECT_EQ(bytes.size(), sizeof(PluginGlobals));
    if (bytes.size() == sizeof(PluginGlobals)) std::memcpy(&globals, bytes.data(), sizeof globals);
    return globals;
}

// The state InitNewGlobals leaves behind. initialized and barOption are the two fields expected to
// be 1, so a block that was only zeroed fails here. format and resultPtr are not compared, because
// they belong to the current call and not to the fresh record.
void ExpectFreshRecord(const PluginGlobals& globals)
{
    EXPECT_EQ(globals.initialized, 1);
    EXPECT_EQ(globals.bufferId, 0);
    EXPECT_EQ(globals.rowData, nullptr);
    EXPECT_EQ(globals.bufferRowBytes, 0);
    EXPECT_EQ(globals.fooOption, 0);
    EXPECT_EQ(globals.barOption, 1);
    EXPECT_EQ(globals.reservedText.length, 0);
    EXPECT_EQ(globals.reservedText.characters[0], 0);
}

// Locks and unlocks of the record balance, and the host saw no protocol fault.
void ExpectRecordUnlocked(const host::HostSession& session)
{
    EXPECT_EQ(session.record.count(host::HostCall::lockHandle), session.record.count(host::HostCall::unlockHandle));
    // gtest evaluates the streamed text only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(session.record.violations.empty()) << session.record.violations.front();
}

}  // namespace

// word is the result word before the call, code the argument, answer the return value. wordAfter
// differs from word only where word starts as noErr and code is an error.
struct StoreIfErrorCase {
    ResultCode word;
    ResultCode code;
    bool answer;
    ResultCode wordAfter;
};

// The answer speaks of the new code alone, not of the word: with memFullErr already stored,
// passing noErr still answers true. A caller must not read true as "no error so far in this call".
TEST(ResultWord, StoreIfErrorKeepsTheFirstCode)
{
    const StoreIfErrorCase cases[] = {
        {userCanceledErr, eofErr, false, userCanceledErr},  // an earlier code stays
        {memFullErr, noErr, true, memFullErr},               // noErr answers true and writes nothing
        {noErr, eofErr, false, eofErr},
        {noErr, noErr, true, noErr},
        {noErr, formatCannotRead, false, formatCannotRead},
        {kReadFailed, readErr, false, kReadFailed},
    };
    for (const StoreIfErrorCase& c : cases) {
        ResultCode word = c.word;
        EXPECT_EQ(StoreIfError(&word, c.code), c.answer) << c.word << " " << c.code;
        EXPECT_EQ(word, c.wordAfter) << c.word << " " << c.code;
    }
}

// condition is both the argument and the expected return value, so the table needs no separate
// answer column.
struct StoreCancelCase {
    ResultCode word;
    bool condition;
    ResultCode wordAfter;
};

// Only a false condition on a clean word writes userCanceledErr. A true condition never clears an
// earlier error, and a false one never replaces it: memFullErr stays memFullErr either way.
TEST(ResultWord, StoreCancelIfFalseAnswersTheCondition)
{
    const StoreCancelCase cases[] = {
        {memFullErr, true, memFullErr},
        {noErr, true, noErr},
        {noErr, false, userCanceledErr},
        {memFullErr, false, memFullErr},
        {userCanceledErr, false, userCanceledErr},
    };
    for (const StoreCancelCase& c : cases) {
        ResultCode word = c.word;
        EXPECT_EQ(StoreCancelIfFalse(&word, c.condition), c.condition) << c.word << " " << c.condition;
        EXPECT_EQ(word, c.wordAfter) << c.word << " " << c.condition;
    }
}

TEST(Record, InitNewGlobalsSetsEveryFieldWhateverWasThere)
{
    PluginGlobals globals;
    // A non-zero pattern in every byte makes a field that InitNewGlobals forgets show up. A zero
    // fill would hide it, since most expected values are zero.
    std::memset(&globals, 0xA5, sizeof globals);
    ResultCode word = 7;
    FormatRecord format{};
    // Set after the fill, because these two pointers have to come through the initialisation
    // unchanged.
    globals.resultPtr = &word;
    globals.format = &format;
    InitNewGlobals(&globals);
    ExpectFreshRecord(globals);
    // The call's pointers are ObtainGlobals' business, and the result word is not touched.
    EXPECT_EQ(globals.resultPtr, &word);
    EXPECT_EQ(globals.format, &format);
    EXPECT_EQ(word, 7);
}

// About is answered without a record: no handle is made or locked, and the result word is not even
// reset to noErr. The record therefore has to be created by whichever other selector comes first,
// here ReadPrepare.
TEST(Record, AboutFirstCreatesNothingThenTheNextCallCreatesTheRecord)
{
    auto session = test::MakeSession();
    EXPECT_EQ(session->callAbout(), 1);  // the host's word, left as the host put it
    EXPECT_EQ(session->dataSlot(), 0);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 0);
    EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 0);

    // A non-zero offer, so that the 0 expected after ReadPrepare can only come from the handler.
    session->setup.maxData = 4096;
    EXPECT_EQ(session->call(formatSelectorReadPrepare), noErr);
    ASSERT_NE(session->dataSlot(), 0);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
    EXPECT_EQ(session->format().maxData, 0);
    const PluginGlobals globals = RecordIn(*session);
    ExpectFreshRecord(globals);
    // The record holds the address of the host's own parameter block, not a copy of it.
    EXPECT_EQ(globals.format, &session->format());
    ExpectRecordUnlocked(*session);
}

// The record is obtained before the selector is judged, so even an unknown one creates, locks and
// unlocks it. The error goes back through the result word alone, with no message box.
TEST(Record, UnknownSelectorsCreateTheRecordAndAnswerBadParameters)
{
    for (int16_t selector : {int16_t{18}, int16_t{-1}, int16_t{-32768}, int16_t{100}}) {
        // A new session for each selector, so that the counts of 1 below belong to that selector's
        // single call.
        auto session = test::MakeSession();
        EXPECT_EQ(session->call(selector), formatBadParameters) << selector;
        ASSERT_NE(session->dataSlot(), 0) << selector;
        EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
        EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 1);
        ExpectRecordUnlocked(*session);
        ExpectFreshRecord(RecordIn(*session));
        EXPECT_TRUE(session->record.boxes.empty());
    }
}

TEST(Record, KeptAcrossCallsAndInitialisedOnce)
{
    auto session = test::MakeSession();
    ASSERT_EQ(session->call(formatSelectorReadFinish), noErr);
    const intptr_t slot = session->dataSlot();
    ASSERT_NE(slot, 0);

    // Mark the record between calls, as nothing in the module would: a second initialisation
    // would clear the mark.
    auto* globals = static_cast<PluginGlobals*>(session->lockHandle(reinterpret_cast<void*>(slot)));
    ASSERT_NE(globals, nullptr);
    globals->reservedText.length = 3;
    std::memcpy(globals->reservedText.characters, "abc", 3);
    // The opposite of the fresh value 1, so a second initialisation would show here as well as in
    // the text.
    globals->barOption = 0;
    // Gives back the test's own lock before the module is called again, which also keeps the
    // balance checked at the end.
    session->unlockHandle(reinterpret_cast<void*>(slot));

    // The unknown selector 18 is among them on purpose: a call that ends in an error must keep the
    // record too. The results are not checked here, only the slot and the contents.
    for (int16_t selector : {int16_t{formatSelectorOptionsContinue}, int16_t{formatSelectorEstimateFinish}, int16_t{18},
                             int16_t{formatSelectorWriteContinue}}) {
        session->call(selector);
        EXPECT_EQ(session->dataSlot(), slot);
    }
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
    const PluginGlobals after = RecordIn(*session);
    EXPECT_EQ(after.reservedText.length, 3);
    EXPECT_EQ(std::memcmp(after.reservedText.characters, "abc", 3), 0);
    EXPECT_EQ(after.barOption, 0);
    ExpectRecordUnlocked(*session);
}

// The record outlives a call but the pointers in it do not: format and resultPtr must be renewed
// on each entry, or a later call would write into a block or word the host has moved away from.
TEST(Record, EachCallSeesItsOwnParameterBlockAndResultWord)
{
    // Two parameter blocks and two result words, as a host that moves them between calls. The
    // fallback handles keep the record (no handle suite).
    FormatRecord first{};
    FormatRecord second{};
    first.maxData = 100;
    second.maxData = 999;
    // The only thing the calls share. It starts at 0, which means no record yet, and the first
    // call fills it.
    intptr_t slot = 0;
    // 55 and 66 are neither noErr nor a code expected here, so the checks can tell a word that was
    // written from one left alone. A successful call has to replace them with noErr.
    ResultCode firstWord = 55;
    ResultCode secondWord = 66;

    PluginMain(formatSelectorWritePrepare, &first, &slot, &firstWord);
    ASSERT_NE(slot, 0);
    EXPECT_EQ(firstWord, noErr);
    EXPECT_EQ(first.maxData, 50);

    // Put back after the first call wrote noErr, so that a later write through the old pointer
    // would be noticed.
    firstWord = 55;
    PluginMain(formatSelectorWritePrepare, &second, &slot, &secondWord);
    EXPECT_EQ(secondWord, noErr);
    EXPECT_EQ(second.maxData, 499);
    EXPECT_EQ(first.maxData, 50);
    EXPECT_EQ(firstWord, 55);

    secondWord = 66;
    PluginMain(int16_t{18}, &second, &slot, &secondWord);
    EXPECT_EQ(secondWord, formatBadParameters);
    EXPECT_EQ(firstWord, 55);

    // No handle suite was offered, so the handle is a fallback one and is locked with a null suite
    // pointer.
    const auto* globals = static_cast<const PluginGlobals*>(HdlLock(nullptr, reinterpret_cast<Handle>(slot), true));
    ASSERT_NE(globals, nullptr);
    // Both pointers name the last call's arguments, while initialized shows that it is still the
    // same record.
    EXPECT_EQ(globals->format, &second);
    EXPECT_EQ(globals->resultPtr, &secondWord);
    EXPECT_EQ(globals->initialized, 1);
    // No host session owns this handle, so the test has to dispose of it.
    EmuDisposeHandle(reinterpret_cast<Handle>(slot));
}

TEST(Record, WithoutAHandleSuiteTheRecordLivesInAFallbackHandle)
{
    auto session = test::MakeSession();
    session->setup.offerHandleProcs = false;
    EXPECT_EQ(session->call(formatSelectorReadPrepare), noErr);
    ASSERT_NE(session->dataSlot(), 0);
    // With the fallback the slot holds the address of a master block, which carries a tag and a
    // pointer to the record. That lets the test read the record without locking it.
    const auto* master = reinterpret_cast<const EmuHandleMaster*>(session->dataSlot());
    EXPECT_EQ(std::memcmp(master->tag, "OTOF", 4), 0);
    ExpectFreshRecord(*static_cast<const PluginGlobals*>(master->data));
    EXPECT_EQ(session->call(formatSelectorReadFinish), noErr);
    EXPECT_EQ(session->dataSlot(), reinterpret_cast<intptr_t>(master));
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 0);
    EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 0);
    // The host never handed out a handle for this record, so the test asks for its release
    // explicitly.
    session->releaseModuleRecord();
}

// A record that cannot be created is not remembered as a failure: the slot stays 0 and every later
// call tries again, so the module recovers as soon as the host has memory.
TEST(Record, FailedCreationAnswersMemFullOnEveryCallAndLeavesTheSlotEmpty)
{
    auto session = test::MakeSession();
    session->setup.maxData = 999;
    int64_t attempts = 0;
    for (int16_t selector = -1; selector <= 18; ++selector) {
        // About makes no record, so it would neither fail nor add to the attempts.
        if (selector == formatSelectorAbout) continue;
        // Every creation fails, not just the first one.
        session->setup.failHandleNew.index = session->record.count(host::HostCall::newHandle);
        EXPECT_EQ(session->call(selector), memFullErr) << selector;
        EXPECT_EQ(session->dataSlot(), 0) << selector;
        EXPECT_EQ(session->record.count(host::HostCall::newHandle), ++attempts) << "each call tries again";
    }
    // No handler ran: WritePrepare would have halved the offer.
    EXPECT_EQ(session->format().maxData, 999);
    EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 0);
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 0);
    EXPECT_TRUE(session->record.boxes.empty());

    // Once the host can give a handle, the next call makes the record.
    session->setup.failHandleNew.index = -1;
    EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr);
    EXPECT_NE(session->dataSlot(), 0);
    EXPECT_EQ(session->format().maxData, 499);
}

// A new handle that cannot be locked holds nothing worth keeping. It is disposed of and the slot
// stays 0; otherwise the next call would find a handle whose contents were never initialised.
TEST(Record, ALockFailureRightAfterCreationDisposesOfTheHandle)
{
    auto session = test::MakeSession();
    session->setup.maxData = 999;
    // The index counts lock calls from 0, so this fails the very first one, the lock that follows
    // creation.
    session->setup.failHandleLock.index = 0;
    EXPECT_EQ(session->call(formatSelectorWritePrepare), memFullErr);
    EXPECT_EQ(session->dataSlot(), 0);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 1);
    EXPECT_EQ(session->liveHandles(), 0u);
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 0);
    EXPECT_EQ(session->format().maxData, 999);
    EXPECT_TRUE(session->record.violations.empty());
}

// Here the handle already holds state from an earlier call, so a failed lock must not cost the
// host that record. The call reports memFullErr, runs no handler, and leaves the handle for the
// next call.
TEST(Record, ALockFailureOfTheStoredHandleKeepsItInTheSlot)
{
    auto session = test::MakeSession();
    ASSERT_EQ(session->call(formatSelectorReadFinish), noErr);
    const intptr_t slot = session->dataSlot();
    session->setup.maxData = 999;
    // One lock has been made so far, so index 1 fails the second. The setting can stay as it is
    // afterwards, because the next lock has index 2.
    session->setup.failHandleLock.index = session->record.count(host::HostCall::lockHandle);
    EXPECT_EQ(session->call(formatSelectorWritePrepare), memFullErr);
    EXPECT_EQ(session->dataSlot(), slot);
    EXPECT_EQ(session->format().maxData, 999);
    EXPECT_EQ(session->record.count(host::HostCall::disposeHandle), 0);
    // The failed lock took no lock, so nothing is unlocked.
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 1);
    EXPECT_TRUE(session->record.violations.empty());

    EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr);
    EXPECT_EQ(session->format().maxData, 499);
    EXPECT_EQ(session->record.count(host::HostCall::newHandle), 1);
}

// Negative odd offers tell a division from a shift: -7 / 2 is -3 and -1 / 2 is 0, where an
// arithmetic shift right would give -4 and -1. The two extremes show that halving does not
// overflow.
TEST(SmallHandlers, WritePrepareHalvesTheOfferTowardZero)
{
    const int32_t cases[][2] = {{999, 499}, {7, 3}, {-7, -3}, {0, 0}, {1, 0}, {-1, 0},
                                {INT32_MAX, 1073741823}, {INT32_MIN, -1073741824}};
    auto session = test::MakeSession();
    for (const auto& c : cases) {
        session->setup.maxData = c[0];
        EXPECT_EQ(session->call(formatSelectorWritePrepare), noErr) << c[0];
        EXPECT_EQ(session->format().maxData, c[1]) << c[0];
    }
    ExpectRecordUnlocked(*session);
}

// The answer is 0 whatever the offer was, negative offers included, and so is not derived from it.
TEST(SmallHandlers, PrepareSelectorsAskForNoMemory)
{
    for (int16_t selector : {formatSelectorReadPrepare, formatSelectorOptionsPrepare, formatSelectorEstimatePrepare}) {
        for (int32_t offer : {12345, -5, 0}) {
            auto session = test::MakeSession();
            session->setup.maxData = offer;
            EXPECT_EQ(session->call(selector), noErr);
            EXPECT_EQ(session->format().maxData, 0) << selector << " " << offer;
        }
    }
}

TEST(SmallHandlers, DoNothingSelectorsLeaveTheBlockAsItWas)
{
    for (int16_t selector : {formatSelectorReadFinish, formatSelectorOptionsContinue, formatSelectorOptionsFinish,
                             formatSelectorEstimateContinue, formatSelectorEstimateFinish,
                             formatSelectorWriteContinue}) {
        // A first call makes the record, so that the call under test is an ordinary one.
        auto session = test::MakeSession();
        ASSERT_EQ(session->call(selector), noErr);
        FormatRecord& format = session->format();
        // Each field gets a recognisable value, so that a handler writing to it changes the block.
        // The numbers agree with each other: 7 pixels of 3 bytes make the 21 of rowBytes.
        format.maxData = 999;
        format.minDataBytes = 11;
        format.maxDataBytes = 22;
        format.imageMode = plugInModeRGBColor;
        format.imageSize = HostPoint{5, 7};
        format.depth = 8;
        format.planes = 3;
        static uint8_t rowBytes[21];
        format.data = rowBytes;
        format.theRect = HostRect{1, 2, 3, 4};
        format.loPlane = 1;
        format.hiPlane = 2;
        format.colBytes = 3;
        format.rowBytes = 21;
        format.planeBytes = 1;
        format.maxValue = 255;
        FormatRecord before;
        // Copied as raw bytes, padding included, because the comparison below is a memcmp over the
        // whole block. A plain assignment need not carry the padding over.
        std::memcpy(&before, &format, sizeof before);
        const auto callsBefore = session->record.calls;

        EXPECT_EQ(session->call(selector), noErr) << selector;
        EXPECT_EQ(std::memcmp(&before, &format, sizeof before), 0) << selector;
        // Only the record's own lock and unlock reached the host.
        auto callsAfter = session->record.calls;
        // Takes the record's own pair out again: the lock count went from 1 to 2 during the call,
        // and 2 - 1 equals the count before. Any other host call leaves a difference.
        callsAfter[host::HostCall::lockHandle]--;
        callsAfter[host::HostCall::unlockHandle]--;
        EXPECT_EQ(callsAfter, callsBefore) << selector;
        EXPECT_TRUE(session->record.boxes.empty());
    }
}

TEST(Record, UnlockedAfterEveryCallOfAWholeSaveAndOpen)
{
    auto writer = test::MakeSession();
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*writer, test::MakeDocument(test::Shape(plugInModeRGB48, 16, 3, 5, 4)), &file),
              noErr);
    // Options, Estimate and Write, four selectors each, one record throughout.
    EXPECT_EQ(writer->record.count(host::HostCall::lockHandle), 12);
    EXPECT_EQ(writer->record.count(host::HostCall::newHandle), 1);
    ExpectRecordUnlocked(*writer);

    // A session of its own starts its counts at zero, so the 4 locks below are those of the four
    // Read selectors.
    auto reader = test::MakeSession();
    ASSERT_EQ(test::OpenFromMemory(*reader, file), noErr);
    EXPECT_EQ(reader->record.count(host::HostCall::lockHandle), 4);
    ExpectRecordUnlocked(*reader);
}
