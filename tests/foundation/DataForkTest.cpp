// Reads, writes and rewinds of the host's open file, and the libpng callbacks over it.
#include <gtest/gtest.h>
#include <png.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostservices/DataFork.h"
#include "module/ObtainGlobals.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// Byte i is i * 7 + i / 251, cut to eight bits. The product alone repeats every 256 bytes, and the
// quotient breaks that: byte 0 is 0, but byte 256 is 0 + 1 = 1. A block that is shifted or
// repeated by 256 bytes therefore shows up in a comparison.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// An anonymous file holding the given bytes, positioned at its start.
class MemoryFile {
public:
    explicit MemoryFile(const std::vector<uint8_t>& bytes) : fd_(memfd_create("lumarine-test", MFD_CLOEXEC))
    {
        size_t done = 0;
        // One write may take fewer bytes than offered, so the loop goes on from what was taken.
        // With no descriptor the loop is skipped, and a write that returns 0 or less ends it and
        // leaves the file shorter.
        while (fd_ >= 0 && done < bytes.size()) {
            const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        // Writing moved the offset to the end. Without this rewind, the first read by the code
        // under test would find the end of the file.
        if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemoryFile()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }
    // Seeking by 0 from the current place reports the offset without moving it. The code under
    // test uses the same descriptor, so this tells how far it has read.
    off_t position() const { return ::lseek(fd_, 0, SEEK_CUR); }

private:
    int fd_;
};

// A file descriptor that no file stands behind.
constexpr FileRef kClosedFile = 1 << 20;

// The globals point at the word and the format record inside this same object, so an instance must
// stay where it was built: a copy would still point into the first one. The tests read the outcome
// from word.
struct ForkGlobals {
    FormatRecord format{};
    ResultCode word = noErr;
    PluginGlobals globals{};
    explicit ForkGlobals(FileRef file)
    {
        format.dataFork = file;
        globals.resultPtr = &word;
        globals.format = &format;
        InitNewGlobals(&globals);
    }
};

// libpng's error path, captured: the message is kept and control returns by a jump to the
// recovery point that the caller set.
char gPngMessage[128];
// libpng requires that an error handler does not return. The jump lands in whichever wrapper below
// last called setjmp on this png, so a callback that may raise an error has to be called through
// such a wrapper.
void CaptureError(png_structp png, png_const_charp message)
{
    // At most 127 characters are copied. The last byte of the static array stays zero, so a longer
    // message is cut but still terminated.
    std::strncpy(gPngMessage, message, sizeof gPngMessage - 1);
    png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

// Each of these sets a recovery point and changes no local after it.
bool CallReadCallback(png_structp png, png_bytep buffer, size_t length)
{
    // setjmp gives 0 when it is first called, and the callback then runs. If CaptureError jumps,
    // control comes back here with 1 and the wrapper returns true. The recovery point is valid
    // only while this function is active.
    if (setjmp(png_jmpbuf(png))) return true;
    PngReadCallback(png, buffer, length);
    return false;
}

bool CallWriteCallback(png_structp png, png_bytep buffer, size_t length)
{
    if (setjmp(png_jmpbuf(png))) return true;
    PngWriteCallback(png, buffer, length);
    return false;
}

bool ReadInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) return true;
    png_read_info(png, info);
    return false;
}

// A read or write context with the module's callbacks on the file, and the error capture.
struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool reading;
    PngContext(FileRef file, bool forReading) : reading(forReading)
    {
        // The message buffer is shared by all contexts. Clearing it here means that a message
        // found later was raised through this context and is not left over from an earlier case.
        gPngMessage[0] = 0;
        if (reading) {
            png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, CaptureError, IgnoreWarning);
            // The file reference travels as libpng's I/O pointer, so the callbacks need no global
            // to know which file they serve.
            png_set_read_fn(png, DataForkIoPointer(file), PngReadCallback);
        } else {
            png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, CaptureError, IgnoreWarning);
            png_set_write_fn(png, DataForkIoPointer(file), PngWriteCallback, PngFlushCallback);
        }
        info = png_create_info_struct(png);
    }
    ~PngContext()
    {
        // libpng has separate destroy functions for read and write structs, so the flag from the
        // constructor picks the one that matches the create call.
        if (reading)
            png_destroy_read_struct(&png, &info, nullptr);
        else
            png_destroy_write_struct(&png, &info);
    }
    PngContext(const PngContext&) = delete;
    PngContext& operator=(const PngContext&) = delete;
};

}  // namespace

