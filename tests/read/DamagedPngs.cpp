#include "tests/read/DamagedPngs.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "tests/read/ReadFixtures.h"

namespace lumarine::test::damaged {

using namespace lumarine::test::read;

namespace {


// ---- Chunk and image data surgery, with zlib for the image data ----

void PutBigEndian32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The chunk is laid out in storage of its final size: gcc 12 at -O3 takes appends to a vector
// that has just grown for the first time for writes past its end.
Bytes ChunkBytes(const std::string& type, const Bytes& data)
{
    Bytes out(4 + type.size() + data.size() + 4);
    PutBigEndian32(out.data(), static_cast<uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), out.begin() + 4);
    std::copy(data.begin(), data.end(), out.begin() + 4 + static_cast<std::ptrdiff_t>(type.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBigEndian32(out.data() + out.size() - 4, static_cast<uint32_t>(crc));
    return out;
}

ChunkAt First(const Bytes& file, const std::string& type)
{
    return ChunksOfType(file, type).at(0);
}

Bytes InsertBefore(const Bytes& file, const std::string& before, const Bytes& chunk)
{
    Bytes out = file;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(First(file, before).offset), chunk.begin(), chunk.end());
    return out;
}

Bytes Remove(const Bytes& file, const std::string& type)
{
    const ChunkAt at = First(file, type);
    Bytes out = file;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at.offset),
              out.begin() + static_cast<std::ptrdiff_t>(at.offset + 12 + at.length));
    return out;
}

// The file with its image data chunks replaced by one holding `data`.
Bytes WithImageData(const Bytes& file, const Bytes& data)
{
    Bytes out = file;
    while (!ChunksOfType(out, "IDAT").empty()) out = Remove(out, "IDAT");
    return InsertBefore(out, "IEND", ChunkBytes("IDAT", data));
}

// Rows as the image data holds them before compression: each with filter type 0 (none).
Bytes Unfiltered(const Rows& fileRows)
{
    Bytes raw;
    for (const auto& row : fileRows) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    return raw;
}

Bytes Deflate(const Bytes& raw, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) return {};
    out.resize(size);
    return out;
}

// ---- Fixtures ----

PngShape ShapeOf(int colorType, int bitDepth, int paletteEntries = 0)
{
    PngShape shape;
    shape.width = 9;
    shape.height = 7;
    shape.colorType = colorType;
    shape.bitDepth = bitDepth;
    shape.paletteEntries = paletteEntries;
    shape.seed = 3;
    return shape;
}

const Image kGray8{"Gray8", ShapeOf(PNG_COLOR_TYPE_GRAY, 8)};
const Image kGray16{"Gray16", ShapeOf(PNG_COLOR_TYPE_GRAY, 16)};
const Image kRgb8{"Rgb8", ShapeOf(PNG_COLOR_TYPE_RGB, 8)};
const Image kRgb16{"Rgb16", ShapeOf(PNG_COLOR_TYPE_RGB, 16)};
const Image kPalette8{"Palette8", ShapeOf(PNG_COLOR_TYPE_PALETTE, 8)};
// Four entries where the depth allows sixteen indices: room for an index past the palette.
const Image kPalette4{"Palette4", ShapeOf(PNG_COLOR_TYPE_PALETTE, 4, 4)};


// A tRNS that the colour type allows: a gray level, an RGB colour, or alphas for the first
// entries of the palette.
Bytes GoodTransparency(const PngShape& shape)
{
    switch (shape.colorType) {
    case PNG_COLOR_TYPE_GRAY: return {0x00, 0x11};
    case PNG_COLOR_TYPE_RGB: return {0x00, 0x11, 0x00, 0x22, 0x00, 0x33};
    default: return {0x00, 0x80, 0xFF};
    }
}

}  // namespace

Bytes WithTransparency(const Bytes& file, const PngShape& shape)
{
    return InsertBefore(file, "IDAT", ChunkBytes("tRNS", GoodTransparency(shape)));
}

namespace {

Bytes FlipCrc(Bytes file, const std::string& type)
{
    const ChunkAt at = First(file, type);
    file[at.offset + 8 + at.length + 3] ^= 0x01;
    return file;
}

// The rows of the image with one palette index replaced: the pixel at column 2 of row 3.
Bytes WithIndex(const Bytes& file, const PngShape& shape, unsigned index)
{
    Rows rows = MakeFileRows(shape);
    const unsigned bit = 2 * static_cast<unsigned>(shape.bitDepth);
    const unsigned shift = 8 - static_cast<unsigned>(shape.bitDepth) - bit % 8;
    const unsigned mask = ((1u << shape.bitDepth) - 1) << shift;
    uint8_t& byte = rows[3][bit / 8];
    byte = static_cast<uint8_t>((byte & ~mask) | ((index << shift) & mask));
    return WithImageData(file, Deflate(Unfiltered(rows)));
}

}  // namespace

const Image kAllImages[5] = {kGray8, kGray16, kRgb8, kRgb16, kPalette8};

