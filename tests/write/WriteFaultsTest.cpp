// How a save ends when the host cancels, the file fails, memory runs out or libpng cannot make
// its context: a failure code, everything released, and no read or write past the row buffer.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"
#include "tests/write/LibpngProbe.h"
#include "tests/write/WriteTestSupport.h"

using namespace lumarine;

namespace {

// What every failed save must leave behind, whatever failed.
void ExpectReleased(host::HostSession& session)
{
    EXPECT_TRUE(test::NothingLeftBehind(session));
    EXPECT_EQ(test::Probe().writeStructsReleased, test::Probe().writeStructsMade);
}

// Noise does not compress, so that the encoder emits image data from the first row on.
std::shared_ptr<host::Document> NoisyDocument(const host::ImageInfo& info)
{
    auto document = test::MakeDocument(info, 5);
    uint64_t state = 88172645463325252ull;
    for (auto& byte : document->pixels()) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state);
    }
    return document;
}

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override { test::ResetProbe(); }
};

struct CancelCase {
    const char* name;
    bool large;
    int16_t row;  // the row whose advanceState call answers the cancel; -1 is the last row
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c)
{
    return out << c.name;
}

const CancelCase kCancels[] = {
    {"small_first_row", false, 0}, {"small_middle_row", false, 3}, {"small_last_row", false, -1},
    {"large_first_row", true, 0},  {"large_middle_row", true, 11}, {"large_last_row", true, -1},
};

class WriteCancel : public ::testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override { test::ResetProbe(); }
};

TEST_P(WriteCancel, RowOfTheCancelIsFinishedAndNoOtherIsAsked)
{
    const CancelCase& c = GetParam();
    const host::ImageInfo shape = c.large ? test::Shape(plugInModeRGBColor, 8, 4, 8192, 24)
                                          : test::Shape(plugInModeRGBColor, 8, 3, 8, 6);
    const int32_t row = c.row < 0 ? shape.height - 1 : c.row;
    auto session = test::MakeSession();
    session->setup.failAdvanceState.index = row;
    session->setup.advanceStateError = userCanceledErr;
    std::vector<uint8_t> file;
    EXPECT_EQ(test::SaveToMemory(*session, NoisyDocument(shape), &file), userCanceledErr);

    EXPECT_EQ(session->record.count(host::HostCall::advanceState), row + 1);
    ASSERT_EQ(session->record.progress.size(), static_cast<size_t>(row + 1));
    EXPECT_EQ(session->record.progress.back().done, row + 1);
    EXPECT_EQ(session->record.progress.back().total, shape.height);
    ExpectReleased(*session);
    // The module's record and the descriptor of the WriteFinish that follows; nothing else.
    EXPECT_EQ(session->liveHandles(), 2u);
    EXPECT_EQ(session->record.puts.size(), 1u);

    test::Ihdr ihdr;
    ASSERT_TRUE(test::ReadIhdr(file, &ihdr));
    EXPECT_EQ(ihdr.width, static_cast<uint32_t>(shape.width));
    EXPECT_EQ(ihdr.height, static_cast<uint32_t>(shape.height));
    // A cancelling host leaves the row of the cancel unfilled: the first row of even a noisy image
    // then compresses to nothing, and no image data has gone out when the loop stops.
    if ((c.large && row > 0) || row == shape.height - 1) {
        // Image data had gone out: the stream is closed with IEND.
        EXPECT_TRUE(test::EndsWithIend(file));
        const auto chunks = test::ChunkTypes(file);
        EXPECT_GE(std::count(chunks.begin(), chunks.end(), "IDAT"), 1);
    } else {
        // Nothing past the header had been emitted; libpng refuses to end a stream without image
        // data, and the cancel is what the host learns.
        EXPECT_EQ(file.size(), test::kHeaderBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteCancel, ::testing::ValuesIn(kCancels),
                         [](const ::testing::TestParamInfo<CancelCase>& param) { return std::string(param.param.name); });

TEST_F(WriteFaults, HostFailureCodeOtherThanCancelIsPassedOn)
{
    auto session = test::MakeSession();
    session->setup.failAdvanceState.index = 2;
    session->setup.advanceStateError = -36;
    EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeGray16, 16, 2, 9, 5)), nullptr), -36);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 3);
    ExpectReleased(*session);
}