// The value in delivered serves twice: as the length of the prefix that must match the file, and
// as the offset at which the file must stand afterwards.
struct ReadExactCase {
    const char* name;
    int fileBytes;  // -1: a file that cannot be read
    int32_t count;
    ResultCode wordBefore;
    ResultCode wordAfter;
    int delivered;
};

TEST(ReadExact, FillsTheBufferOrReportsWhyNot)
{
    const ReadExactCase cases[] = {
        {"24 of 30", 30, 24, noErr, noErr, 24},
        {"24 of 24", 24, 24, noErr, noErr, 24},
        {"24 of 10", 10, 24, noErr, eofErr, 10},
        {"24 of an empty file", 0, 24, noErr, eofErr, 0},
        {"none asked", 10, 0, noErr, noErr, 0},
        {"after a cancel", 30, 24, userCanceledErr, userCanceledErr, 0},
        {"after an end of file", 30, 24, eofErr, eofErr, 0},
        {"from a file that fails", -1, 24, noErr, readErr, 0},
    };
    for (const ReadExactCase& c : cases) {
        const std::vector<uint8_t> contents = Pattern(c.fileBytes < 0 ? 0 : static_cast<size_t>(c.fileBytes));
        MemoryFile file(contents);
        ForkGlobals fork(c.fileBytes < 0 ? kClosedFile : file.fd());
        // Set after the constructor, so that InitNewGlobals has already run and the earlier code
        // is what ReadExact meets. A word that already holds a code must survive, with nothing
        // read.
        fork.word = c.wordBefore;
        // The buffer is larger than any count asked, and its filler shows stray writes. For "24 of
        // 10" the first 10 bytes must be the file's, the other 54 must still be 0xEE, and the word
        // must be eofErr.
        std::vector<uint8_t> buffer(64, 0xEE);
        ReadExact(&fork.globals, c.count, buffer.data());
        EXPECT_EQ(fork.word, c.wordAfter) << c.name;
        std::vector<uint8_t> expected(64, 0xEE);
        std::copy(contents.begin(), contents.begin() + c.delivered, expected.begin());
        EXPECT_EQ(buffer, expected) << c.name;
        // In the failing case ReadExact was given kClosedFile instead of this file, so the offset
        // here would say nothing.
        if (c.fileBytes >= 0) {
            EXPECT_EQ(file.position(), c.delivered) << c.name << ": the file position";
        }
    }
}

TEST(ReadDataFork, AllBytesOfALargeRequestArrive)
{
    // 65535 is the largest count that fits 16 unsigned bits. Read as a signed 16-bit number it
    // would be -1.
    const std::vector<uint8_t> contents = Pattern(65535);
    MemoryFile file(contents);
    std::vector<uint8_t> buffer(65535);
    int32_t count = 65535;
    EXPECT_EQ(ReadDataFork(file.fd(), &count, buffer.data()), noErr);
    EXPECT_EQ(count, 65535);
    EXPECT_EQ(buffer, contents);
}

TEST(ReadDataFork, SeventyThousandBytesInOneSystemRead)
{
    // 70000 does not fit 16 bits: cut to that width it would be 4464. The call count of 1 below
    // also rules out splitting the request into smaller reads.
    const std::vector<uint8_t> contents = Pattern(70000);
    auto session = test::MakeSession();
    session->useMemoryFile(contents);
    std::vector<uint8_t> buffer(70000);
    int32_t count = 70000;
    ResultCode code = noErr;
    session->runAsCurrent([&] { code = ReadDataFork(session->file().fd, &count, buffer.data()); });
    EXPECT_EQ(code, noErr);
    EXPECT_EQ(count, 70000);
    EXPECT_EQ(buffer, contents);
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 1);
    EXPECT_EQ(session->fileBytesRead(), 70000);
}

