// The PNG fuzz targets' chunk mutator: over many rounds from files of every kind (sound, cut
// short, with stale CRCs, not PNG at all), what it makes has whole chunks and every CRC correct
// (and the signature, given one), both by its own count and by libpng's reading, fits the size it is given,
// and still reaches libpng's decoders: a share of what it makes decodes to other rows than the
// file it came from, where a byte mutator's files stop at a CRC.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/PngMutator.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for libFuzzer's byte mutator, which exists only inside a libFuzzer program: flips,
// overwrites, inserts and erases bytes, seeded, so that a failing round can be run again.
std::mt19937 byteRandom;

size_t MutateBytes(uint8_t* data, size_t size, size_t maxSize)
{
    const size_t changes = 1 + byteRandom() % 4;
    for (size_t i = 0; i < changes; ++i) {
        switch (byteRandom() % 4) {
        case 0:
            if (size > 0) data[byteRandom() % size] ^= static_cast<uint8_t>(1u << (byteRandom() % 8));
            break;
        case 1:
            if (size > 0) data[byteRandom() % size] = static_cast<uint8_t>(byteRandom());
            break;
        case 2:
            if (size < maxSize) {
                const size_t at = byteRandom() % (size + 1);
                std::memmove(data + at + 1, data + at, size - at);
                data[at] = static_cast<uint8_t>(byteRandom());
                ++size;
            }
            break;
        default:
            if (size > 1) {
                const size_t at = byteRandom() % size;
                std::memmove(data + at, data + at + 1, size - at - 1);
                --size;
            }
            break;
        }
    }
    return size;
}

// What libpng's progressive reader, on its own, makes of a file: every message it gives, whether it
// reached the end, and a digest of the rows it decoded.
struct LibpngRead {
    std::vector<std::string> messages;
    bool ended = false;
    size_t rowBytes = 0;
    uint64_t rows = 0;
    uint64_t digest = 1469598103934665603ull;
};

void Message(png_structp png, png_const_charp text)
{
    static_cast<LibpngRead*>(png_get_error_ptr(png))->messages.emplace_back(text);
}

void Fail(png_structp png, png_const_charp text)
{
    Message(png, text);
    png_longjmp(png, 1);
}

void Header(png_structp png, png_infop info)
{
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    static_cast<LibpngRead*>(png_get_progressive_ptr(png))->rowBytes = png_get_rowbytes(png, info);
}

void Row(png_structp png, png_bytep row, png_uint_32, int)
{
    if (row == nullptr) return;
    auto* read = static_cast<LibpngRead*>(png_get_progressive_ptr(png));
    ++read->rows;
    for (size_t i = 0; i < read->rowBytes; ++i) read->digest = (read->digest ^ row[i]) * 1099511628211ull;
}

void End(png_structp png, png_infop)
{
    static_cast<LibpngRead*>(png_get_progressive_ptr(png))->ended = true;
}

// No object with a destructor lives here across the recovery point: the record is the caller's.
void ReadWithLibpng(LibpngRead* read, const uint8_t* data, size_t size)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, read, Fail, Message);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        // Small images only: a header promising a large one is refused before its rows are made.
        png_set_user_limits(png, 1024, 1024);
        png_set_progressive_read_fn(png, read, Header, Row, End);
        png_process_data(png, info, const_cast<uint8_t*>(data), size);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

LibpngRead ReadWithLibpng(const Bytes& file)
{
    LibpngRead read;
    ReadWithLibpng(&read, file.data(), file.size());
    return read;
}

bool MentionsCrc(const LibpngRead& read)
{
    for (const std::string& message : read.messages)
        if (message.find("CRC") != std::string::npos) return true;
    return false;
}

Bytes WithExtras(test::PngShape shape, const test::PngExtras& extras)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), extras);
}

