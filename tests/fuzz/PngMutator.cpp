#include "tests/fuzz/PngMutator.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace lumarine::fuzz {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Per chunk: length, type and CRC around the data.
constexpr size_t kChunkFrame = 12;
// An inflated stream larger than this is left compressed: a header may promise 32767 x 32767
// pixels, and the targets' inputs are at most 16 KB.
constexpr size_t kMaxInflated = 1u << 20;

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBigEndian32At(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t ChunkCrc(const std::string& type, const uint8_t* data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<uint32_t>(crc);
}

size_t WrittenSize(const std::vector<PngChunk>& chunks)
{
    size_t size = sizeof kSignature;
    for (const PngChunk& chunk : chunks) size += kChunkFrame + chunk.data.size();
    return size;
}

bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    out.assign(4096, 0);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    size_t produced = 0;
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() >= kMaxInflated) break;
            out.resize(out.size() * 2);
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // cut short: keep what came
    }
    inflateEnd(&stream);
    out.resize(produced);
    return status == Z_STREAM_END || (status == Z_BUF_ERROR && produced > 0);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

std::vector<uint8_t> Bytes(const char* text, size_t size)
{
    return std::vector<uint8_t>(text, text + size);
}

struct Mutation {
    std::vector<PngChunk>& chunks;
    size_t maxSize;
    std::mt19937& random;
    ByteMutator mutate;

