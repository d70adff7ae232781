// The hosts' one way through a PNG file's chunks: the walker reads the same headers, data and CRC
// verdicts from a file and from a stream, stops where the file is damaged or cut, and holds no
// more than a piece; the writer's chunks read back as written, and a copy with chunks inserted
// after the header keeps every other byte.
#include "hosting/PngChunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hosting/FileCalls.h"
#include "hosting/PngFile.h"
#include "hosting/PngMetadata.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

namespace lumarine::hosting {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A small gray image with a text and a private chunk of noise before its image data, the private
// chunk several pieces long: IHDR, tEXt, prVt, IDAT, IEND.
Bytes Sample()
{
    test::PngShape shape;
    shape.width = 40;
    shape.height = 12;
    Bytes file = test::MakePng(shape);
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "tEXt", text, static_cast<uint32_t>(text.size()));
    const Bytes noise = Noise(3 * PngChunkWalker::kPieceSize + 123, 5);
    return test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "prVt", noise, static_cast<uint32_t>(noise.size()));
}

// An unlinked temporary file holding the bytes, its offset moved off the start.
class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& bytes) : file_(std::tmpfile())
    {
        EXPECT_NE(file_, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::fflush(file_);
        ::lseek(fd(), 3, SEEK_SET);
    }
    ~TemporaryFile() { std::fclose(file_); }
    int fd() const { return fileno(file_); }

private:
    FILE* file_;
};

// The bytes on a pipe, written by a thread of their own, as an InputFile that cannot be sought.
class Stream {
public:
    explicit Stream(const Bytes& bytes)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        std::string error;
        EXPECT_TRUE(in.open("/proc/self/fd/" + std::to_string(ends[0]), &error)) << error;
        ::close(ends[0]);
        EXPECT_FALSE(in.seekable());
        writer_ = std::thread([bytes, out = ends[1]] {
            int ignored = 0;
            WriteAll(out, bytes.data(), bytes.size(), &ignored);
            ::close(out);
        });
    }
    // Whatever the reader left is read, so that the writer ends.
    ~Stream()
    {
        while (in.get() >= 0) {
        }
        writer_.join();
    }
    Bytes rest()
    {
        Bytes bytes;
        for (int c = in.get(); c >= 0; c = in.get()) bytes.push_back(static_cast<uint8_t>(c));
        return bytes;
    }
    InputFile in;

private:
    std::thread writer_;
};

const char* CheckName(ChunkCheck check)
{
    switch (check) {
    case ChunkCheck::matches: return "ok";
    case ChunkCheck::fails: return "crc";
    case ChunkCheck::cutShort: return "cut";
    case ChunkCheck::refused: return "refused";
    }
    return "?";
}

// A walk as the damage check makes it, each chunk read through: "IHDR ok, tEXt crc". Every byte
// passed on is kept in `passed`, header first, and no piece may exceed kPieceSize.
std::string Walk(PngChunkWalker& walker, Bytes* passed)
{
    std::string walk;
    PngChunk chunk;
    while (walker.next(&chunk)) {
        if (!walk.empty()) walk += ", ";
        walk += chunk.type();
        if (!chunk.wellFormed()) return walk + " damaged";
        passed->insert(passed->end(), chunk.header, chunk.header + 8);
        const ChunkCheck check = walker.readThrough([&](const uint8_t* bytes, size_t n) {
            EXPECT_LE(n, PngChunkWalker::kPieceSize);
            passed->insert(passed->end(), bytes, bytes + n);
            return true;
        });
        walk += std::string(" ") + CheckName(check);
        if (check != ChunkCheck::matches || chunk.is("IEND")) break;
    }
    return walk;
}

