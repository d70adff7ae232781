// What a host reads of a PNG file beside the module's passes: the chunks are taken where libpng
// takes them, with the bounds it keeps, and what is refused is said.
#include "hosting/PngMetadata.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/SampleRows.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

namespace lumarine::hosting {
namespace {

using test::PngShape;

PngShape Shape(int colorType, int bitDepth)
{
    // Nine pixels do not fill whole bytes at 1, 2 or 4 bits, so low depths end in a partly used
    // byte. Unequal sides would show a swap of width and height.
    PngShape shape;
    shape.width = 9;
    shape.height = 5;
    shape.colorType = colorType;
    shape.bitDepth = bitDepth;
    return shape;
}

// A profile that passes the header checks: its length, the 'acsp' signature, its colour space.
std::vector<uint8_t> Profile(const char* space, size_t size = 200)
{
    std::vector<uint8_t> profile(size, 0);
    // The header's first field has to equal the real length, or libpng refuses the profile.
    test::PutBigEndian32(profile, 0, static_cast<uint32_t>(size));
    std::copy("mntr", "mntr" + 4, profile.begin() + 12);
    std::copy(space, space + 4, profile.begin() + 16);
    std::copy("XYZ ", "XYZ " + 4, profile.begin() + 20);
    std::copy("acsp", "acsp" + 4, profile.begin() + 36);
    // The D50 illuminant of the profile connection space, which libpng checks on writing.
    test::PutBigEndian32(profile, 68, 0xF6D6);
    // These are 16.16 fixed-point numbers: 0x10000 is 1.0, and 0xF6D6 above is about 0.9642.
    test::PutBigEndian32(profile, 72, 0x10000);
    test::PutBigEndian32(profile, 76, 0xD32D);
    // Starts after the 128-byte header and the 4-byte tag count, which stays zero. The changing
    // values, 156 at index 132, let a comparison notice shifted or lost bytes.
    for (size_t i = 132; i < size; ++i) profile[i] = static_cast<uint8_t>(i * 7);
    return profile;
}

// Puts the bytes in a temporary file and reads them through its descriptor, as a host would. Each
// test that reads a file thereby also checks that the descriptor's offset is left alone.
PngMetadata Read(const std::vector<uint8_t>& file)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    // The ASSERT macros need a function returning void, so the failure is recorded above and the
    // return is written out.
    if (f == nullptr) return {};
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
    // ReadPngMetadata works on the descriptor, past stdio's buffer, so the bytes must be flushed
    // first.
    std::fflush(f);
    const int fd = fileno(f);
    ::lseek(fd, 3, SEEK_SET);
    // The offset stands at 3, inside the PNG signature, so a reader that started from the current
    // position would not recognise the file.
    PngMetadata meta = ReadPngMetadata(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << "the file's offset moved";
    std::fclose(f);
    return meta;
}

// For chunks libpng is willing to write. Those it would refuse or put elsewhere are spliced into a
// finished file with InsertChunk.
std::vector<uint8_t> Encode(const PngShape& shape, const test::PngExtras& extras)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), extras);
}