// Seeds of every kind the targets start from: sound files of several colour types with
// compressed ancillary chunks, the image data in pieces, and damaged ones.
std::vector<std::pair<std::string, Bytes>> Seeds()
{
    test::PngShape rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.width = 9;
    rgb.height = 6;
    test::PngShape palette;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 4;
    palette.width = 13;
    palette.height = 5;
    palette.transparentEntries = 3;
    palette.interlaced = true;
    test::PngShape gray16;
    gray16.bitDepth = 16;
    gray16.width = 5;
    gray16.height = 8;
    const Bytes texts = WithExtras(rgb, [](png_structp png, png_infop info) {
        png_text text[2] = {};
        text[0].compression = PNG_TEXT_COMPRESSION_zTXt;
        text[0].key = const_cast<char*>("Comment");
        text[0].text = const_cast<char*>("a compressed comment, a compressed comment");
        text[1].compression = PNG_ITXT_COMPRESSION_zTXt;
        text[1].key = const_cast<char*>("Title");
        text[1].text = const_cast<char*>("an international title");
        text[1].lang = const_cast<char*>("en");
        text[1].lang_key = const_cast<char*>("Titel");
        png_set_text(png, info, text, 2);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    });
    Bytes staleCrc = test::MakePng(gray16);
    staleCrc[staleCrc.size() / 2] ^= 0x10;
    Bytes lyingLength = test::MakePng(rgb);
    test::PutBigEndian32(lyingLength, test::FirstChunk(lyingLength, "IDAT").offset, 0x7FFFFFF0);
    return {{"rgb with texts", texts},
            {"palette interlaced with tRNS", test::MakePng(palette)},
            {"gray16 in IDAT pieces", test::SplitIdat(test::MakePng(gray16), 5)},
            {"stale CRC", staleCrc},
            {"length past the end", lyingLength},
            {"cut short", test::Truncate(texts, texts.size() / 2)},
            {"not PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 2, 3}},
            {"empty", Bytes{}}};
}

Bytes Mutated(const Bytes& input, size_t maxSize, unsigned seed)
{
    Bytes buffer(std::max(maxSize, input.size()));
    std::copy(input.begin(), input.end(), buffer.begin());
    buffer.resize(fuzz::MutatePng(buffer.data(), input.size(), maxSize, seed, &MutateBytes));
    return buffer;
}

// The structure that every output must have; answers a description of what is wrong, or "".
std::string Unsound(const Bytes& out, size_t maxSize, bool signature = true)
{
    if (out.size() > maxSize) return "larger than the " + std::to_string(maxSize) + " bytes allowed";
    const fuzz::ChunkCheck check = fuzz::CheckPng(out.data(), out.size());
    if (signature && !check.signature) return "no PNG signature";
    if (check.tail != 0) return std::to_string(check.tail) + " bytes after the last whole chunk";
    if (check.badCrcs != 0) return std::to_string(check.badCrcs) + " chunks with a wrong CRC";
    const LibpngRead read = ReadWithLibpng(out);
    if (MentionsCrc(read)) return "libpng finds a wrong CRC: " + read.messages.back();
    return "";
}

TEST(PngMutatorTest, EveryOutputHasTheSignatureWholeChunksAndCorrectCrcs)
{
    for (const auto& [name, seed] : Seeds())
        for (size_t maxSize : {size_t{16384}, size_t{300}}) {
            SCOPED_TRACE(name + ", at most " + std::to_string(maxSize) + " bytes");
            byteRandom.seed(7);
            // Each round starts from the last one's output, as a fuzzer's corpus grows.
            Bytes input = seed.size() <= maxSize ? seed : test::Truncate(seed, maxSize);
            Bytes out;
            for (unsigned round = 0; round < 400; ++round) {
                const bool hadSignature = fuzz::CheckPng(input.data(), input.size()).signature;
                out = Mutated(input, maxSize, round * 2654435761u);
                const std::string fault = Unsound(out, maxSize, hadSignature);
                ASSERT_EQ(fault, "") << "round " << round;
                // Now and then back to the seed, so that the chain does not only shrink or grow.
                input = round % 50 == 49 ? seed : out;
                if (input.size() > maxSize) input = test::Truncate(input, maxSize);
            }
            // A file without the signature is given it before long.
            EXPECT_TRUE(fuzz::CheckPng(out.data(), out.size()).signature);
        }
}

TEST(PngMutatorTest, CrossoverOutputsHaveCorrectCrcsAndChunksOfBoth)
{
    const auto seeds = Seeds();
    std::set<std::string> mixedTypes;
    for (unsigned round = 0; round < 600; ++round) {
        const Bytes& a = seeds[round % seeds.size()].second;
        const Bytes& b = seeds[(round / seeds.size() + 1 + round) % seeds.size()].second;
        const size_t maxSize = round % 3 == 0 ? 200 : 16384;
        Bytes out(maxSize);
        out.resize(fuzz::CrossOverPng(a.data(), a.size(), b.data(), b.size(), out.data(), maxSize, round * 40503u));
        ASSERT_EQ(Unsound(out, maxSize), "") << "round " << round;
        // A chunk type that the first file lacks and the second has came from the second.
        const std::vector<std::string> aTypes = test::ChunkTypes(a), outTypes = test::ChunkTypes(out);
        for (const std::string& type : outTypes)
            if (std::find(aTypes.begin(), aTypes.end(), type) == aTypes.end()) mixedTypes.insert(type);
    }
    EXPECT_GE(mixedTypes.size(), 3u) << "the crossover rarely takes chunks from the second file";
}

// The mutator exists to reach the decoders: from a sound file, a fair share of what it makes must
// be read by libpng to the end with other rows than the seed's, and its changes must include
// each kind (chunks added, removed, reordered, of new types).
TEST(PngMutatorTest, OutputsReachTheDecodersWithChangedRowsAndChangedChunks)
{
    const Bytes seed = Seeds()[0].second;
    const LibpngRead original = ReadWithLibpng(seed);
    ASSERT_TRUE(original.ended && original.messages.empty());
    const std::vector<std::string> seedTypes = test::ChunkTypes(seed);
    byteRandom.seed(11);
    int decodedOtherRows = 0, moreChunks = 0, fewerChunks = 0, reordered = 0, newTypes = 0;
    const int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        const Bytes out = Mutated(seed, 16384, static_cast<unsigned>(round) * 2246822519u);
        const LibpngRead read = ReadWithLibpng(out);
        if (read.ended && read.rows == original.rows && read.digest != original.digest) ++decodedOtherRows;
        const std::vector<std::string> types = test::ChunkTypes(out);
        if (types.size() > seedTypes.size()) ++moreChunks;
        if (types.size() < seedTypes.size()) ++fewerChunks;
        std::vector<std::string> sortedTypes = types, sortedSeed = seedTypes;
        std::sort(sortedTypes.begin(), sortedTypes.end());
        std::sort(sortedSeed.begin(), sortedSeed.end());
        if (types != seedTypes && sortedTypes == sortedSeed) ++reordered;
        for (const std::string& type : types)
            if (std::find(seedTypes.begin(), seedTypes.end(), type) == seedTypes.end()) {
                ++newTypes;
                break;
            }
    }
    EXPECT_GE(decodedOtherRows, rounds / 40) << "few outputs decode to changed rows";
    // The byte mutator on the whole file, as libFuzzer's alone: each change to the image data
    // leaves its CRC stale.
    int bytesDecodedOtherRows = 0;
    for (int round = 0; round < rounds; ++round) {
        Bytes out = seed;
        out.resize(seed.size() + 64);
        out.resize(MutateBytes(out.data(), seed.size(), out.size()));
        const LibpngRead read = ReadWithLibpng(out);
        if (read.ended && read.rows == original.rows && read.digest != original.digest) ++bytesDecodedOtherRows;
    }
    EXPECT_LT(bytesDecodedOtherRows * 10, decodedOtherRows);
    EXPECT_GE(moreChunks, rounds / 50);
    EXPECT_GE(fewerChunks, rounds / 50);
    EXPECT_GE(reordered, rounds / 100);
    EXPECT_GE(newTypes, rounds / 50);
}

}  // namespace