TEST(ReadDataFork, ShortAndFailedReads)
{
    auto session = test::MakeSession();
    session->useMemoryFile(Pattern(100));
    std::vector<uint8_t> buffer(1000);
    int32_t count = 1000;
    ResultCode code = noErr;
    // A short read is no failure here: the caller compares the count.
    session->runAsCurrent([&] { code = ReadDataFork(session->file().fd, &count, buffer.data()); });
    EXPECT_EQ(code, noErr);
    EXPECT_EQ(count, 100);

    session->setup.failFileAtByte = 0;
    // The count goes in as the request and comes out as the result, so it must be set again: the
    // short read left 100 in it. A failure replaces it with -1.
    count = 10;
    session->runAsCurrent([&] { code = ReadDataFork(session->file().fd, &count, buffer.data()); });
    EXPECT_EQ(code, readErr);
    EXPECT_EQ(count, -1);
}

TEST(WriteDataFork, WrittenShortOrFailed)
{
    const std::vector<uint8_t> bytes = Pattern(10);
    struct Case {
        int64_t failAt;
        bool shortWrite;
        ResultCode code;
        int32_t count;
        size_t inFile;
    };
    // The middle case takes 5 of 10 bytes and still returns noErr, so a caller learns of the short
    // write only from the count. The last case fails at byte 0, giving writErr, a count of -1 and
    // an empty file.
    const Case cases[] = {{-1, false, noErr, 10, 10}, {5, true, noErr, 5, 5}, {0, false, writErr, -1, 0}};
    for (const Case& c : cases) {
        auto session = test::MakeSession();
        session->useMemoryFile({});
        session->setup.failFileAtByte = c.failAt;
        session->setup.fileShort = c.shortWrite;
        int32_t count = 10;
        ResultCode code = noErr;
        session->runAsCurrent([&] { code = WriteDataFork(session->file().fd, &count, bytes.data()); });
        EXPECT_EQ(code, c.code) << c.failAt;
        EXPECT_EQ(count, c.count) << c.failAt;
        EXPECT_EQ(session->fileContents(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.inFile));
    }
}

TEST(SeekDataFork, RewindsOrReportsAReadError)
{
    MemoryFile file(Pattern(30));
    ::lseek(file.fd(), 17, SEEK_SET);
    EXPECT_EQ(SeekDataFork(file.fd(), 0, 0), noErr);
    EXPECT_EQ(file.position(), 0);

    // A position that the system cannot set is a failure, so that no pass reads from the wrong
    // place.
    EXPECT_EQ(SeekDataFork(kClosedFile, 0, 0), readErr);
    // A pipe is an open descriptor that has no position, so the seek fails for another reason than
    // on a descriptor that is not open.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(SeekDataFork(pipeEnds[0], 0, 0), readErr);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    auto session = test::MakeSession();
    session->useMemoryFile(Pattern(30));
    // The index counts from 0, so the second of the three seeks fails. The third must work again:
    // an earlier failure is not remembered.
    session->setup.failSeek.index = 1;
    // The codes start at a value other than noErr, so a seek that never ran cannot pass as a
    // success.
    ResultCode first = -1;
    ResultCode second = -1;
    ResultCode third = -1;
    session->runAsCurrent([&] {
        first = SeekDataFork(session->file().fd, 0, 0);
        second = SeekDataFork(session->file().fd, 0, 0);
        third = SeekDataFork(session->file().fd, 0, 0);
    });
    EXPECT_EQ(first, noErr);
    EXPECT_EQ(second, readErr);
    EXPECT_EQ(third, noErr);
}