std::vector<uint8_t> Deflated(const std::string& text)
{
    // compressBound gives the worst case, so the buffer cannot be too small; compress then stores
    // the real length in size, to which the vector is cut.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

// Goes by the string's length, so NUL separators inside chunk data are kept.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes one file with many kinds of chunk and checks them together, which also shows that reading
// one does not disturb another.
TEST(PngMetadata, ReadsEveryChunkTheModuleLeavesToItsHost)
{
    const std::vector<uint8_t> profile = Profile("RGB ");
    const std::vector<uint8_t> file = Encode(Shape(PNG_COLOR_TYPE_RGB, 8), [&](png_structp png, png_infop info) {
        png_color_16 key{};
        key.red = 10;
        key.green = 20;
        key.blue = 200;
        png_set_tRNS(png, info, nullptr, 0, &key);
        // The name holds a Latin-1 byte, and the check below expects it unconverted.
        png_set_iCCP(png, info, "Wide \xE9", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
        // libpng's fixed-point unit is 1/100000, so 45455 stands for about 1/2.2. The
        // chromaticities below use the same unit: 31270 is 0.3127.
        png_set_gAMA_fixed(png, info, 45455);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        // Unequal values, about 150 and 300 pixels per inch, so that swapped axes would fail.
        png_set_pHYs(png, info, 5906, 11811, PNG_RESOLUTION_METER);
        // Writable arrays, because png_text takes plain char pointers.
        static char k1[] = "Title", t1[] = "plain", k2[] = "Comment", t2[] = "zipped caf\xE9", k3[] = "Author",
                    t3[] = "intl \xE2\x9C\x93", lang[] = "en";
        png_text texts[3] = {};
        // One text of each chunk type: tEXt, zTXt and a compressed iTXt.
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE, texts[0].key = k1, texts[0].text = t1;
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt, texts[1].key = k2, texts[1].text = t2;
        texts[2].compression = PNG_ITXT_COMPRESSION_zTXt, texts[2].key = k3, texts[2].text = t3, texts[2].lang = lang;
        png_set_text(png, info, texts, 3);
    });
    const PngMetadata meta = Read(file);
    EXPECT_EQ(meta.colorType, 2);
    EXPECT_EQ(meta.bitDepth, 8);
    ASSERT_TRUE(meta.colorKey.present);
    EXPECT_EQ(meta.colorKey.red, 10);
    EXPECT_EQ(meta.colorKey.green, 20);
    EXPECT_EQ(meta.colorKey.blue, 200);
    // Channel 1 is green. At 8 bits the stored value is given back unscaled.
    EXPECT_EQ(ColorKeySample(meta, 1), 20);
    // Equal byte for byte after being deflated into the chunk and inflated again.
    EXPECT_EQ(meta.iccProfile, profile);
    EXPECT_EQ(meta.iccName, "Wide \xE9");
    EXPECT_EQ(meta.gamma, 45455u);
    ASSERT_TRUE(meta.chromaticities.present);
    EXPECT_EQ(meta.chromaticities.whiteX, 31270u);
    EXPECT_EQ(meta.chromaticities.blueY, 6000u);
    EXPECT_FALSE(meta.srgb);
    ASSERT_TRUE(meta.hasResolution);
    EXPECT_EQ(meta.pixelsPerUnitX, 5906u);
    EXPECT_EQ(meta.pixelsPerUnitY, 11811u);
    EXPECT_TRUE(meta.perMetre);
    ASSERT_EQ(meta.texts.size(), 3u);
    EXPECT_EQ(meta.texts[0].keyword, "Title");
    EXPECT_EQ(meta.texts[0].text, "plain");
    // The record keeps the raw Latin-1 byte; the conversion happens in PngComment, as checked
    // further down.
    EXPECT_EQ(meta.texts[1].text, "zipped caf\xE9");
    EXPECT_FALSE(meta.texts[1].international);
    EXPECT_EQ(meta.texts[2].text, "intl \xE2\x9C\x93");
    EXPECT_TRUE(meta.texts[2].international);
    // Latin-1 made UTF-8.
    EXPECT_EQ(PngComment(meta), "zipped caf\xC3\xA9");
    EXPECT_TRUE(meta.skipped.empty());
}

TEST(PngMetadata, ColourKeysAreGivenInTheUnitsOfTheModulesRows)
{
    struct Case {
        int colorType, bitDepth;
        uint16_t stored;
        uint16_t sample;  // what ColorKeySample answers
    };
    // The 16-bit keys move from the range 0..65535 to the module's 0..32768, so 65535 becomes
    // 32768. Lower depths keep their value after masking to the depth: 7 at 2 bits is 7 & 3 = 3,
    // and 300 at 8 bits is 300 & 255 = 44.
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 16, 40001, host::HostFromFile16(40001)},
        {PNG_COLOR_TYPE_GRAY, 16, 65535, 32768},
        {PNG_COLOR_TYPE_GRAY, 16, 0, 0},
        {PNG_COLOR_TYPE_GRAY, 4, 9, 9},
        {PNG_COLOR_TYPE_GRAY, 2, 7, 3},  // masked as libpng does
        {PNG_COLOR_TYPE_RGB, 8, 300, 300 & 0xFF},
        {PNG_COLOR_TYPE_GRAY, 1, 1, 1},
        {PNG_COLOR_TYPE_RGB, 16, 1234, host::HostFromFile16(1234)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colorType) + "/" + std::to_string(c.bitDepth) + "/" + std::to_string(c.stored));
        // Written as a chunk of its own: libpng writes no key beyond the depth's range.
        const std::vector<uint8_t> file = test::MakePng(Shape(c.colorType, c.bitDepth));
        // A tRNS key has one two-byte value for gray and three for RGB, whatever the bit depth.
        const size_t channels = c.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
        std::vector<uint8_t> key(2 * channels);
        for (size_t channel = 0; channel < channels; ++channel) {
            // PNG stores the high byte first: 40001 is 0x9C41, written as 0x9C, 0x41.
            key[2 * channel] = static_cast<uint8_t>(c.stored >> 8);
            key[2 * channel + 1] = static_cast<uint8_t>(c.stored & 0xFF);
        }
        // Placed right before IDAT, because tRNS has to precede the image data to be taken.
        const PngMetadata meta = Read(test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "tRNS", key,
                                                        static_cast<uint32_t>(key.size())));
        ASSERT_TRUE(meta.colorKey.present);
        for (size_t channel = 0; channel < channels; ++channel)
            EXPECT_EQ(ColorKeySample(meta, static_cast<int>(channel)), c.sample);
    }
    // A palette's tRNS is the module's own to apply.
    PngShape palette = Shape(PNG_COLOR_TYPE_PALETTE, 8);
    // The file does hold a tRNS chunk, with alpha for three palette entries, yet no colour key may
    // be reported.
    palette.transparentEntries = 3;
    EXPECT_FALSE(Read(test::MakePng(palette)).colorKey.present);
}

