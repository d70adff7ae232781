// The module's Windows system layer on its own: texts through LoadStringA from the module file,
// fixed zero-filled global memory, and the HFILE calls on a real file, with the answers that the
// data-fork routines above them rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "resources/StringTable.h"
#include "tests/support/TestFiles.h"
#include "tests/windows/CrossPlatformCases.h"
#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

// A file of a scratch directory opened for reading and writing as an HFILE, with the given bytes
// in it and the position at its start; closed and deleted at the end.
class TemporaryHFile {
public:
    explicit TemporaryHFile(const std::vector<uint8_t>& contents, DWORD access = GENERIC_READ | GENERIC_WRITE)
        : path_(scratch_ / "file.bin")
    {
        const HANDLE writer = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD put = 0;
        if (writer != INVALID_HANDLE_VALUE) {
            if (!contents.empty()) WriteFile(writer, contents.data(), static_cast<DWORD>(contents.size()), &put, nullptr);
            CloseHandle(writer);
        }
        const HANDLE handle = CreateFileA(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        file_ = handle == INVALID_HANDLE_VALUE ? HFILE_ERROR : static_cast<HFILE>(HandleToLong(handle));
    }
    ~TemporaryHFile()
    {
        if (file_ != HFILE_ERROR) _lclose(file_);
    }
    TemporaryHFile(const TemporaryHFile&) = delete;
    TemporaryHFile& operator=(const TemporaryHFile&) = delete;

    FileRef ref() const { return static_cast<FileRef>(file_); }
    bool ok() const { return file_ != HFILE_ERROR; }
    std::vector<uint8_t> contents() const
    {
        return test::ReadFileBytes(path_);
    }

private:
    test::ScratchDir scratch_;
    std::string path_;
    HFILE file_ = HFILE_ERROR;
};

std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(WindowsPlatform, LoadsTextsFromTheModuleFileByItsInstance)
{
    std::string why;
    ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
    char text[256] = {};
    EXPECT_EQ(PlatformLoadString(test::ModuleHandle(), kIncompatibleHostTextNumber, text, 255), 67);
    EXPECT_STREQ(text, "This plug-in is incompatible with this version of the host program.");
    char cut[11] = {};
    EXPECT_EQ(PlatformLoadString(test::ModuleHandle(), kIncompatibleHostTextNumber, cut, 11), 10);
    EXPECT_STREQ(cut, "This plug-");
    // No capacity: nothing is copied, the buffer is left as it was.
    char untouched[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(PlatformLoadString(test::ModuleHandle(), kIncompatibleHostTextNumber, untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");
    // The test program itself carries no string table.
    char none[16] = {};
    EXPECT_EQ(PlatformLoadString(GetModuleHandleA(nullptr), kIncompatibleHostTextNumber, none, 16), 0);
    EXPECT_EQ(none[0], 0);
}

TEST(WindowsPlatform, FallbackMemoryIsFixedZeroFilledGlobalMemory)
{
    // Each size twice: the second block is likely the first one's memory again, which was dirtied
    // before it was given back.
    for (size_t size : {size_t{1}, size_t{1}, size_t{10}, size_t{10}, size_t{4096}, size_t{4096}, size_t{1} << 20}) {
        auto* block = static_cast<uint8_t*>(PlatformAllocateZeroed(size));
        ASSERT_NE(block, nullptr) << size;
        // Fixed: the block is its own handle, and never moves.
        EXPECT_EQ(GlobalHandle(block), reinterpret_cast<HGLOBAL>(block)) << size;
        EXPECT_GE(GlobalSize(block), size);
        size_t nonZero = 0;
        for (size_t i = 0; i < size; ++i) nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        std::memset(block, 0xA5, size);
        PlatformRelease(block);
    }
    PlatformRelease(nullptr);
}

TEST(WindowsPlatform, ReadsGiveWhatTheFileHoldsAndFewerAtItsEnd)
{
    const std::vector<uint8_t> bytes = Counting(10);
    TemporaryHFile file(bytes);
    ASSERT_TRUE(file.ok());
    std::vector<uint8_t> buffer(24, 0);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), 24), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), bytes);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), 8), 0);
    EXPECT_EQ(PlatformFileSeek(file.ref(), 0, 0), 0);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), 4), 4);
    EXPECT_EQ(PlatformFileSeek(file.ref(), 7, 0), 7);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), 24), 3);
    EXPECT_EQ(buffer[0], bytes[7]);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), -1), kFileError);
}

TEST(WindowsPlatform, OneReadMovesMoreThan64Kilobytes)
{
    const std::vector<uint8_t> bytes = Counting(70000);
    TemporaryHFile file(bytes);
    ASSERT_TRUE(file.ok());
    std::vector<uint8_t> buffer(70000, 0);
    EXPECT_EQ(PlatformFileRead(file.ref(), buffer.data(), 70000), 70000);
    EXPECT_EQ(buffer, bytes);
}

TEST(WindowsPlatform, WritesGoWhereThePositionIsAndAnEmptyWriteKeepsTheFile)
{
    TemporaryHFile file(Counting(10));
    ASSERT_TRUE(file.ok());
    const uint8_t patch[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(PlatformFileSeek(file.ref(), 2, 0), 2);
    EXPECT_EQ(PlatformFileWrite(file.ref(), patch, 3), 3);
    // A write of no bytes at position 5 would truncate the file there if it reached _lwrite.
    EXPECT_EQ(PlatformFileWrite(file.ref(), patch, 0), 0);
    std::vector<uint8_t> expected = Counting(10);
    expected[2] = expected[3] = expected[4] = 0xEE;
    EXPECT_EQ(file.contents(), expected);
    EXPECT_EQ(PlatformFileWrite(file.ref(), patch, -1), kFileError);
}

TEST(WindowsPlatform, FailuresOfTheSystemAreReportedAsFileErrors)
{
    uint8_t buffer[8] = {};
    // A handle opened for reading only refuses writes; one opened for writing only refuses reads.
    TemporaryHFile readOnly(Counting(8), GENERIC_READ);
    ASSERT_TRUE(readOnly.ok());
    EXPECT_EQ(PlatformFileWrite(readOnly.ref(), buffer, 8), kFileError);
    EXPECT_EQ(readOnly.contents(), Counting(8));
    TemporaryHFile writeOnly(Counting(8), GENERIC_WRITE);
    ASSERT_TRUE(writeOnly.ok());
    EXPECT_EQ(PlatformFileRead(writeOnly.ref(), buffer, 8), kFileError);
    // A value that is no open file at all.
    const FileRef bogus = 0x7FFFFFF0;
    EXPECT_EQ(PlatformFileRead(bogus, buffer, 8), kFileError);
    EXPECT_EQ(PlatformFileWrite(bogus, buffer, 8), kFileError);
    EXPECT_EQ(PlatformFileSeek(bogus, 0, 0), kFileError);
}

}  // namespace