// A small file fails at each byte it would write, by a failed write and by a short one.
TEST_F(WriteFaults, FileFailureAtEveryByte)
{
    const auto document = test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 3, 2), 9);
    std::vector<uint8_t> whole;
    {
        auto clean = test::MakeSession();
        ASSERT_EQ(test::SaveToMemory(*clean, document, &whole), noErr);
    }
    ASSERT_GT(whole.size(), test::kHeaderBytes + 12);
    for (bool shortWrite : {false, true})
        for (int64_t at = 0; at < static_cast<int64_t>(whole.size()); ++at) {
            SCOPED_TRACE(std::string(shortWrite ? "short" : "failed") + " write at byte " + std::to_string(at));
            test::ResetProbe();
            auto session = test::MakeSession();
            session->setup.failFileAtByte = at;
            session->setup.fileShort = shortWrite;
            std::vector<uint8_t> file;
            EXPECT_EQ(test::SaveToMemory(*session, document, &file), writErr);
            EXPECT_LE(file.size(), static_cast<size_t>(at));
            EXPECT_TRUE(std::equal(file.begin(), file.end(), whole.begin()));
            ExpectReleased(*session);
            EXPECT_EQ(test::Probe().writeStructsMade, 1);
        }
    // A fault placed past the last byte is never met.
    auto session = test::MakeSession();
    session->setup.failFileAtByte = static_cast<int64_t>(whole.size());
    std::vector<uint8_t> file;
    EXPECT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    EXPECT_EQ(file, whole);
}

// Failures in the middle of a large file come from within the row loop.
TEST_F(WriteFaults, FileFailureWithinImageData)
{
    const auto document = NoisyDocument(test::Shape(plugInModeRGBColor, 8, 4, 4096, 12));
    std::vector<uint8_t> whole;
    {
        auto clean = test::MakeSession();
        ASSERT_EQ(test::SaveToMemory(*clean, document, &whole), noErr);
    }
    const int64_t size = static_cast<int64_t>(whole.size());
    for (int64_t at : {int64_t{50}, size / 3, size / 2, size - 20, size - 12, size - 1}) {
        SCOPED_TRACE("failed write at byte " + std::to_string(at));
        test::ResetProbe();
        auto session = test::MakeSession();
        session->setup.failFileAtByte = at;
        std::vector<uint8_t> file;
        EXPECT_EQ(test::SaveToMemory(*session, document, &file), writErr);
        EXPECT_LE(file.size(), static_cast<size_t>(at));
        ExpectReleased(*session);
    }
}

// A write that fails after the host cancelled does not hide the cancel.
TEST_F(WriteFaults, CancelStaysWhenTheClosingWriteFails)
{
    const auto document = NoisyDocument(test::Shape(plugInModeRGBColor, 8, 4, 8192, 8));
    std::vector<uint8_t> cancelled;
    {
        auto first = test::MakeSession();
        first->setup.failAdvanceState.index = 2;
        ASSERT_EQ(test::SaveToMemory(*first, document, &cancelled), userCanceledErr);
        ASSERT_TRUE(test::EndsWithIend(cancelled));
    }
    test::ResetProbe();
    auto session = test::MakeSession();
    session->setup.failAdvanceState.index = 2;
    session->setup.failFileAtByte = static_cast<int64_t>(cancelled.size()) - 6;  // within IEND
    std::vector<uint8_t> file;
    EXPECT_EQ(test::SaveToMemory(*session, document, &file), userCanceledErr);
    EXPECT_FALSE(test::EndsWithIend(file));
    ExpectReleased(*session);
}