// Each table case puts one unacceptable chunk into an otherwise good file and expects one message
// and nothing kept from that chunk.
TEST(PngMetadata, ChunksLibpngWouldNotTakeAreSkippedAndSaid)
{
    struct Case {
        const char* name;
        // A function rather than finished bytes, so each file is built inside the loop, where a
        // failure carries the case's name.
        std::function<std::vector<uint8_t>()> make;
        const char* said;
    };
    const PngShape rgb = Shape(PNG_COLOR_TYPE_RGB, 8);
    const Case cases[] = {
        {"a text whose CRC fails",
         [&] {
             std::vector<uint8_t> file = test::MakePng(rgb);
             // The explicit length 9 keeps the NUL and the x after it; without it the string would
             // end at "Comment".
             file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "tEXt", Bytes(std::string("Comment\0x", 9)), 9);
             // The first 8 skips the chunk's length and type, the second skips "Comment" and its
             // NUL. Flipping the lowest bit turns x into y while the stored CRC stays that of x.
             file[test::FirstChunk(file, "tEXt").offset + 8 + 8] ^= 1;
             return file;
         },
         "its tEXt chunk fails its CRC check"},
        {"gamma after the image data",
         [&] {
             std::vector<uint8_t> file = test::MakePng(rgb);
             // The value 0x000186A0 is 100000, a gamma of 1.0 and valid in itself, so the chunk's
             // position is what gets it refused.
             return test::InsertChunk(file, test::FirstChunk(file, "IEND").offset, "gAMA", {0, 1, 0x86, 0xA0}, 4);
         },
         "its gAMA chunk comes after the image data or palette"},
        {"an RGB profile in a gray file",
         [&] {
             // Inserted whole: libpng writes no profile that does not fit.
             const std::vector<uint8_t> profile = Profile("RGB ");
             // The profile's name, its closing NUL and compression method 0, which the deflated
             // profile has to follow.
             std::vector<uint8_t> data = Bytes(std::string("rgb\0\0", 5));
             const std::vector<uint8_t> z = Deflated(std::string(profile.begin(), profile.end()));
             data.insert(data.end(), z.begin(), z.end());
             std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_GRAY, 8));
             return test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "iCCP", data,
                                      static_cast<uint32_t>(data.size()));
         },
         "its iCCP chunk holds a profile that does not fit the image"},
        {"a profile of more than 8 MB",
         [&] {
             std::vector<uint8_t> data = Bytes(std::string("big\0\0", 5));
             // Nine million equal letters deflate to a small chunk, so the bound has to hold for
             // the inflated size, not the chunk's length.
             const std::vector<uint8_t> z = Deflated(std::string(9000000, 'x'));
             data.insert(data.end(), z.begin(), z.end());
             std::vector<uint8_t> file = test::MakePng(rgb);
             return test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "iCCP", data,
                                      static_cast<uint32_t>(data.size()));
         },
         "its iCCP chunk is damaged, or its profile is larger than 8 MB"},
        {"a damaged zTXt",
         [&] {
             std::vector<uint8_t> file = test::MakePng(rgb);
             // Keyword, NUL and method byte are well formed, 7 + 1 + 1 bytes, but the remaining 7
             // are no zlib stream.
             return test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "zTXt",
                                      Bytes(std::string("Comment\0\0garbage", 16)), 16);
         },
         "its zTXt chunk is damaged, or its text is larger than 8 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = c.make();
        ASSERT_FALSE(file.empty());
        const PngMetadata meta = Read(file);
        // The header is still reported, 0 for gray and 2 for RGB: a refused chunk does not void
        // the record.
        EXPECT_EQ(meta.colorType, c.name == std::string("an RGB profile in a gray file") ? 0 : 2);
        // An ASSERT, because the next line reads the first element.
        ASSERT_EQ(meta.skipped.size(), 1u);
        EXPECT_EQ(meta.skipped[0], c.said);
        EXPECT_EQ(meta.gamma, 0u);
        EXPECT_TRUE(meta.iccProfile.empty());
        EXPECT_TRUE(meta.texts.empty());
    }
    // After sRGB a profile is one too many, as libpng has it; the sRGB chunk stands.
    std::vector<uint8_t> file = Encode(rgb, [](png_structp png, png_infop info) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    });
    std::vector<uint8_t> data = Bytes(std::string("p\0\0", 3));
    // The same profile is accepted in an RGB file in the first test, so here the earlier sRGB
    // chunk is the reason for refusing it.
    const std::vector<uint8_t> profile = Profile("RGB ");
    const std::vector<uint8_t> z = Deflated(std::string(profile.begin(), profile.end()));
    data.insert(data.end(), z.begin(), z.end());
    file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "iCCP", data, static_cast<uint32_t>(data.size()));
    const PngMetadata meta = Read(file);
    EXPECT_TRUE(meta.srgb);
    EXPECT_TRUE(meta.iccProfile.empty());
    ASSERT_EQ(meta.skipped.size(), 1u);
    EXPECT_EQ(meta.skipped[0], "its iCCP chunk follows another colour profile");
}