    size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); }
    bool OneIn(size_t n) { return Below(n) == 0; }

    // Room left for a chunk's data of `current` bytes to grow into.
    size_t Room(size_t current)
    {
        const size_t used = WrittenSize(chunks);
        return used - current >= maxSize ? current : maxSize - (used - current);
    }

    void MutateBytes(std::vector<uint8_t>& bytes, size_t room)
    {
        // A byte mutator is not asked to make bytes from none (libFuzzer's asks for a size of one).
        if (bytes.empty()) bytes.push_back(static_cast<uint8_t>(Below(256)));
        const size_t size = bytes.size();
        const size_t limit = std::max(room, size);
        bytes.resize(limit);
        bytes.resize(std::min(mutate(bytes.data(), size, limit), limit));
    }

    int ColorType() const
    {
        for (const PngChunk& chunk : chunks)
            if (chunk.type == "IHDR" && chunk.data.size() >= 10) return chunk.data[9];
        return 2;
    }

    // A chunk of a type that the decoders look at, with data of the form they expect, so that an
    // insertion reaches their checks of its values rather than only of its length.
    PngChunk Template()
    {
        const int colorType = ColorType();
        PngChunk chunk;
        switch (Below(16)) {
        case 0:
            chunk.type = "tRNS";
            chunk.data.assign(colorType == 0 ? 2 : colorType == 2 ? 6 : 1 + Below(16), 0);
            for (uint8_t& b : chunk.data) b = static_cast<uint8_t>(Below(256));
            break;
        case 1: chunk.type = "gAMA", chunk.data = {0, 0, 0xB1, 0x8F}; break;
        case 2: chunk.type = "sRGB", chunk.data = {static_cast<uint8_t>(Below(5))}; break;
        case 3: chunk.type = "pHYs", chunk.data = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}; break;
        case 4:
            chunk.type = "cHRM";
            for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) PutBigEndian32(chunk.data, v);
            break;
        case 5: chunk.type = "tEXt", chunk.data = Bytes("Comment\0made by the mutator", 27); break;
        case 6: {
            chunk.type = "zTXt";
            chunk.data = Bytes("Comment\0\0", 9);
            const std::vector<uint8_t> z = Deflate(Bytes("a compressed comment", 20), 6);
            chunk.data.insert(chunk.data.end(), z.begin(), z.end());
            break;
        }
        case 7: {
            chunk.type = "iTXt";
            const bool compressed = OneIn(2);
            chunk.data = Bytes("Comment\0\0\0en\0Kommentar\0", 23);
            chunk.data[8] = compressed ? 1 : 0;
            const std::vector<uint8_t> text = Bytes("an international comment \xC3\xA9", 27);
            const std::vector<uint8_t> body = compressed ? Deflate(text, 6) : text;
            chunk.data.insert(chunk.data.end(), body.begin(), body.end());
            break;
        }
        case 8: {
            chunk.type = "iCCP";
            // A profile with the header that profile readers check: size, 'acsp', colour space.
            std::vector<uint8_t> profile(132 + 12 * Below(3), 0);
            PutBigEndian32At(profile.data(), static_cast<uint32_t>(profile.size()));
            std::memcpy(profile.data() + 12, "mntr", 4);
            std::memcpy(profile.data() + 16, colorType == 0 || colorType == 4 ? "GRAY" : "RGB ", 4);
            std::memcpy(profile.data() + 20, "XYZ ", 4);
            std::memcpy(profile.data() + 36, "acsp", 4);
            PutBigEndian32At(profile.data() + 68, 0xF6D6);
            PutBigEndian32At(profile.data() + 72, 0x10000);
            PutBigEndian32At(profile.data() + 76, 0xD32D);
            chunk.data = Bytes("profile\0\0", 9);
            const std::vector<uint8_t> z = Deflate(profile, 6);
            chunk.data.insert(chunk.data.end(), z.begin(), z.end());
            break;
        }
        case 9:
            chunk.type = "bKGD";
            chunk.data.assign(colorType == 3 ? 1 : colorType == 0 || colorType == 4 ? 2 : 6, 0);
            break;
        case 10:
            chunk.type = "sBIT";
            chunk.data.assign(colorType == 0 ? 1 : colorType == 4 ? 2 : colorType == 6 ? 4 : 3, 5);
            break;
        case 11: chunk.type = "tIME", chunk.data = {0x07, 0xEB, 1, 4, 11, 30, 0}; break;
        case 12:
            chunk.type = "PLTE";
            chunk.data.assign(3 * (1 + Below(256)), 0);
            for (uint8_t& b : chunk.data) b = static_cast<uint8_t>(Below(256));
            break;
        case 13: chunk.type = "IEND"; break;
        case 14: chunk.type = OneIn(2) ? "prVt" : "ABCD", chunk.data = Bytes("private", 7); break;
        default: {
            chunk.type = "IDAT";
            std::vector<uint8_t> rows(1 + Below(256));
            for (uint8_t& b : rows) b = static_cast<uint8_t>(Below(OneIn(2) ? 5 : 256));
            chunk.data = Deflate(rows, 6);
            break;
        }
        }
        return chunk;
    }

    // The data of one chunk, by the byte mutator.
    void ChunkData()
    {
        if (chunks.empty()) return Insert();
        PngChunk& chunk = chunks[Below(chunks.size())];
        MutateBytes(chunk.data, std::min(Room(chunk.data.size()), chunk.data.size() + 64));
    }

    // The inflated bytes of a compressed stream: the rows in the image data, a compressed text or a
    // profile. The decoders see rows of the form they check (filter bytes, samples) and not only
    // zlib's refusal of a damaged stream.
    void CompressedData()
    {
        std::vector<size_t> idats, single;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (chunks[i].type == "IDAT") idats.push_back(i);
            if (chunks[i].type == "zTXt" || chunks[i].type == "iCCP" || chunks[i].type == "iTXt") single.push_back(i);
        }
        const bool image = !idats.empty() && (single.empty() || !OneIn(3));
        if (!image && single.empty()) return ChunkData();
        std::vector<uint8_t> stream;
        size_t prefix = 0;  // of the chosen chunk's data, before its compressed stream
        PngChunk* target = nullptr;
        if (image) {
            for (size_t i : idats) stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
        } else {
            target = &chunks[single[Below(single.size())]];
            const std::vector<uint8_t>& data = target->data;
            const auto keywordEnd = std::find(data.begin(), data.end(), uint8_t{0});
            if (keywordEnd == data.end()) return ChunkData();
            prefix = static_cast<size_t>(keywordEnd - data.begin()) + 2;  // NUL and compression method
            if (target->type == "iTXt") {
                // Flag and method, then language tag and translated keyword, each NUL-ended.
                size_t at = prefix + 1;
                for (int field = 0; field < 2 && at <= data.size(); ++field) {
                    const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size())), data.end(), uint8_t{0});
                    at = static_cast<size_t>(end - data.begin()) + 1;
                }
                prefix = at;
            }
            if (prefix > data.size()) return ChunkData();
            stream.assign(data.begin() + static_cast<std::ptrdiff_t>(prefix), data.end());
        }
        std::vector<uint8_t> inflated;
        if (!Inflate(stream.data(), stream.size(), inflated)) return ChunkData();
        const size_t rowBytes = inflated.size();
        MutateBytes(inflated, std::min(inflated.size() + 256, kMaxInflated));
        // Rows of the size the header gives, half the time: a stream longer or shorter than that
        // ends at libpng's count of the bytes, before the filters and samples are looked at.
        if (image && OneIn(2)) inflated.resize(rowBytes, 0);
        const std::vector<uint8_t> deflated = Deflate(inflated, OneIn(8) ? 0 : 6);
        if (deflated.empty()) return;
        if (!image) {
            target->data.resize(prefix);
            target->data.insert(target->data.end(), deflated.begin(), deflated.end());
            return;
        }
        // Back into as many IDAT chunks as there were (the split is a case of its own for the
        // reader), at the place of the first.
        const size_t pieces = idats.size();
        const size_t step = (deflated.size() + pieces - 1) / pieces;
        for (size_t k = 0; k < pieces; ++k) {
            const size_t from = std::min(deflated.size(), k * step);
            const size_t to = std::min(deflated.size(), from + step);
            chunks[idats[k]].data.assign(deflated.begin() + static_cast<std::ptrdiff_t>(from),
                                         deflated.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }

    void Type()
    {
        if (chunks.empty()) return Insert();
        PngChunk& chunk = chunks[Below(chunks.size())];
        static const char* const kTypes[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB",
                                             "iCCP", "tEXt", "zTXt", "iTXt", "bKGD", "pHYs", "sBIT", "sPLT",
                                             "hIST", "tIME", "eXIf", "oFFs", "sCAL", "acTL", "fcTL", "fdAT"};
        chunk.type.resize(4, ' ');
        if (OneIn(2))
            chunk.type = kTypes[Below(sizeof kTypes / sizeof kTypes[0])];
        else if (OneIn(2))
            chunk.type[Below(4)] ^= 0x20;  // the ancillary, private, reserved or safe-to-copy bit
        else
            chunk.type[Below(4)] = static_cast<char>(Below(256));
    }

    void Insert()
    {
        PngChunk chunk;
        if (!chunks.empty() && OneIn(4)) {
            chunk = chunks[Below(chunks.size())];
            MutateBytes(chunk.data, chunk.data.size() + 64);
        } else {
            chunk = Template();
        }
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size() + 1)), std::move(chunk));
    }

    void Delete()
    {
        if (chunks.empty()) return;
        if (OneIn(4))
            chunks.resize(Below(chunks.size()));  // the file ends early, after a whole chunk
        else
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size())));
    }

    void Duplicate()
    {
        if (chunks.empty()) return Insert();
        const PngChunk copy = chunks[Below(chunks.size())];
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(Below(chunks.size() + 1)), copy);
    }

    void Move()
    {
        if (chunks.size() < 2) return Insert();
        const size_t from = Below(chunks.size());
        const size_t to = Below(chunks.size());
        if (OneIn(2)) {
            std::swap(chunks[from], chunks[to]);
        } else {
            PngChunk chunk = std::move(chunks[from]);
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(from));
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(std::min(to, chunks.size())), std::move(chunk));
        }
    }

    // The header's fields one at a time, to values of the range that readers branch on.
    void Header()
    {
        auto it = std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "IHDR"; });
        if (it == chunks.end()) {
            PngChunk ihdr;
            ihdr.type = "IHDR";
            ihdr.data = {0, 0, 0, 4, 0, 0, 0, 3, 8, 2, 0, 0, 0};
            chunks.insert(chunks.begin(), ihdr);
            it = chunks.begin();
        }
        std::vector<uint8_t>& h = it->data;
        if (h.size() != 13) h.resize(13, 0);
        static const uint8_t kShapes[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        static const uint32_t kSizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 255, 256, 32767, 32768, 65535, 0x7FFFFFFF, 0x80000000};
        switch (Below(5)) {
        case 0: {
            const auto& shape = kShapes[Below(sizeof kShapes / sizeof kShapes[0])];
            h[9] = shape[0];
            h[8] = shape[1];
            break;
        }
        case 1: h[12] ^= 1; break;
        case 2: PutBigEndian32At(h.data() + 4 * Below(2), kSizes[Below(sizeof kSizes / sizeof kSizes[0])]); break;
        case 3: PutBigEndian32At(h.data() + 4 * Below(2), std::max<uint32_t>(BigEndian32(h.data()), 1) + static_cast<uint32_t>(Below(5)) - 2); break;
        default: h[8 + Below(5)] = static_cast<uint8_t>(Below(256)); break;
        }
    }

    // The image data split into more chunks, or joined into one.
    void SplitOrJoin()
    {
        std::vector<size_t> idats;
        for (size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i].type == "IDAT") idats.push_back(i);
        if (idats.empty()) return Insert();
        if (idats.size() > 1 && OneIn(2)) {
            PngChunk& first = chunks[idats[0]];
            for (size_t k = 1; k < idats.size(); ++k)
                first.data.insert(first.data.end(), chunks[idats[k]].data.begin(), chunks[idats[k]].data.end());
            for (size_t k = idats.size(); k-- > 1;) chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(idats[k]));
            return;
        }
        const size_t i = idats[Below(idats.size())];
        PngChunk second;
        second.type = "IDAT";
        const size_t at = Below(chunks[i].data.size() + 1);
        second.data.assign(chunks[i].data.begin() + static_cast<std::ptrdiff_t>(at), chunks[i].data.end());
        chunks[i].data.resize(at);
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(second));
    }

    void Once()
    {
        // Weighted towards the data: most of the decoders' branches are on values, not on order.
        switch (Below(16)) {
        case 0: case 1: case 2: case 3: ChunkData(); break;
        case 4: case 5: case 6: case 7: CompressedData(); break;
        case 8: Type(); break;
        case 9: case 10: Insert(); break;
        case 11: Delete(); break;
        case 12: Duplicate(); break;
        case 13: Move(); break;
        case 14: Header(); break;
        default: SplitOrJoin(); break;
        }
    }
};

