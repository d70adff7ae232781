// The hosts' chunk walker and chunk writer on the fuzzer's bytes as a file. Besides the sanitizers'
// checks: the walker, over the file and over the same bytes read as a stream, finds the chunks and
// CRC verdicts that a plain reading of the bytes finds; and a copy with chunks inserted after the
// header chunk is the file's bytes to IEND with those chunks between, or fails for a fault that
// the file has.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"
#include "hosting/PngChunks.h"

using namespace lumarine;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

// A chunk as the bytes hold it, read without the walker.
struct Expected {
    size_t offset = 0;
    uint32_t length = 0;
    bool wellFormed = false;
    hosting::ChunkCheck check = hosting::ChunkCheck::cutShort;
};

std::vector<Expected> ChunksOf(const uint8_t* data, size_t size)
{
    std::vector<Expected> chunks;
    for (size_t at = 8; at <= size && size - at >= 8;) {
        Expected chunk;
        chunk.offset = at;
        chunk.length = hosting::BigEndian32(data + at);
        chunk.wellFormed = chunk.length <= hosting::kLargestPngChunk && hosting::IsPngChunkType(data + at + 4);
        const size_t end = at + 12 + chunk.length;
        if (chunk.wellFormed && end <= size) {
            const uLong crc = crc32(crc32(0L, data + at + 4, 4), data + at + 8, chunk.length);
            chunk.check = hosting::BigEndian32(data + end - 4) == static_cast<uint32_t>(crc) ? hosting::ChunkCheck::matches
                                                                                             : hosting::ChunkCheck::fails;
        }
        chunks.push_back(chunk);
        if (!chunk.wellFormed || end > size) break;
        at = end;
    }
    return chunks;
}

// Walks the file with `walker` as the hosts do and checks each chunk against `expected`; the
// chunk's data is read in the way its place in the walk chooses, so that every reading is tried.
void Walk(hosting::PngChunkWalker& walker, bool seekable, const uint8_t* data, const std::vector<Expected>& expected)
{
    hosting::PngChunk chunk;
    size_t i = 0;
    for (; walker.next(&chunk); ++i) {
        Check(i < expected.size());
        const Expected& e = expected[i];
        Check(chunk.offset == static_cast<int64_t>(e.offset) && chunk.length == e.length);
        Check(std::memcmp(chunk.header, data + e.offset, 8) == 0);
        Check(chunk.wellFormed() == e.wellFormed);
        if (!chunk.wellFormed()) {
            ++i;
            break;
        }
        const uint8_t* bytes = data + e.offset + 8;
        std::vector<uint8_t> read;
        hosting::ChunkCheck check;
        switch (i % 4) {
        case 0:
            // As the metadata reader does: whole, once the file is known to hold it (a stream's
            // check reads the chunk through, so a reader of a stream asks only for a small chunk).
            if (seekable && !walker.holdsWholeChunk()) {
                check = hosting::ChunkCheck::cutShort;
                break;
            }
            if (!seekable && e.length > (1u << 20)) {
                check = walker.readThrough();
                break;
            }
            check = walker.readWhole(&read);
            if (check != hosting::ChunkCheck::cutShort) Check(read.size() == e.length);
            break;
        case 1: {
            // As a copy does: the data and the CRC after it, in pieces.
            check = walker.readThrough([&](const uint8_t* piece, size_t n) {
                Check(n > 0 && n <= hosting::PngChunkWalker::kPieceSize);
                read.insert(read.end(), piece, piece + n);
                return true;
            });
            if (check != hosting::ChunkCheck::cutShort) {
                Check(read.size() == static_cast<size_t>(e.length) + 4);
                read.resize(e.length);
            }
            break;
        }
        case 2: {
            // As the header's reader does: the first bytes, then the rest only checked.
            const size_t first = e.length < 13 ? e.length : 13;
            uint8_t head[13];
            if (!walker.readData(head, first)) {
                check = hosting::ChunkCheck::cutShort;
                break;
            }
            Check(std::memcmp(head, bytes, first) == 0);
            check = walker.readThrough();
            break;
        }
        default:
            // Passed over unread.
            continue;
        }
        Check(check == e.check);
        if (check != hosting::ChunkCheck::cutShort && !read.empty())
            Check(std::memcmp(read.data(), bytes, read.size()) == 0);
        if (check == hosting::ChunkCheck::cutShort) {
            ++i;
            break;
        }
    }
    // A walk ends at the last header that the bytes hold whole, or at the first it cannot go past.
    Check(i == expected.size());
}

