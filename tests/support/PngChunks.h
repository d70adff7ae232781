// Chunk surgery on PNG files held in memory: listing, finding, making and inserting chunks,
// spreading the image data over several IDAT chunks, patching a CRC, cutting a file short.
#ifndef LUMARINE_TESTS_SUPPORT_PNGCHUNKS_H
#define LUMARINE_TESTS_SUPPORT_PNGCHUNKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::test {

struct ChunkAt {
    std::string type;
    size_t offset;  // of the length field
    uint32_t length;
};

// The chunks after the signature, in file order, as far as their length fields hold.
std::vector<ChunkAt> ListChunks(const std::vector<uint8_t>& file);
std::vector<ChunkAt> ChunksOfType(const std::vector<uint8_t>& file, const std::string& type);
std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& file);
// The first chunk of the type; throws std::out_of_range when the file has none.
ChunkAt FirstChunk(const std::vector<uint8_t>& file, const std::string& type);

// A big-endian 32-bit field (a length, an IHDR size) written over the four bytes at `at`.
void PutBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
// A whole chunk: length, type, data, CRC.
std::vector<uint8_t> MakeChunk(const std::string& type, const std::vector<uint8_t>& data);
// The file with a chunk of this type and data inserted before the chunk at offset `before`, its
// CRC over the data given, and then its length field set to `declaredLength` (which may lie).
std::vector<uint8_t> InsertChunk(const std::vector<uint8_t>& file, size_t before, const std::string& type,
                                 const std::vector<uint8_t>& data, uint32_t declaredLength);
// The file with its image data spread over IDAT chunks of at most pieceBytes each.
std::vector<uint8_t> SplitIdat(const std::vector<uint8_t>& file, size_t pieceBytes);

// Sets the chunk's CRC to match its type and data as they stand in the file now.
void FixCrc(std::vector<uint8_t>& file, const ChunkAt& chunk);
// The first `length` bytes of the file (all of it when it is shorter).
std::vector<uint8_t> Truncate(const std::vector<uint8_t>& file, size_t length);

}  // namespace lumarine::test

#endif