std::vector<DamageCase> DamageCases()
{
    std::vector<DamageCase> cases;
    auto each = [&cases](const std::string& kind, Pass pass, int64_t rows, auto damage,
                         std::initializer_list<Image> images, bool independentDecodersSeeIt = true) {
        for (const Image& image : images)
            cases.push_back({kind + "_" + image.name, image, damage, pass, rows, independentDecodersSeeIt});
    };
    const std::initializer_list<Image> all = {kGray8, kGray16, kRgb8, kRgb16, kPalette8};
    const int64_t lastRow = ShapeOf(0, 8).height - 1;

    // Image data that does not verify. Damage at its end is met as the last row is decoded, so
    // that row does not reach the host.
    each("CheckValueWrong", Pass::kRows, lastRow,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             data.back() ^= 0x01;  // the Adler-32 of the data, which decodes to the right rows
             return WithImageData(f, data);
         },
         all);
    // The same with the check value alone in a last IDAT chunk: libpng meets it only after the
    // last row, where its defaults pass over a zlib error.
    each("CheckValueWrongInItsOwnChunk", Pass::kRows, lastRow,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             data.back() ^= 0x01;
             const Bytes tail(data.end() - 4, data.end());
             data.resize(data.size() - 4);
             return InsertBefore(WithImageData(f, data), "IEND", ChunkBytes("IDAT", tail));
         },
         all);
    each("BadStoredBlock", Pass::kRows, 0,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)), 0);
             data[2 + 1 + 2] ^= 0x01;  // NLEN, after the zlib header, the block header and LEN
             return WithImageData(f, data);
         },
         all);
    // Data after the end of the rows: where the stream gives every row and its check value matches,
    // the user loses nothing by what follows, and the file opens.
    each("DataGoesOnAfterTheLastRow", Pass::kNone, 0,
         [](const Bytes& f, const PngShape& s) {
             Rows rows = MakeFileRows(s);
             rows.push_back(rows.back());
             return WithImageData(f, Deflate(Unfiltered(rows)));
         },
         all);
    each("DataStopsBeforeTheLastRow", Pass::kRows, lastRow,
         [](const Bytes& f, const PngShape& s) {
             Rows rows = MakeFileRows(s);
             rows.pop_back();
             return WithImageData(f, Deflate(Unfiltered(rows)));
         },
         all);
    each("CompressedDataAfterTheEnd", Pass::kNone, 0,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             const Bytes more = Deflate(Bytes(4, 0));
             data.insert(data.end(), more.begin(), more.end());
             return WithImageData(f, data);
         },
         all);
    each("ZeroPaddingAfterTheEnd", Pass::kNone, 0,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             data.insert(data.end(), 16, 0);
             return WithImageData(f, data);
         },
         all);
    each("GarbageImageDataChunkAfterTheEnd", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IEND", ChunkBytes("IDAT", Bytes(24, 0xA5))); },
         all);
    // The image data in two runs with a chunk between them: the second run is more data after the
    // end when the first holds the whole stream, and the rest of the stream when it does not.
    each("ImageDataAgainAfterAnotherChunk", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) {
             const Bytes withText = InsertBefore(f, "IEND", ChunkBytes("tEXt", Bytes{'a', 0, 'b'}));
             return InsertBefore(withText, "IEND", ChunkBytes("IDAT", Bytes(8, 0)));
         },
         all);
    each("StreamSplitByAnotherChunk", Pass::kRows, lastRow,
         [](const Bytes& f, const PngShape& s) {
             const Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             const Bytes head(data.begin(), data.end() - 4), tail(data.end() - 4, data.end());
             Bytes out = WithImageData(f, head);
             out = InsertBefore(out, "IEND", ChunkBytes("tEXt", Bytes{'a', 0, 'b'}));
             return InsertBefore(out, "IEND", ChunkBytes("IDAT", tail));
         },
         all, false);

    // Transparency that does not verify.
    each("TransparencyCrcWrong", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape& s) { return FlipCrc(WithTransparency(f, s), "tRNS"); }, all);
    each("TransparencyLongerThanThePalette", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape&) {
             return InsertBefore(f, "IDAT", ChunkBytes("tRNS", Bytes(5, 0x40)));
         },
         {kPalette4});
    each("TransparencyOfWrongLength", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape& s) {
             Bytes wrong = GoodTransparency(s);
             wrong.resize(s.colorType == PNG_COLOR_TYPE_GRAY ? 4 : 2, 0);
             return InsertBefore(f, "IDAT", ChunkBytes("tRNS", wrong));
         },
         {kGray8, kGray16, kRgb8, kRgb16});
    each("TransparencyBeforeThePalette", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape& s) {
             return InsertBefore(f, "PLTE", ChunkBytes("tRNS", GoodTransparency(s)));
         },
         {kPalette8, kPalette4});
    // After the image data the header pass has not looked: the row pass, which reads to the end,
    // refuses the file once every row has gone to the host.
    each("TransparencyAfterTheImageData", Pass::kRows, -1,
         [](const Bytes& f, const PngShape& s) {
             return InsertBefore(f, "IEND", ChunkBytes("tRNS", GoodTransparency(s)));
         },
         all, false);

    // A palette index past the end of PLTE: one past it, and the largest that the depth holds.
    each("IndexJustPastThePalette", Pass::kRows, 3,
         [](const Bytes& f, const PngShape& s) { return WithIndex(f, s, 4); }, {kPalette4});
    each("IndexFarPastThePalette", Pass::kRows, 3,
         [](const Bytes& f, const PngShape& s) { return WithIndex(f, s, 15); }, {kPalette4});
    each("IndexPastTheWholePalette", Pass::kRows, 3,
         [](const Bytes& f, const PngShape& s) { return WithIndex(f, s, 200); },
         {Image{"Palette8Of16", ShapeOf(PNG_COLOR_TYPE_PALETTE, 8, 16)}});

    // A file must begin with its header: libpng reads a chunk that it skips anywhere, even before
    // IHDR, so this is the module's own check (pypng and Pillow read past it; libpng's own reading
    // and GIMP refuse it).
    each("TextBeforeTheHeader", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IHDR", ChunkBytes("tEXt", Bytes{'a', 0, 'b'})); },
         {kGray8, kPalette8}, false);
    each("PrivateChunkBeforeTheHeader", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IHDR", ChunkBytes("prVt", Bytes(3, 1))); },
         {kRgb8}, false);

    // Damage in chunks that the module does not use.
    each("TextWithoutItsSeparator", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) {
             return InsertBefore(f, "IDAT", ChunkBytes("tEXt", Bytes{'n', 'o', 's', 'e', 'p'}));
         },
         all);
    each("GammaOfWrongLength", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IDAT", ChunkBytes("gAMA", Bytes{0, 1, 2})); },
         all);
    each("StrayPaletteInGray", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) {
             return InsertBefore(f, "IDAT", ChunkBytes("PLTE", Bytes{1, 2, 3, 4, 5, 6}));
         },
         {kGray8, kGray16});
    each("SuggestedPaletteOfWrongLength", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IDAT", ChunkBytes("PLTE", Bytes{1, 2, 3, 4})); },
         {kRgb8, kRgb16});
    each("StrayPalettesInGray", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) {
             Bytes out = f;
             for (int i = 0; i < 3; ++i) out = InsertBefore(out, "IDAT", ChunkBytes("PLTE", Bytes(30, static_cast<uint8_t>(i))));
             return InsertBefore(out, "IEND", ChunkBytes("PLTE", Bytes{1, 2, 3}));
         },
         {kGray8, kRgb16});
    each("StrayPaletteCrcWrong", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape&) {
             return FlipCrc(InsertBefore(f, "IDAT", ChunkBytes("PLTE", Bytes{1, 2, 3})), "PLTE");
         },
         {kGray8, kRgb8});
    each("UnknownChunkOfAnyContent", Pass::kNone, 0,
         [](const Bytes& f, const PngShape&) { return InsertBefore(f, "IDAT", ChunkBytes("prVt", Bytes(7, 0xEE))); },
         all);
    // libpng's rule for a bad CRC is one for every ancillary chunk, tRNS among them: a bad CRC
    // in a chunk that the module skips ends the open too.
    each("UnknownChunkCrcWrong", Pass::kHeader, 0,
         [](const Bytes& f, const PngShape&) {
             return FlipCrc(InsertBefore(f, "IDAT", ChunkBytes("prVt", Bytes(7, 0xEE))), "prVt");
         },
         {kGray8, kRgb8, kPalette8});
    return cases;
}

Bytes DamagedFile(const DamageCase& c)
{
    return c.damage(MakePng(c.image.shape), c.image.shape);
}

Bytes WithFreshImageData(const Bytes& file, const PngShape& shape)
{
    return WithImageData(file, Deflate(Unfiltered(MakeFileRows(shape))));
}


Opened OpenInSteps(host::HostSession& session, const Bytes& file)
{
    Opened opened;
    session.useMemoryFile(file);
    PresetHeaderFields(session.format());
    opened.header = RunHeaderPass(session);
    if (opened.header == noErr) {
        auto document = AttachDocument(session);
        opened.rows = session.call(formatSelectorReadContinue);
        opened.rowsTaken = session.record.count(host::HostCall::advanceState);
        opened.delivered = DocumentRows(*document);
    }
    return opened;
}

std::string Summary(const Opened& opened)
{
    uint64_t digest = 0xcbf29ce484222325ull;
    for (const auto& row : opened.delivered)
        for (uint8_t byte : row) digest = (digest ^ byte) * 0x100000001b3ull;
    std::ostringstream out;
    out << "header " << opened.header << " rows " << opened.rows << " taken " << opened.rowsTaken << " digest "
        << std::hex << digest;
    return out.str();
}

}  // namespace lumarine::test::damaged