int MemoryFile(const char* name, const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> Contents(int fd)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    Check(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return bytes;
}

void AppendChunk(std::vector<uint8_t>* out, const hosting::PngChunkData& chunk)
{
    uint8_t number[4];
    hosting::StoreBigEndian32(number, static_cast<uint32_t>(chunk.data.size()));
    out->insert(out->end(), number, number + 4);
    out->insert(out->end(), chunk.type.begin(), chunk.type.end());
    out->insert(out->end(), chunk.data.begin(), chunk.data.end());
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.type.data()), 4);
    if (!chunk.data.empty()) crc = crc32(crc, chunk.data.data(), static_cast<uInt>(chunk.data.size()));
    hosting::StoreBigEndian32(number, static_cast<uint32_t>(crc));
    out->insert(out->end(), number, number + 4);
}

// The copy's promise, against the expected chunks: the signature and IHDR, the inserted chunks,
// then the file's chunks to IEND, byte for byte; or a failure exactly when the file has a fault
// on the way (no signature, a first chunk other than IHDR, a damaged header, a failing CRC, no
// IEND).
void Copy(int fd, const uint8_t* data, size_t size, const std::vector<Expected>& expected)
{
    const std::vector<hosting::PngChunkData> inserted = {
        {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'f', 'u', 'z', 'z'}},
        {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
        {"zzZz", {}},
    };
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    size_t iend = 0;  // the index of IEND among the chunks, when the file is whole up to it
    bool sound = size >= 8 && std::memcmp(data, kSignature, 8) == 0 && !expected.empty() &&
                 std::memcmp(data + expected[0].offset + 4, "IHDR", 4) == 0;
    for (bool found = false; sound && !found; ++iend) {
        sound = iend < expected.size() && expected[iend].wellFormed &&
                expected[iend].check == hosting::ChunkCheck::matches;
        found = sound && std::memcmp(data + expected[iend].offset + 4, "IEND", 4) == 0;
    }
    const int copy = ::memfd_create("fuzz-chunks-copy", MFD_CLOEXEC);
    if (copy < 0) return;
    hosting::OutputStream out(copy);
    std::string error;
    const bool copied = hosting::CopyPngInsertingChunks(fd, out, inserted, &error);
    Check(copied == sound);
    Check(out.ioError() == 0);
    if (copied) {
        const size_t afterHeader = expected[0].offset + 12 + expected[0].length;
        const size_t afterEnd = expected[iend - 1].offset + 12 + expected[iend - 1].length;
        std::vector<uint8_t> want(data, data + afterHeader);
        for (const hosting::PngChunkData& chunk : inserted) AppendChunk(&want, chunk);
        want.insert(want.end(), data + afterHeader, data + afterEnd);
        Check(Contents(copy) == want);
    } else {
        Check(!error.empty());
    }
    ::close(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = MemoryFile("fuzz-chunks", data, size);
    if (fd < 0) return 0;
    const std::vector<Expected> expected = ChunksOf(data, size);

    hosting::PngChunkWalker onFile(fd);
    Walk(onFile, true, data, expected);

    // The same bytes as a stream that cannot go back, standing after the signature.
    if (size >= 8) {
        hosting::InputFile in;
        std::string error;
        Check(in.open("/proc/self/fd/" + std::to_string(fd), &error));
        uint8_t signature[8];
        Check(in.readExact(signature, 8));
        hosting::PngChunkWalker onStream(in);
        Walk(onStream, false, data, expected);
    }

    Copy(fd, data, size, expected);
    ::close(fd);
    return 0;
}