TEST(PngChunkWalker, ReadsTheSameFromAFileAndAStreamAndStopsAtDamage)
{
    const Bytes good = Sample();
    const std::vector<test::ChunkAt> chunks = test::ListChunks(good);
    ASSERT_EQ(test::ChunkTypes(good), (std::vector<std::string>{"IHDR", "tEXt", "prVt", "IDAT", "IEND"}));
    const test::ChunkAt prvt = chunks[2];
    struct Case {
        std::string name;
        Bytes file;
        std::string walk;
    };
    std::vector<Case> cases = {
        {"a good file", good, "IHDR ok, tEXt ok, prVt ok, IDAT ok, IEND ok"},
        {"cut inside a chunk header", test::Truncate(good, chunks[3].offset + 5), "IHDR ok, tEXt ok, prVt ok"},
        {"cut inside a chunk's data", test::Truncate(good, prvt.offset + 8 + 1000), "IHDR ok, tEXt ok, prVt cut"},
        {"cut inside the last CRC", test::Truncate(good, good.size() - 2), "IHDR ok, tEXt ok, prVt ok, IDAT ok, IEND cut"},
        {"bytes after IEND", good, "IHDR ok, tEXt ok, prVt ok, IDAT ok, IEND ok"},
    };
    cases.back().file.insert(cases.back().file.end(), {'j', 'u', 'n', 'k'});
    // A length that the file cannot hold, one past PNG's limit, and a type that is no type.
    Bytes huge = good;
    test::PutBigEndian32(huge, prvt.offset, 0x7FFFFFF0);
    cases.push_back({"a length the file cannot hold", huge, "IHDR ok, tEXt ok, prVt cut"});
    test::PutBigEndian32(huge, prvt.offset, 0x80000000u);
    cases.push_back({"a length past PNG's limit", huge, "IHDR ok, tEXt ok, prVt damaged"});
    Bytes badType = good;
    badType[prvt.offset + 6] = '1';
    cases.push_back({"a type that is not letters", badType, "IHDR ok, tEXt ok, pr1t damaged"});
    // A bad CRC at each chunk in turn ends the walk there.
    const char* walked[] = {"IHDR", "tEXt", "prVt", "IDAT", "IEND"};
    for (size_t k = 0; k < chunks.size(); ++k) {
        Bytes bad = good;
        bad[chunks[k].offset + 8 + chunks[k].length] ^= 0x40;
        std::string walk;
        for (size_t i = 0; i <= k; ++i) walk += std::string(i == 0 ? "" : ", ") + walked[i] + (i == k ? " crc" : " ok");
        cases.push_back({"a bad CRC in chunk " + std::to_string(k), bad, walk});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes fromFile;
        {
            TemporaryFile file(c.file);
            PngChunkWalker walker(file.fd());
            EXPECT_EQ(Walk(walker, &fromFile), c.walk) << "from a file";
            EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 3) << "the file's offset moved";
        }
        Bytes fromStream;
        {
            Stream stream(c.file);
            Bytes signature(8);
            ASSERT_TRUE(stream.in.readExact(signature.data(), 8));
            PngChunkWalker walker(stream.in);
            EXPECT_EQ(Walk(walker, &fromStream), c.walk) << "from a stream";
        }
        EXPECT_EQ(fromFile, fromStream);
        // What was passed on is the file as it stands, from its first chunk.
        ASSERT_LE(fromFile.size() + 8, c.file.size());
        EXPECT_TRUE(std::equal(fromFile.begin(), fromFile.end(), c.file.begin() + 8));
    }
}