TEST(SeekDataFork, TheFilterAndBothReadPassesStopWhenTheRewindFails)
{
    test::PngShape shape;
    shape.colorType = 2;
    const std::vector<uint8_t> png = test::MakePng(shape);
    for (int16_t selector : {formatSelectorFilterFile, formatSelectorReadStart, formatSelectorReadContinue}) {
        for (bool seekFails : {true, false}) {
            auto session = test::MakeSession();
            session->useMemoryFile(png);
            session->setDocument(test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 4, 3)));
            // Index 0 is the first seek, and the count below shows that it is also the only one.
            // Each round has a new session, so its counts start at zero.
            if (seekFails) session->setup.failSeek.index = 0;
            const ResultCode result = session->call(selector);
            EXPECT_EQ(session->record.count(host::HostCall::fileSeek), 1) << selector;
            // A failed rewind must end the call before anything is read, allocated or passed to
            // the host. The other branch proves that these zeros come from the seek and not from
            // an unsuitable document or file.
            if (seekFails) {
                EXPECT_EQ(result, readErr) << selector;
                EXPECT_EQ(session->record.count(host::HostCall::fileRead), 0) << selector;
                EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0) << selector;
                EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0) << selector;
            } else {
                // The same host with a working seek reads the file.
                EXPECT_NE(result, readErr) << selector;
                EXPECT_GT(session->record.count(host::HostCall::fileRead), 0) << selector;
            }
            EXPECT_EQ(session->liveBuffers(), 0u);
            EXPECT_TRUE(session->record.boxes.empty());
        }
    }
}

TEST(PngCallbacks, ReadCallbackDeliversExactlyWhatWasAsked)
{
    const std::vector<uint8_t> contents = Pattern(16);
    MemoryFile file(contents);
    PngContext context(file.fd(), true);
    uint8_t buffer[8] = {};
    EXPECT_FALSE(CallReadCallback(context.png, buffer, 8));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(contents.begin(), contents.begin() + 8));
    // The second call must go on where the first stopped: it delivers bytes 8 to 15, so the last
    // byte of the buffer is contents[15].
    EXPECT_FALSE(CallReadCallback(context.png, buffer, 8));
    EXPECT_EQ(buffer[7], contents[15]);
    EXPECT_STREQ(gPngMessage, "");
}

TEST(PngCallbacks, ReadCallbackRaisesReadErrorAtTheEndOrOnAFailure)
{
    struct Case {
        const char* name;
        int fileBytes;
        int skip;  // bytes already read
        int64_t failAt;
    };
    // Each case leaves fewer than the 8 bytes asked: 8 - 8 = 0, 12 - 8 = 4, none at all, and a
    // read that fails at byte 4. A partial delivery is an error just as an empty one is.
    const Case cases[] = {
        {"at the end of the file", 8, 8, -1},
        {"four bytes before the end", 12, 8, -1},
        {"an empty file", 0, 0, -1},
        {"a failed read", 16, 0, 4},
    };
    for (const Case& c : cases) {
        auto session = test::MakeSession();
        session->useMemoryFile(Pattern(static_cast<size_t>(c.fileBytes)));
        ::lseek(session->file().fd, c.skip, SEEK_SET);
        session->setup.failFileAtByte = c.failAt;
        PngContext context(session->file().fd, true);
        uint8_t buffer[8] = {};
        bool raised = false;
        // The jump ends inside CallReadCallback, which the lambda called, so it never skips the
        // frame of runAsCurrent.
        session->runAsCurrent([&] { raised = CallReadCallback(context.png, buffer, 8); });
        EXPECT_TRUE(raised) << c.name;
        EXPECT_STREQ(gPngMessage, "Read Error") << c.name;
    }
}

