// Files whose pixel data or transparency does not verify never open as success; damage in the
// chunks that the module does not use is passed over. Each fixture is a file made with libpng on
// a gray, RGB or palette image and then patched, and each refusal and each opened image is checked
// against decoders that owe nothing to libpng (pypng and Pillow, tests/read/independent_decode.py).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tests/read/ReadFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::read;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Chunk and image data surgery, with zlib for the image data ----

void PutBigEndian32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes ChunkBytes(const std::string& type, const Bytes& data)
{
    Bytes out;
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    PutBigEndian32(out, static_cast<uint32_t>(crc));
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
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// ---- Fixtures ----

struct Image {
    std::string name;
    PngShape shape;
};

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
const Image kAllImages[] = {kGray8, kGray16, kRgb8, kRgb16, kPalette8};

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

Bytes WithTransparency(const Bytes& file, const PngShape& shape)
{
    return InsertBefore(file, "IDAT", ChunkBytes("tRNS", GoodTransparency(shape)));
}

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

// ---- The table ----

enum class Pass { kNone, kHeader, kRows };

struct DamageCase {
    std::string name;
    Image image;
    std::function<Bytes(const Bytes&, const PngShape&)> damage;
    Pass refusedBy;  // kNone: the file opens
    int64_t rows;    // rows that reach the host when the row pass refuses; -1: all of them
    // pypng and Pillow stop at the end of the compressed stream and read no chunk after it: what
    // lies there they pass over. Such a row is held to that, so that the table says which damage
    // only libpng finds.
    bool independentDecodersSeeIt = true;
};

void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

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
    each("BadStoredBlock", Pass::kRows, 0,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)), 0);
             data[2 + 1 + 2] ^= 0x01;  // NLEN, after the zlib header, the block header and LEN
             return WithImageData(f, data);
         },
         all);
    each("DataGoesOnAfterTheLastRow", Pass::kRows, lastRow,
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
    each("CompressedDataAfterTheEnd", Pass::kRows, lastRow,
         [](const Bytes& f, const PngShape& s) {
             Bytes data = Deflate(Unfiltered(MakeFileRows(s)));
             const Bytes more = Deflate(Bytes(4, 0));
             data.insert(data.end(), more.begin(), more.end());
             return WithImageData(f, data);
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

// ---- Running an open ----

struct Opened {
    ResultCode header = noErr;
    ResultCode rows = noErr;
    int64_t rowsTaken = 0;
    Rows delivered;
};

Opened OpenInSteps(host::HostSession& session, const Bytes& file)
{
    Opened opened;
    session.useMemoryFile(file);
    PresetHeaderFields(session.format());
    ::testing::internal::CaptureStderr();
    opened.header = RunHeaderPass(session);
    if (opened.header == noErr) {
        auto document = AttachDocument(session);
        opened.rows = session.call(formatSelectorReadContinue);
        opened.rowsTaken = session.record.count("advanceState");
        opened.delivered = DocumentRows(*document);
    }
    ::testing::internal::GetCapturedStderr();
    return opened;
}

class DamagedData : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedData, IsRefusedByThePassThatMeetsItOrOpensWithTheFilesPixels)
{
    const DamageCase& c = GetParam();
    const PngShape& shape = c.image.shape;
    const Bytes good = MakePng(shape);
    const Bytes bad = c.damage(good, shape);
    auto session = MakeSession();
    const Opened opened = OpenInSteps(*session, bad);
    EXPECT_TRUE(NothingLeftBehind(*session));

    if (c.refusedBy == Pass::kHeader) {
        EXPECT_EQ(opened.header, kReadFailed);
        ExpectHeaderFieldsPreset(session->format());
        EXPECT_EQ(session->record.count("allocateBuffer"), 0);
        return;
    }
    ASSERT_EQ(opened.header, noErr);
    const Rows expected = ExpectedHostRows(shape, MakeFileRows(shape), good);
    if (c.refusedBy == Pass::kNone) {
        EXPECT_EQ(opened.rows, noErr);
        EXPECT_EQ(opened.delivered, expected);
        return;
    }
    EXPECT_EQ(opened.rows, kReadFailed);
    const int64_t rows = c.rows < 0 ? static_cast<int64_t>(shape.height) : c.rows;
    EXPECT_EQ(opened.rowsTaken, rows);
    for (int64_t r = 0; r < std::min(rows, opened.rowsTaken); ++r)
        EXPECT_EQ(opened.delivered[static_cast<size_t>(r)], expected[static_cast<size_t>(r)]) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedData, ::testing::ValuesIn(DamageCases()),
                         [](const auto& param) { return param.param.name; });

// The same fixtures, undamaged, open as they are: the damage, not the surgery, is refused.
TEST(DamagedData, TheFixturesBeforeTheirDamageOpen)
{
    for (const Image& image : kAllImages) {
        SCOPED_TRACE(image.name);
        const Bytes good = MakePng(image.shape);
        for (const Bytes& file : {good, WithImageData(good, Deflate(Unfiltered(MakeFileRows(image.shape)))),
                                  WithTransparency(good, image.shape)}) {
            auto session = MakeSession();
            const Opened opened = OpenInSteps(*session, file);
            EXPECT_EQ(opened.header, noErr);
            EXPECT_EQ(opened.rows, noErr);
            EXPECT_EQ(opened.delivered, ExpectedHostRows(image.shape, MakeFileRows(image.shape), file));
        }
    }
}

// ---- The independent decoders ----

// What tests/read/independent_decode.py says of each file: "refused" by pypng or Pillow, and the
// host rows of pypng's decode of the chunks that carry pixels.
struct Independent {
    std::string refusedBy;  // empty when both decoders read the file
    bool rowsKnown = false;
    Rows rows;
};

std::map<std::string, Independent> DecodeIndependently(const std::vector<std::filesystem::path>& files)
{
    std::string command = std::string(LUMARINE_DEBIAN_PYTHON) + " " + LUMARINE_INDEPENDENT_DECODER;
    for (const auto& file : files) command += " '" + file.string() + "'";
    std::map<std::string, Independent> answers;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return answers;
    std::string output;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, refused, rowsWord;
        fields >> name >> refused >> rowsWord;
        Independent& answer = answers[name];
        if (refused != "-") answer.refusedBy = refused;
        if (rowsWord == "rows") {
            answer.rowsKnown = true;
            for (std::string hex; fields >> hex;) {
                Bytes row;
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    row.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
                answer.rows.push_back(row);
            }
        }
    }
    return answers;
}

TEST(DamagedData, AgreesWithDecodersThatOweNothingToLibpng)
{
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("lumarine-damaged-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const std::vector<DamageCase> cases = DamageCases();
    std::vector<std::filesystem::path> files;
    std::vector<Opened> opens;
    for (const DamageCase& c : cases) {
        const Bytes file = c.damage(MakePng(c.image.shape), c.image.shape);
        files.push_back(scratch / (c.name + ".png"));
        std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                           static_cast<std::streamsize>(file.size()));
        auto session = MakeSession();
        opens.push_back(OpenInSteps(*session, file));
    }
    const std::map<std::string, Independent> answers = DecodeIndependently(files);
    std::filesystem::remove_all(scratch);
    ASSERT_EQ(answers.size(), cases.size()) << "the independent decoders did not answer for every file";

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Independent& independent = answers.at(files[i].filename().string());
        const bool opened = opens[i].header == noErr && opens[i].rows == noErr;
        if (!opened) {
            if (cases[i].independentDecodersSeeIt)
                EXPECT_FALSE(independent.refusedBy.empty()) << "refused here, read by pypng and by Pillow";
            else
                EXPECT_TRUE(independent.refusedBy.empty()) << "now refused by " << independent.refusedBy;
            continue;
        }
        ASSERT_TRUE(independent.rowsKnown);
        EXPECT_EQ(opens[i].delivered, independent.rows);
    }
}

}  // namespace