// Fills the record by hand, so PngComment is tested apart from the reading of files.
TEST(PngMetadata, TheCommentIsTheFirstCommentTextAsEditorsTakeIt)
{
    struct Case {
        const char* name;
        std::vector<PngText> texts;
        std::string comment;
    };
    // The third field marks iTXt. Without it the text is Latin-1 and 0xE9 becomes 0xC3 0xA9; with
    // it the text must already be UTF-8. A lone 0xE9 is not, nor is 0xED 0xA0 0x80, which would be
    // the surrogate U+D800, and both give an empty comment rather than a guess. The last case
    // passes its length, 5 + 1 + 4 = 10, to keep the NUL inside.
    const Case cases[] = {
        {"none", {{"Title", "t", false}}, ""},
        {"the first of two", {{"Comment", "first", false}, {"Comment", "second", false}}, "first"},
        {"an empty first hides the second", {{"Comment", "", false}, {"Comment", "second", false}}, ""},
        {"Latin-1", {{"Comment", "\xE9t\xE9", false}}, "\xC3\xA9t\xC3\xA9"},
        {"iTXt in UTF-8", {{"Comment", "\xE2\x9C\x93", true}}, "\xE2\x9C\x93"},
        {"iTXt not UTF-8", {{"Comment", "\xE9", true}}, ""},
        {"iTXt with a surrogate", {{"Comment", "\xED\xA0\x80", true}}, ""},
        {"keywords are case-sensitive", {{"comment", "x", false}}, ""},
        {"a NUL ends the text", {{"Comment", std::string("up to\0here", 10), false}}, "up to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngMetadata meta;
        meta.texts = c.texts;
        EXPECT_EQ(PngComment(meta), c.comment);
    }
}

TEST(PngMetadata, WhatIsNotAPngGivesAnEmptyRecord)
{
    // An empty file, a PGM image, and a PNG cut at 20 bytes: 8 of signature, 8 of length and type,
    // then 4 of IHDR's 13 data bytes.
    for (const std::vector<uint8_t>& file : {std::vector<uint8_t>{}, Bytes("P5\n1 1\n255\n\x01"),
                                             test::Truncate(test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8)), 20)}) {
        const PngMetadata meta = Read(file);
        // Colour type 0 is gray, so -1 marks the absence of a header. The skipped list stays empty
        // because it is for chunks of a recognised file.
        EXPECT_EQ(meta.colorType, -1);
        EXPECT_TRUE(meta.skipped.empty());
        EXPECT_FALSE(meta.colorKey.present);
    }
}

}  // namespace
}  // namespace lumarine::hosting
