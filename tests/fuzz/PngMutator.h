// A mutator for the PNG fuzz targets that works on chunks and mends every CRC after it: a byte
// mutator on its own changes data without its CRC, so nearly every input it makes stops at the
// first CRC check and never reaches the decoders. This one parses the input as a PNG's chunks,
// changes a chunk's data (or the inflated bytes of a compressed one: the image data, zTXt, iTXt,
// iCCP), its type, or the chunks' order and number, and writes the file again with every length
// and CRC correct (and the signature, see MutatePng). The bytes within a chunk are changed by a byte mutator given by the
// caller (libFuzzer's LLVMFuzzerMutate in the fuzz targets), so its dictionary and its comparisons'
// values still count. Test code of its own: it shares nothing with the hosts' chunk readers.
#ifndef LUMARINE_TESTS_FUZZ_PNGMUTATOR_H
#define LUMARINE_TESTS_FUZZ_PNGMUTATOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::fuzz {

// Changes data[0, size) in place within maxSize bytes and answers the new size (LLVMFuzzerMutate's form).
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t maxSize);

struct PngChunk {
    std::string type;  // four bytes, as found (any bytes)
    std::vector<uint8_t> data;
    uint32_t crc = 0;  // as found; written fresh by WritePng
};

struct ParsedPng {
    bool signature = false;  // the first eight bytes are the PNG signature
    std::vector<PngChunk> chunks;  // after the first eight bytes, as far as the length fields hold
    size_t tail = 0;  // bytes after the last whole chunk (a chunk cut short, or garbage)
};

ParsedPng ParsePng(const uint8_t* data, size_t size);
// The signature (PNG's when null) and the chunks, each with its length and a CRC over its type and data.
std::vector<uint8_t> WritePng(const std::vector<PngChunk>& chunks, const uint8_t* signature = nullptr);

// What a file's chunk structure is: signature, whole chunks, how many of them fail their CRC.
struct ChunkCheck {
    bool signature = false;
    size_t chunks = 0;
    size_t badCrcs = 0;
    size_t tail = 0;
    bool firstCrcGood = false;  // there is a first chunk and its CRC holds: past libpng's first CRC check
};
ChunkCheck CheckPng(const uint8_t* data, size_t size);

// Mutates the PNG in data[0, size) into at most maxSize bytes, written back into data; answers the
// new size. The result has whole chunks only and every CRC correct, and the signature when the
// input had it (an input without it gets it half the time).
size_t MutatePng(uint8_t* data, size_t size, size_t maxSize, unsigned seed, ByteMutator mutate);
// Mixes two PNGs' chunks into out (at most maxOutSize bytes), CRCs correct; answers the size.
size_t CrossOverPng(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, uint8_t* out, size_t maxOutSize,
                    unsigned seed);

}  // namespace lumarine::fuzz

#endif