// A save whose row buffer cannot be had answers the host's own code, whatever it is.
TEST_F(WriteFaults, RowBufferAllocationFailureKeepsItsCode)
{
    for (ResultCode code : {ResultCode{memFullErr}, ResultCode{-34}}) {
        test::ResetProbe();
        auto session = test::MakeSession();
        session->setup.failAllocate.index = 0;
        session->setup.allocateError = code;
        std::vector<uint8_t> file;
        EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 5, 5)), &file),
                  code);
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 1);
        EXPECT_EQ(session->record.count(host::HostCall::lockBuffer), 0);
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
        EXPECT_EQ(session->record.count(host::HostCall::progress), 0);
        // Signature and header, then no image data to end the stream with.
        EXPECT_EQ(file.size(), test::kHeaderBytes);
        ExpectReleased(*session);
    }
}

TEST_F(WriteFaults, RowBufferThatLocksToNoAddressGivesNoRow)
{
    auto session = test::MakeSession();
    session->setup.failBufferLock.index = 0;
    std::vector<uint8_t> file;
    EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeRGB48, 16, 3, 40, 6)), &file),
              memFullErr);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    EXPECT_EQ(session->record.count(host::HostCall::freeBuffer), 1);
    EXPECT_EQ(file.size(), test::kHeaderBytes);
    ExpectReleased(*session);
}

TEST_F(WriteFaults, WriteContextThatCannotBeMadeWritesNothing)
{
    for (bool infoFails : {false, true}) {
        SCOPED_TRACE(infoFails ? "info record" : "write context");
        test::ResetProbe();
        test::Probe().failNextWriteStruct = !infoFails;
        test::Probe().failNextInfoStruct = infoFails;
        auto session = test::MakeSession();
        std::vector<uint8_t> file;
        EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 4, 4)), &file),
                  memFullErr);
        EXPECT_TRUE(file.empty());
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
        EXPECT_EQ(test::Probe().writeStructsMade, infoFails ? 1 : 0);
        ExpectReleased(*session);
        // The next save on the same host goes through.
        EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 4, 4)), &file),
                  noErr);
        EXPECT_TRUE(test::DecodePng(file).ok);
    }
}

TEST_F(WriteFaults, HostWithoutTheNeededSuitesIsWarnedAndNothingIsWritten)
{
    const test::SetupCase kLacks[] = {
        {"no buffer suite", [](host::HostSetup& s) { s.offerBufferProcs = false; }},
        {"buffer suite version 3", [](host::HostSetup& s) { s.bufferProcsVersion = 3; }},
        {"no advanceState", [](host::HostSetup& s) { s.offerAdvanceState = false; }},
    };
    for (const auto& lack : kLacks) {
        SCOPED_TRACE(lack.name);
        auto session = test::MakeSession();
        lack.apply(session->setup);
        session->setDocument(test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 4, 4)));
        session->useMemoryFile({});
        session->format().rowBytes = -77;
        EXPECT_EQ(session->call(formatSelectorWriteStart), userCanceledErr);
        EXPECT_EQ(session->record.boxes.size(), 1u);
        EXPECT_TRUE(session->fileContents().empty());
        EXPECT_EQ(session->format().rowBytes, -77);
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    }
}

// Leaks that only a sanitizer would see otherwise: the heap in use does not grow over failed saves.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(WriteFaults, FailedSavesLeaveNoMemoryBehind)
{
    const auto document = NoisyDocument(test::Shape(plugInModeRGBColor, 8, 4, 600, 20));
    const test::SetupCase kFailures[] = {
        {"the file failing after 5000 bytes", [](host::HostSetup& s) { s.failFileAtByte = 5000; }},
        {"the host cancelling at the first row", [](host::HostSetup& s) { s.failAdvanceState.index = 0; }},
        {"the row buffer's lock failing", [](host::HostSetup& s) { s.failBufferLock.index = 0; }},
    };
    auto failOnce = [&](const test::SetupCase& failure) {
        auto session = test::MakeSession();
        failure.apply(session->setup);
        EXPECT_NE(test::SaveToMemory(*session, document, nullptr), noErr);
    };
    auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<int64_t>(info.uordblks + info.hblkhd);
    };
    for (const auto& failure : kFailures) {
        failOnce(failure);
        const int64_t before = heapInUse();
        for (int i = 0; i < 20; ++i) failOnce(failure);
        // A leaked write context holds zlib's state, well over 200 KB.
        EXPECT_LT(heapInUse() - before, 64 * 1024) << failure.name;
    }
}
#endif

}  // namespace