// The chunks written into out, dropping chunks from the end until they fit.
size_t Emit(std::vector<PngChunk>& chunks, uint8_t* out, size_t maxSize, const uint8_t* signature = kSignature)
{
    while (!chunks.empty() && WrittenSize(chunks) > maxSize) chunks.pop_back();
    if (WrittenSize(chunks) > maxSize) return 0;
    const std::vector<uint8_t> bytes = WritePng(chunks, signature);
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

}  // namespace

ParsedPng ParsePng(const uint8_t* data, size_t size)
{
    ParsedPng png;
    png.signature = size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
    size_t at = std::min(size, sizeof kSignature);
    while (size - at >= kChunkFrame) {
        const uint32_t length = BigEndian32(data + at);
        if (length > size - at - kChunkFrame) break;
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(data + at + 4), 4);
        chunk.data.assign(data + at + 8, data + at + 8 + length);
        chunk.crc = BigEndian32(data + at + 8 + length);
        png.chunks.push_back(std::move(chunk));
        at += kChunkFrame + length;
    }
    png.tail = size - at;
    return png;
}

std::vector<uint8_t> WritePng(const std::vector<PngChunk>& chunks, const uint8_t* signature)
{
    if (signature == nullptr) signature = kSignature;
    std::vector<uint8_t> out(signature, signature + sizeof kSignature);
    out.reserve(WrittenSize(chunks));
    for (const PngChunk& chunk : chunks) {
        const std::string type = (chunk.type + "    ").substr(0, 4);
        PutBigEndian32(out, static_cast<uint32_t>(chunk.data.size()));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        PutBigEndian32(out, ChunkCrc(type, chunk.data.data(), chunk.data.size()));
    }
    return out;
}

