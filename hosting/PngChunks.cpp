/*
 * Walks a PNG file chunk by chunk, checks each chunk's CRC as its data goes by, and writes chunks
 * out again. A walker reads from a descriptor or from a forward-only input through one function,
 * readAt, and works on the chunk that next() entered last: its offset, the count of data bytes
 * read and the running CRC are shared by the reading methods. So next() comes first, and data is
 * read in order. CopyPngInsertingChunks joins the walker to WritePngChunk to copy a file with
 * chunks added.
 */
#include "hosting/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosting/FileCalls.h"
#include "hosting/PngFile.h"

namespace lumarine::hosting {

uint32_t BigEndian32(const uint8_t* bytes)
{
    // The casts come before the shifts because a byte is promoted to int, where a first byte of
    // 128 or more would reach the sign bit. Bytes 0, 0, 1, 2 give 258.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void StoreBigEndian32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

bool IsPngChunkType(const uint8_t* type)
{
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

std::string PngChunk::type() const
{
    return std::string(reinterpret_cast<const char*>(header + 4), 4);
}

bool PngChunk::is(const char* name) const
{
    // The length is compared first, so that memcmp never reads past the end of a shorter name.
    return std::strlen(name) == 4 && std::memcmp(header + 4, name, 4) == 0;
}

bool PngChunk::wellFormed() const
{
    // next() hands out a header without this test, so a caller asks before it relies on the
    // length, which is whatever the file says.
    return length <= kLargestPngChunk && IsPngChunkType(header + 4);
}

PngChunkWalker::PngChunkWalker(int fd) : fd_(fd) {}

PngChunkWalker::PngChunkWalker(InputFile& in) : in_(&in) {}

bool PngChunkWalker::readAt(int64_t at, uint8_t* out, size_t n)
{
    if (in_ == nullptr) return ReadAllAt(fd_, out, n, at);
    // A stream goes only forward: what lies before `at` is read and dropped.
    while (streamAt_ < at) {
        if (piece_.empty()) piece_.resize(kPieceSize);
        const size_t skip = static_cast<size_t>(std::min<int64_t>(at - streamAt_, static_cast<int64_t>(kPieceSize)));
        if (!in_->readExact(piece_.data(), skip)) return false;
        streamAt_ += static_cast<int64_t>(skip);
    }
    // A stream already past `at` cannot go back: asking for earlier bytes fails here and reads
    // nothing.
    if (streamAt_ != at || !in_->readExact(out, n)) return false;
    streamAt_ += static_cast<int64_t>(n);
    return true;
}

bool PngChunkWalker::next(PngChunk* chunk)
{
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. One at offset 8 with
    // 13 data bytes is followed by one at 33, however much of its data was read. nextAt_ serves
    // only the first call; after a failed one it keeps every later call failing.
    const int64_t at = inChunk_ ? chunk_.offset + 12 + static_cast<int64_t>(chunk_.length) : nextAt_;
    inChunk_ = false;
    PngChunk read;
    read.offset = at;
    // A walk that has met the end stays there: a stream's reads have moved past it by then.
    nextAt_ = -1;
    if (at < 0 || !readAt(at, read.header, 8)) return false;
    read.length = BigEndian32(read.header);
    chunk_ = read;
    inChunk_ = true;
    dataRead_ = 0;
    // A PNG chunk's CRC covers its type and data but not its length, so the sum starts with the
    // type here and the data is added as it is read.
    crc_ = crc32(0L, chunk_.typeBytes(), 4);
    *chunk = read;
    return true;
}

bool PngChunkWalker::readData(uint8_t* out, size_t n)
{
    // dataRead_ never passes the length, so the subtraction cannot wrap, and a request beyond the
    // data fails before anything is read.
    if (!inChunk_ || n > chunk_.length - dataRead_) return false;
    // zlib's crc32 answers its initial value, not the sum so far, for no buffer.
    if (n == 0) return true;
    if (!readAt(chunk_.offset + 8 + dataRead_, out, n)) return false;
    crc_ = crc32(crc_, out, static_cast<uInt>(n));
    dataRead_ += static_cast<uint32_t>(n);
    return true;
}

ChunkCheck PngChunkWalker::readWhole(std::vector<uint8_t>* data)
{
    data->clear();
    // The whole data is wanted, so a chunk already read in part is turned down.
    if (!inChunk_ || dataRead_ != 0) return ChunkCheck::cutShort;
    data->resize(chunk_.length);
    if (!readData(data->data(), data->size())) return ChunkCheck::cutShort;
    uint8_t stored[4];
    if (!readAt(chunk_.offset + 8 + chunk_.length, stored, 4)) return ChunkCheck::cutShort;
    // On a mismatch `data` still holds the bytes read; the answer alone tells that they are
    // damaged.
    return BigEndian32(stored) == static_cast<uint32_t>(crc_) ? ChunkCheck::matches : ChunkCheck::fails;
}

ChunkCheck PngChunkWalker::readThrough(const Sink& sink)
{
    if (!inChunk_) return ChunkCheck::cutShort;
    if (piece_.empty()) piece_.resize(kPieceSize);
    // The data and the CRC after it in one run of pieces, as they lie in the file.
    int64_t left = static_cast<int64_t>(chunk_.length - dataRead_) + 4;
    // Goes on from where readData stopped, so the sink gets only the data not yet read, then the
    // CRC.
    int64_t from = chunk_.offset + 8 + dataRead_;
    int64_t dataLeft = static_cast<int64_t>(chunk_.length - dataRead_);
    uint8_t stored[4];
    size_t storedAt = 0;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kPieceSize)));
        if (!readAt(from, piece_.data(), n)) return ChunkCheck::cutShort;
        const size_t data = static_cast<size_t>(std::min<int64_t>(dataLeft, static_cast<int64_t>(n)));
        crc_ = crc32(crc_, piece_.data(), static_cast<uInt>(data));
        // What follows the data in a piece is the stored CRC. It can be split between two pieces,
        // so storedAt carries on from one to the next.
        for (size_t i = data; i < n; ++i) stored[storedAt++] = piece_[i];
        dataLeft -= static_cast<int64_t>(data);
        dataRead_ += static_cast<uint32_t>(data);
        // The sink has the bytes before the CRC is compared, so it may have taken a damaged chunk
        // whole by the time `fails` is answered. Without a sink the chunk is only checked.
        if (sink && !sink(piece_.data(), n)) return ChunkCheck::refused;
        from += static_cast<int64_t>(n);
        left -= static_cast<int64_t>(n);
    }
    return BigEndian32(stored) == static_cast<uint32_t>(crc_) ? ChunkCheck::matches : ChunkCheck::fails;
}

