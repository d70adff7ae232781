// A PNG file's chunks as the hosts walk and write them: each chunk's header (length and type) read
// in file order, its data read whole or passed through in pieces, its CRC checked on the way; and
// chunks written, alone or inserted into a copy of a file after its header chunk. Whatever the
// file's size, a walk or a copy holds no more than one piece of it.
#ifndef LUMARINE_HOSTING_PNGCHUNKS_H
#define LUMARINE_HOSTING_PNGCHUNKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"

namespace lumarine::hosting {

uint32_t BigEndian32(const uint8_t* bytes);
void StoreBigEndian32(uint8_t* bytes, uint32_t value);

// PNG's own limit on a chunk's length.
constexpr uint32_t kLargestPngChunk = 0x7FFFFFFF;

// Whether four bytes are a chunk type PNG allows: ASCII letters only.
bool IsPngChunkType(const uint8_t* type);

struct PngChunk {
    int64_t offset = 0;  // of its length field, from the file's first byte
    uint32_t length = 0;
    uint8_t header[8] = {};  // its length and type as the file has them
    const uint8_t* typeBytes() const { return header + 4; }
    std::string type() const;
    bool is(const char* type) const;
    // A length within PNG's limit and a type of letters: a header that can be believed.
    bool wellFormed() const;
};

// What reading the rest of a chunk found.
enum class ChunkCheck {
    matches,   // its CRC matches its type and data
    fails,     // its CRC does not
    cutShort,  // the file stops before its last byte, or cannot be read
    refused,   // the sink refused a piece
};

// Walks a PNG file's chunks, from the first chunk after the signature: next() reads one chunk
// header, and the chunk's data is read only when asked (readData, readWhole, readThrough). The
// caller stops where it likes: nothing after the last header asked for is read, except for what
// a stream makes the walker read through.
class PngChunkWalker {
public:
    // Hands the data of a chunk on, with its CRC, in pieces of at most kPieceSize bytes as the
    // file has them; false refuses a piece and ends the read.
    using Sink = std::function<bool(const uint8_t* bytes, size_t n)>;
    static constexpr size_t kPieceSize = 64 * 1024;

    // A seekable file, read with pread (its file offset stays where it is).
    explicit PngChunkWalker(int fd);
    // An input read in order, standing after its signature (a stream that cannot be sought: what
    // a chunk the caller passes over holds is read and dropped).
    explicit PngChunkWalker(InputFile& in);
    PngChunkWalker(const PngChunkWalker&) = delete;
    PngChunkWalker& operator=(const PngChunkWalker&) = delete;

    // Passes over what is left of the current chunk and reads the next chunk's header; false
    // when the file stops before a whole header or cannot be read. A header that is not
    // wellFormed() is answered too: the walk cannot go on past it.
    bool next(PngChunk* chunk);
    // The next n bytes of the current chunk's data (the first ones, for IHDR's fields); false when
    // the chunk has fewer left or the file stops before them.
    bool readData(uint8_t* out, size_t n);
    // The current chunk's data, whole (it must not have been read from yet), and its CRC checked.
    ChunkCheck readWhole(std::vector<uint8_t>* data);
    // The rest of the current chunk's data and its CRC, to `sink` (or only checked, without one).
    ChunkCheck readThrough(const Sink& sink = nullptr);
    // Whether the file holds the current chunk to its last byte; the chunk's data is not read
    // from a file that can be sought. A stream is read through to the chunk's CRC, so its data
    // can no longer be read (readWhole and readData answer that the chunk is cut short).
    bool holdsWholeChunk();

private:
    bool readAt(int64_t at, uint8_t* out, size_t n);

    int fd_ = -1;
    InputFile* in_ = nullptr;
    int64_t streamAt_ = 8;  // how far a stream has been read
    std::vector<uint8_t> piece_;
    int64_t nextAt_ = 8;  // where the first chunk's header is; -1 once a header could not be read
    bool inChunk_ = false;
    PngChunk chunk_;
    uint32_t dataRead_ = 0;
    unsigned long crc_ = 0;
};

// Writes one chunk as PNG stores it: its length, type and data, and the CRC of type and data
// (zlib's crc32). False, with why in `error`, for a type that is not four letters, data longer
// than a chunk may hold, or a write that fails (out.ioError() tells its errno).
bool WritePngChunk(OutputStream& out, const char* type, const uint8_t* data, size_t n, std::string* error);

struct PngChunkData {
    std::string type;
    std::vector<uint8_t> data;
};

// Copies the PNG file on `fd` (read with pread from its first byte) to `out`: its signature and
// its header chunk (IHDR) as they are, then `inserted`, then every other chunk as the file has it
// up to and with IEND, and nothing after IEND; then flushes `out`. Every chunk copied must check
// against its CRC. False, with why in `error`: the file's fault as a sentence about it ("it is cut
// short ..."), or a write's errno text (out.ioError() is then not 0).
bool CopyPngInsertingChunks(int fd, OutputStream& out, const std::vector<PngChunkData>& inserted,
                            std::string* error);

}  // namespace lumarine::hosting

#endif