ChunkCheck CheckPng(const uint8_t* data, size_t size)
{
    const ParsedPng png = ParsePng(data, size);
    ChunkCheck check;
    check.signature = png.signature;
    check.chunks = png.chunks.size();
    check.tail = png.tail;
    for (size_t i = 0; i < png.chunks.size(); ++i) {
        const PngChunk& chunk = png.chunks[i];
        const bool good = ChunkCrc(chunk.type, chunk.data.data(), chunk.data.size()) == chunk.crc;
        if (!good) ++check.badCrcs;
        if (i == 0) check.firstCrcGood = good;
    }
    return check;
}

size_t MutatePng(uint8_t* data, size_t size, size_t maxSize, unsigned seed, ByteMutator mutate)
{
    ParsedPng png = ParsePng(data, size);
    std::mt19937 random(seed);
    Mutation mutation{png.chunks, maxSize, random, mutate};
    // Mostly one change, sometimes a few stacked: libFuzzer stacks its own too.
    const size_t changes = 1 + (mutation.OneIn(3) ? mutation.Below(4) : 0);
    for (size_t i = 0; i < changes; ++i) mutation.Once();
    // A file whose first eight bytes are not the signature keeps them half the time, and then
    // half the time changed by the byte mutator: the filter compares them byte by byte, and
    // mending them at once would leave those comparisons to the byte mutator's own inputs.
    uint8_t signature[sizeof kSignature];
    std::memcpy(signature, kSignature, sizeof signature);
    if (!png.signature && size >= sizeof signature && mutation.OneIn(2)) {
        std::memcpy(signature, data, sizeof signature);
        if (mutation.OneIn(2)) mutate(signature, sizeof signature, sizeof signature);
    }
    return Emit(png.chunks, data, maxSize, signature);
}