TEST(PngChunkWalker, StopsWhereAskedHavingReadNothingBeyond)
{
    const Bytes file = Sample();
    const test::ChunkAt idat = test::FirstChunk(file, "IDAT");
    Stream stream(file);
    Bytes signature(8);
    ASSERT_TRUE(stream.in.readExact(signature.data(), 8));
    PngChunkWalker walker(stream.in);
    PngChunk chunk;
    ASSERT_TRUE(walker.next(&chunk));
    uint8_t ihdr[13];
    ASSERT_TRUE(walker.readData(ihdr, 13));
    EXPECT_EQ(BigEndian32(ihdr), 40u);
    EXPECT_EQ(BigEndian32(ihdr + 4), 12u);
    EXPECT_FALSE(walker.readData(ihdr, 1)) << "IHDR has 13 bytes";
    std::vector<std::string> types = {chunk.type()};
    while (walker.next(&chunk) && !chunk.is("IDAT")) types.push_back(chunk.type());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "prVt"}));
    EXPECT_EQ(chunk.offset, static_cast<int64_t>(idat.offset));
    EXPECT_EQ(chunk.length, idat.length);
    // The stream stands at the image data's first byte: the walk read its header and no more.
    EXPECT_EQ(stream.rest(), Bytes(file.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8), file.end()));
}