TEST(PngCallbacks, ARealReadContextReadsTheHeaderThroughTheCallback)
{
    test::PngShape shape;
    shape.width = 9;
    shape.height = 5;
    shape.colorType = 6;
    shape.bitDepth = 16;
    const std::vector<uint8_t> png = test::MakePng(shape);
    {
        MemoryFile file(png);
        PngContext context(file.fd(), true);
        ASSERT_FALSE(ReadInfo(context.png, context.info)) << gPngMessage;
        EXPECT_EQ(png_get_image_width(context.png, context.info), 9u);
        EXPECT_EQ(png_get_bit_depth(context.png, context.info), 16);
    }
    {
        // Cut inside the header chunk: libpng stops with the callback's error.
        MemoryFile file(test::Truncate(png, 20));
        // The signature takes 8 bytes and the chunk's length and type another 8, so a cut at 20
        // leaves only 4 of the header's 13 data bytes.
        PngContext context(file.fd(), true);
        EXPECT_TRUE(ReadInfo(context.png, context.info));
        EXPECT_STREQ(gPngMessage, "Read Error");
    }
}

TEST(PngCallbacks, AnOpenOfACutFileEndsWithReadFailed)
{
    test::PngShape shape;
    const std::vector<uint8_t> png = test::MakePng(shape);
    size_t insideImageData = 0;
    for (const test::ChunkAt& chunk : test::ListChunks(png))
        if (chunk.type == "IDAT") insideImageData = chunk.offset + 8 + chunk.length / 2;
    // The signature (8) and the whole header chunk (4 + 4 + 13 + 4 = 25) end at byte 33. A larger
    // value shows that an IDAT chunk was found and that the cut lies beyond the header.
    ASSERT_GT(insideImageData, 33u);
    // The cuts fall before any byte, right after the signature, inside the header chunk and
    // halfway through image data. Each must end with the same code and leave no buffer allocated.
    for (size_t length : {size_t{0}, size_t{8}, size_t{20}, insideImageData}) {
        auto session = test::MakeSession();
        EXPECT_EQ(test::OpenFromMemory(*session, test::Truncate(png, length)), kReadFailed) << length;
        EXPECT_EQ(session->liveBuffers(), 0u);
    }
}

TEST(PngCallbacks, WriteCallbackRaisesWriteErrorWhenTheFileTakesLess)
{
    const std::vector<uint8_t> bytes = Pattern(10);
    struct Case {
        int64_t failAt;
        bool shortWrite;
        bool raised;
    };
    // With a short write at byte 4 the file takes 4 of 10 bytes without reporting a failure, and
    // the callback must still raise the error. So both a failed write and an incomplete one end in
    // "Write Error".
    for (const Case& c : {Case{-1, false, false}, Case{4, true, true}, Case{0, false, true}}) {
        auto session = test::MakeSession();
        session->useMemoryFile({});
        session->setup.failFileAtByte = c.failAt;
        session->setup.fileShort = c.shortWrite;
        PngContext context(session->file().fd, false);
        bool raised = false;
        session->runAsCurrent(
            [&] { raised = CallWriteCallback(context.png, const_cast<png_bytep>(bytes.data()), bytes.size()); });
        EXPECT_EQ(raised, c.raised) << c.failAt;
        EXPECT_STREQ(gPngMessage, c.raised ? "Write Error" : "") << c.failAt;
        if (!c.raised) {
            EXPECT_EQ(session->fileContents(), bytes);
        }
    }
}

TEST(PngCallbacks, FlushMakesNoFileCall)
{
    auto session = test::MakeSession();
    session->useMemoryFile(Pattern(30));
    ::lseek(session->file().fd, 11, SEEK_SET);
    PngContext context(session->file().fd, false);
    // No recovery point is set here, since the flush is expected to raise nothing. The offset of
    // 11 and the unchanged contents below confirm that the file was left alone.
    session->runAsCurrent([&] {
        PngFlushCallback(context.png);
        PngFlushCallback(context.png);
    });
    EXPECT_EQ(session->record.count(host::HostCall::fileRead), 0);
    EXPECT_EQ(session->record.count(host::HostCall::fileWrite), 0);
    EXPECT_EQ(session->record.count(host::HostCall::fileSeek), 0);
    EXPECT_EQ(::lseek(session->file().fd, 0, SEEK_CUR), 11);
    EXPECT_EQ(session->fileContents(), Pattern(30));
}