bool PngChunkWalker::holdsWholeChunk()
{
    if (!inChunk_) return false;
    uint8_t crc[4];
    // The CRC comes last, so if it can be read the chunk is all there; its value is not compared.
    // On a stream this drops the data on the way, which can't be read afterwards, though next()
    // still works.
    return readAt(chunk_.offset + 8 + static_cast<int64_t>(chunk_.length), crc, 4);
}

bool WritePngChunk(OutputStream& out, const char* type, const uint8_t* data, size_t n, std::string* error)
{
    const uint8_t* typeBytes = reinterpret_cast<const uint8_t*>(type);
    if (std::strlen(type) != 4 || !IsPngChunkType(typeBytes)) {
        *error = "a chunk's type must be four letters";
        return false;
    }
    if (n > kLargestPngChunk) {
        *error = "a chunk holds at most " + std::to_string(kLargestPngChunk) + " bytes";
        return false;
    }
    uint8_t header[8];
    StoreBigEndian32(header, static_cast<uint32_t>(n));
    std::memcpy(header + 4, type, 4);
    uLong crc = crc32(0L, typeBytes, 4);
    // zlib's crc32 takes at most 4 GB less one at a call; a chunk is below 2 GB.
    if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
    uint8_t trailer[4];
    StoreBigEndian32(trailer, static_cast<uint32_t>(crc));
    // Success means that `out` took the bytes; the last of them may wait in its buffer until the
    // caller flushes.
    if (out.write(header, 8) && (n == 0 || out.write(data, n)) && out.write(trailer, 4)) return true;
    *error = ErrnoText(out.ioError());
    return false;
}

// Puts the new chunks straight after IHDR, which PNG requires to be first, and copies the rest
// unchanged, including chunks of the same types. On failure `out` may already have taken part of
// the file.
bool CopyPngInsertingChunks(int fd, OutputStream& out, const std::vector<PngChunkData>& inserted, std::string* error)
{
    uint8_t signature[8];
    if (!ReadAllAt(fd, signature, 8, 0) || !HasPngSignature(signature, 8)) {
        *error = "it is not a PNG file";
        return false;
    }
    bool writeFailed = false;
    const PngChunkWalker::Sink copy = [&](const uint8_t* bytes, size_t n) {
        writeFailed = !out.write(bytes, n);
        return !writeFailed;
    };
    auto failWrite = [&]() {
        *error = ErrnoText(out.ioError());
        return false;
    };
    if (!out.write(signature, 8)) return failWrite();
    PngChunkWalker walker(fd);
    PngChunk chunk;
    for (bool first = true;; first = false) {
        if (!walker.next(&chunk)) {
            *error = "it is cut short: it ends before its last chunk (IEND)";
            return false;
        }
        if (!chunk.wellFormed()) {
            *error = "a chunk header is damaged";
            return false;
        }
        if (first && !chunk.is("IHDR")) {
            *error = "it does not begin with its header chunk (IHDR)";
            return false;
        }
        // readThrough hands the sink the data and the CRC but not the header, so the header is
        // written here, once it has passed the checks above.
        if (!out.write(chunk.header, 8)) return failWrite();
        switch (walker.readThrough(copy)) {
        case ChunkCheck::matches: break;
        case ChunkCheck::fails: *error = "its " + chunk.type() + " chunk fails its CRC check"; return false;
        case ChunkCheck::cutShort: *error = "it is cut short inside its " + chunk.type() + " chunk"; return false;
        case ChunkCheck::refused: return failWrite();
        }
        if (first)
            for (const PngChunkData& added : inserted)
                if (!WritePngChunk(out, added.type.c_str(), added.data.data(), added.data.size(), error)) return false;
        // The copy ends with IEND; bytes that follow it in the source are left out.
        if (chunk.is("IEND")) break;
    }
    if (!out.flush()) return failWrite();
    return !writeFailed;
}

}  // namespace lumarine::hosting