TEST(PngChunkWalker, ReadsAChunkWholeWithItsVerdict)
{
    const Bytes file = Sample();
    const test::ChunkAt text = test::FirstChunk(file, "tEXt");
    const Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(text.offset + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(text.offset + 8 + text.length));
    Bytes bad = file;
    bad[text.offset + 9] ^= 1;
    const struct {
        const char* name;
        Bytes file;
        ChunkCheck check;
    } cases[] = {
        {"as written", file, ChunkCheck::matches},
        {"a byte of its data changed", bad, ChunkCheck::fails},
        {"its CRC cut", test::Truncate(file, text.offset + 8 + text.length + 3), ChunkCheck::cutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFile temporary(c.file);
        PngChunkWalker walker(temporary.fd());
        PngChunk chunk;
        ASSERT_TRUE(walker.next(&chunk));
        ASSERT_TRUE(walker.next(&chunk));
        ASSERT_TRUE(chunk.is("tEXt"));
        Bytes data;
        EXPECT_EQ(walker.readWhole(&data), c.check);
        if (c.check == ChunkCheck::matches) {
            EXPECT_EQ(data, expected);
        }
        EXPECT_EQ(walker.holdsWholeChunk(), c.check != ChunkCheck::cutShort);
    }
}

Bytes Output(const std::function<void(OutputStream&)>& write)
{
    TemporaryFile file({});
    ::lseek(file.fd(), 0, SEEK_SET);
    OutputStream out(file.fd());
    write(out);
    EXPECT_TRUE(out.flush());
    const off_t size = ::lseek(file.fd(), 0, SEEK_END);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_TRUE(ReadAllAt(file.fd(), bytes.data(), bytes.size(), 0) || bytes.empty());
    return bytes;
}

TEST(PngChunkWriter, WritesChunksThatReadBack)
{
    const struct {
        const char* type;
        Bytes data;
    } cases[] = {
        {"prVt", {}},
        {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a', 'b'}},
        {"zzZZ", Noise(3 * OutputStream::kBufferSize + 7, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const Bytes written = Output([&](OutputStream& out) {
            std::string error;
            EXPECT_TRUE(WritePngChunk(out, c.type, c.data.data(), c.data.size(), &error)) << error;
        });
        // As PNG stores it, by the tests' own chunk maker.
        EXPECT_EQ(written, test::MakeChunk(c.type, c.data));
        Bytes file(kPngSignature, kPngSignature + 8);
        file.insert(file.end(), written.begin(), written.end());
        TemporaryFile temporary(file);
        PngChunkWalker walker(temporary.fd());
        PngChunk chunk;
        ASSERT_TRUE(walker.next(&chunk));
        EXPECT_EQ(chunk.type(), c.type);
        Bytes data;
        EXPECT_EQ(walker.readWhole(&data), ChunkCheck::matches);
        EXPECT_EQ(data, c.data);
        EXPECT_FALSE(walker.next(&chunk));
    }
    for (const char* type : {"tEX", "tEXt2", "tE1t", "t Xt"}) {
        SCOPED_TRACE(type);
        std::string error;
        const Bytes written = Output([&](OutputStream& out) {
            EXPECT_FALSE(WritePngChunk(out, type, nullptr, 0, &error));
        });
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(error, "a chunk's type must be four letters");
    }
}

TEST(PngChunkWriter, InsertsAfterTheHeaderAndKeepsEveryOtherByte)
{
    test::PngShape shape;
    shape.width = 300;
    shape.height = 200;
    shape.colorType = 2;
    Bytes file = test::MakePng(shape);
    // Image data several pieces long, in several chunks, and bytes after IEND that stay behind.
    file = test::SplitIdat(file, 70000);
    ASSERT_GT(test::ChunksOfType(file, "IDAT").size(), 1u);
    Bytes withTail = file;
    withTail.insert(withTail.end(), {'t', 'a', 'i', 'l'});
    const std::vector<PngChunkData> inserted = {
        {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'e', 'l', 'l', 'o'}},
        {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
    };
    TemporaryFile source(withTail);
    const Bytes copy = Output([&](OutputStream& out) {
        std::string error;
        EXPECT_TRUE(CopyPngInsertingChunks(source.fd(), out, inserted, &error)) << error;
    });
    EXPECT_EQ(::lseek(source.fd(), 0, SEEK_CUR), 3) << "the file's offset moved";
    Bytes expected(file.begin(), file.begin() + 33);
    for (const PngChunkData& chunk : inserted) {
        const Bytes made = test::MakeChunk(chunk.type, chunk.data);
        expected.insert(expected.end(), made.begin(), made.end());
    }
    expected.insert(expected.end(), file.begin() + 33, file.end());
    EXPECT_EQ(copy, expected);
    // libpng reads the copy as the same image, and a host finds the chunks in it.
    const test::DecodedPng before = test::DecodePng(file);
    const test::DecodedPng after = test::DecodePng(copy);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.rows, before.rows);
    TemporaryFile copied(copy);
    const PngMetadata meta = ReadPngMetadata(copied.fd());
    EXPECT_EQ(PngComment(meta), "hello");
    EXPECT_TRUE(meta.hasResolution);
    EXPECT_EQ(meta.pixelsPerUnitX, 2835u);
}

TEST(PngChunkWriter, RefusesToCopyADamagedFileAndSaysWhy)
{
    const Bytes file = test::MakePng(test::PngShape{});
    const test::ChunkAt idat = test::FirstChunk(file, "IDAT");
    Bytes badCrc = file;
    badCrc[idat.offset + 8 + idat.length] ^= 1;
    Bytes textFirst = test::InsertChunk(file, 8, "tEXt", {'a', 0, 'b'}, 3);
    Bytes badHeader = file;
    test::PutBigEndian32(badHeader, idat.offset, 0x80000001u);
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"no signature", Bytes(file.begin() + 1, file.end()), "it is not a PNG file"},
        {"a chunk before IHDR", textFirst, "it does not begin with its header chunk (IHDR)"},
        {"a bad CRC", badCrc, "its IDAT chunk fails its CRC check"},
        {"cut in the image data", test::Truncate(file, idat.offset + 10), "it is cut short inside its IDAT chunk"},
        {"cut before IEND", test::Truncate(file, file.size() - 12), "it is cut short: it ends before its last chunk (IEND)"},
        {"a damaged header", badHeader, "a chunk header is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFile source(c.file);
        std::string error;
        Output([&](OutputStream& out) {
            EXPECT_FALSE(CopyPngInsertingChunks(source.fd(), out, {{"tEXt", {'k', 0}}}, &error));
            EXPECT_EQ(out.ioError(), 0);
        });
        EXPECT_EQ(error, c.error);
    }
    // A write that fails is told by its errno.
    TemporaryFile source(file);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    OutputStream out(full);
    std::string error;
    EXPECT_FALSE(CopyPngInsertingChunks(source.fd(), out, {}, &error));
    EXPECT_EQ(out.ioError(), ENOSPC);
    EXPECT_EQ(error, ErrnoText(ENOSPC));
    ::close(full);
}

}  // namespace
}  // namespace lumarine::hosting