size_t CrossOverPng(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, uint8_t* out, size_t maxOutSize,
                    unsigned seed)
{
    ParsedPng first = ParsePng(a, aSize);
    const ParsedPng second = ParsePng(b, bSize);
    std::mt19937 random(seed);
    auto below = [&random](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::vector<PngChunk>& chunks = first.chunks;
    const std::vector<PngChunk>& other = second.chunks;
    switch (below(3)) {
    case 0: {
        // The first's leading chunks, the second's trailing ones: one file's header, the other's data.
        chunks.resize(below(chunks.size() + 1));
        chunks.insert(chunks.end(), other.begin() + static_cast<std::ptrdiff_t>(below(other.size() + 1)), other.end());
        break;
    }
    case 1:
        // One of the second's chunks among the first's.
        if (!other.empty())
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(below(chunks.size() + 1)), other[below(other.size())]);
        break;
    default: {
        // The second's image data in place of the first's.
        std::vector<PngChunk> idats;
        for (const PngChunk& chunk : other)
            if (chunk.type == "IDAT") idats.push_back(chunk);
        auto isIdat = [](const PngChunk& c) { return c.type == "IDAT"; };
        const auto firstIdat = std::find_if(chunks.begin(), chunks.end(), isIdat);
        const size_t at = static_cast<size_t>(firstIdat - chunks.begin());
        chunks.erase(std::remove_if(chunks.begin(), chunks.end(), isIdat), chunks.end());
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(std::min(at, chunks.size())), idats.begin(), idats.end());
        break;
    }
    }
    return Emit(chunks, out, maxOutSize);
}

}  // namespace lumarine::fuzz
