/*
 * Takes PNG files apart and rebuilds them as plain byte vectors, without checking signature or
 * CRCs. One walk over the length fields finds the chunks, and the lookups by type are filters on
 * its result. New chunks are assembled in one place and get their CRC last, once type and data are
 * in position. The functions that insert or split return a new file, while the field and CRC
 * writers change the given bytes in place. Offsets found in a file no longer hold for a copy with
 * chunks inserted before them.
 */
#include "tests/support/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace lumarine::test {

std::vector<ChunkAt> ListChunks(const std::vector<uint8_t>& file)
{
    std::vector<ChunkAt> chunks;
    // Skips the 8-byte signature.
    size_t at = 8;
    // 12 bytes are the least a chunk takes: length, type and CRC, 4 each.
    while (at + 12 <= file.size()) {
        const uint32_t length = static_cast<uint32_t>(file[at]) << 24 | static_cast<uint32_t>(file[at + 1]) << 16 |
                                static_cast<uint32_t>(file[at + 2]) << 8 | file[at + 3];
        chunks.push_back(ChunkAt{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), at, length});
        // The chunk is already listed, so one with a false length can still be found, but nothing
        // after it can be located. Subtracting from the file size cannot wrap here, as the loop
        // condition ensures at + 12 fits.
        if (length > file.size() - at - 12) break;
        // An IHDR at 8 with 13 data bytes puts the next chunk at 33.
        at += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

std::vector<ChunkAt> ChunksOfType(const std::vector<uint8_t>& file, const std::string& type)
{
    std::vector<ChunkAt> found;
    for (const ChunkAt& chunk : ListChunks(file))
        if (chunk.type == type) found.push_back(chunk);
    return found;
}

std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& file)
{
    std::vector<std::string> types;
    for (const ChunkAt& chunk : ListChunks(file)) types.push_back(chunk.type);
    return types;
}

ChunkAt FirstChunk(const std::vector<uint8_t>& file, const std::string& type)
{
    const std::vector<ChunkAt> found = ChunksOfType(file, type);
    if (found.empty()) throw std::out_of_range("the file has no " + type + " chunk");
    return found.front();
}

// Writes through at(), so a position outside the vector throws std::out_of_range.
void PutBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value >> 24);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 16);
    bytes.at(at + 2) = static_cast<uint8_t>(value >> 8);
    bytes.at(at + 3) = static_cast<uint8_t>(value);
}

std::vector<uint8_t> MakeChunk(const std::string& type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk(12 + data.size(), 0);
    PutBigEndian32(chunk, 0, static_cast<uint32_t>(data.size()));
    // A type shorter than four characters leaves zero bytes, a longer one is cut.
    std::copy_n(type.begin(), std::min<size_t>(type.size(), 4), chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    FixCrc(chunk, ChunkAt{type, 0, static_cast<uint32_t>(data.size())});
    return chunk;
}

std::vector<uint8_t> InsertChunk(const std::vector<uint8_t>& file, size_t before, const std::string& type,
                                 const std::vector<uint8_t>& data, uint32_t declaredLength)
{
    const std::vector<uint8_t> chunk = MakeChunk(type, data);
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(before));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(before), file.end());
    // Comes after MakeChunk has set the CRC, which does not cover the length field and so still
    // matches the real data.
    PutBigEndian32(out, before, declaredLength);
    return out;
}

// Joins the data of the IDAT chunks, then cuts it anew: 25 bytes in pieces of 10 give 10, 10 and
// 5. pieceBytes must be above zero for the loop to advance, and the length fields must hold.
std::vector<uint8_t> SplitIdat(const std::vector<uint8_t>& file, size_t pieceBytes)
{
    std::vector<uint8_t> data;
    for (const ChunkAt& chunk : ChunksOfType(file, "IDAT"))
        data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8 + chunk.length));
    std::vector<uint8_t> out(file.begin(), file.begin() + 8);
    bool idatWritten = false;
    for (const ChunkAt& chunk : ListChunks(file)) {
        if (chunk.type != "IDAT") {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                       file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 12 + chunk.length));
            continue;
        }
        // All pieces go where the first IDAT stood; later ones are dropped, their data being
        // already included.
        if (idatWritten) continue;
        idatWritten = true;
        for (size_t at = 0; at < data.size(); at += pieceBytes) {
            const size_t length = std::min(pieceBytes, data.size() - at);
            const std::vector<uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                                             data.begin() + static_cast<std::ptrdiff_t>(at + length));
            const std::vector<uint8_t> idat = MakeChunk("IDAT", piece);
            out.insert(out.end(), idat.begin(), idat.end());
        }
    }
    return out;
}

void FixCrc(std::vector<uint8_t>& file, const ChunkAt& chunk)
{
    // The CRC covers type and data but not the length field, hence the 4 skipped here and the 4
    // added to the length below.
    const size_t start = chunk.offset + 4;
    const uLong crc = crc32(0, file.data() + start, static_cast<uInt>(chunk.length + 4));
    PutBigEndian32(file, start + 4 + chunk.length, static_cast<uint32_t>(crc));
}

std::vector<uint8_t> Truncate(const std::vector<uint8_t>& file, size_t length)
{
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size())));
}

}  // namespace lumarine::test
