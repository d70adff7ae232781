// Buffered output as the open's Netpbm writer uses it: small pieces wait in the buffer, a piece as
// large as the buffer goes out at once behind them, bytes made in place arrive in their order, and
// a failed write is kept and told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "hosting/OutputFile.h"

namespace lumarine::hosting {
namespace {

// Gives each test a fresh temporary file and lets it compare what an OutputStream on that
// descriptor has really handed to the system with the bytes expected so far. The stream writes
// through the raw descriptor, and written() reads the file back from the start at any moment, so
// bytes still waiting in the buffer show up as missing. The last test uses a descriptor of its
// own, on which writes cannot succeed.
class OutputStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        file_ = file;
    }
    void TearDown() override { std::fclose(file_); }
    int fd() const { return fileno(file_); }
    // The size comes from fstat and the bytes from pread, neither of which moves the file offset,
    // so a test can look in the middle of a stream's output and go on writing.
    std::vector<uint8_t> written() const
    {
        struct stat st {};
        EXPECT_EQ(::fstat(fd(), &st), 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
        EXPECT_EQ(::pread(fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

    std::FILE* file_ = nullptr;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    // Since i * 7 alone repeats every 256 bytes, i / 251 shifts it: with seed 1, byte 0 is 1 but
    // byte 256 is 2. A piece that lands displaced by 256 bytes is therefore noticed.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

TEST_F(OutputStreamTest, APieceAsLargeAsTheBufferGoesOutAtOnceBehindTheBufferedBytes)
{
    OutputStream out(fd());
    const std::vector<uint8_t> small = Pattern(100, 1);
    const std::vector<uint8_t> large = Pattern(OutputStream::kBufferSize, 2);
    ASSERT_TRUE(out.write(small.data(), small.size()));
    EXPECT_TRUE(written().empty()) << "a small piece waits in the buffer";
    ASSERT_TRUE(out.write(large.data(), large.size()));
    std::vector<uint8_t> expected = small;
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(written(), expected) << "the large piece is out, with what was buffered before it, without a flush";
    ASSERT_TRUE(out.write(small.data(), small.size()));
    ASSERT_TRUE(out.flush());
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(written(), expected);
}

TEST_F(OutputStreamTest, RowsMadeInTheBufferAndWrittenArriveInTheirOrder)
{
    // Rows of sizes that fill the buffer unevenly, made in place or written, as a writer does.
    OutputStream out(fd());
    std::vector<uint8_t> expected;
    const size_t sizes[] = {6144, 6144, 40000, 30000, OutputStream::kBufferSize - 1, 1, 70000, 12, 65535};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        // The row's index is its seed, so the two rows of 6144 bytes differ and a swap would show.
        const std::vector<uint8_t> row = Pattern(sizes[i], static_cast<uint8_t>(i));
        uint8_t* at = i % 2 == 0 ? out.room(row.size()) : nullptr;
        if (at != nullptr) {
            std::copy(row.begin(), row.end(), at);
            out.commit(row.size());
        } else {
            // A null room can mean a piece too large or an earlier failure; only the first may
            // fall back to write().
            ASSERT_EQ(out.ioError(), 0);
            ASSERT_TRUE(out.write(row.data(), row.size()));
        }
        expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_EQ(out.room(OutputStream::kBufferSize), nullptr) << "no room is given for a piece the buffer cannot hold";
    // Being refused room is not recorded as an error, so the flush still succeeds.
    EXPECT_EQ(out.ioError(), 0);
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(written(), expected);
}

TEST_F(OutputStreamTest, AFailedWriteIsKeptAndTold)
{
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // The 10 bytes are only buffered, so their failure surfaces in flush(); the large piece fails
    // in write() itself.
    for (const bool large : {false, true}) {
        OutputStream out(readOnly);
        const std::vector<uint8_t> bytes = Pattern(large ? OutputStream::kBufferSize : 10, 3);
        const bool wrote = out.write(bytes.data(), bytes.size()) && out.flush();
        EXPECT_FALSE(wrote);
        EXPECT_EQ(out.ioError(), EBADF);
        EXPECT_EQ(out.room(1), nullptr) << "after a failure nothing more is taken";
        EXPECT_FALSE(out.write(bytes.data(), 1));
    }
    ::close(readOnly);
}

}  // namespace
}  // namespace lumarine::hosting
