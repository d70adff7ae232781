// What a host reads of a PNG file beside the module's passes: the chunks are taken where libpng
// takes them, with the bounds it keeps, and what is refused is said.
#include "hosting/PngMetadata.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/SampleRows.h"
#include "hosting/PngChunks.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

namespace lumarine::hosting {
namespace {

using test::PngShape;

// Gives a 9 by 5 image and leaves every other field of the shape at its default. A width of 9 does
// not fill whole bytes at the low bit depths: at 1 bit a row takes 9 bits, so 2 bytes.
PngShape Shape(int colorType, int bitDepth)
{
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
    // The zeros count as fields too: version at 8, rendering intent at 64 and tag count at 128 all
    // stay 0 unless a case patches them. The size must reach at least 80 for the header fields
    // written below; the shortest used here is 131.
    std::vector<uint8_t> profile(size, 0);
    test::PutBigEndian32(profile, 0, static_cast<uint32_t>(size));
    std::copy("mntr", "mntr" + 4, profile.begin() + 12);
    std::copy(space, space + 4, profile.begin() + 16);
    std::copy("XYZ ", "XYZ " + 4, profile.begin() + 20);
    std::copy("acsp", "acsp" + 4, profile.begin() + 36);
    // The D50 illuminant of the profile connection space, which libpng checks on writing.
    test::PutBigEndian32(profile, 68, 0xF6D6);
    // The illuminant is three 16.16 fixed-point numbers, X, Y and Z, at 68, 72 and 76: 0x10000 is
    // 1.0, 0xF6D6 about 0.9642 and 0xD32D about 0.8249.
    test::PutBigEndian32(profile, 72, 0x10000);
    test::PutBigEndian32(profile, 76, 0xD32D);
    // The filler starts after the tag count (bytes 128 to 131), so the count stays 0 and the
    // filler is not taken for tag entries. It varies from byte to byte, so that a profile read
    // back shifted or cut does not compare equal. A size of 132 or less gets no filler.
    for (size_t i = 132; i < size; ++i) profile[i] = static_cast<uint8_t>(i * 7);
    return profile;
}

// Puts the bytes in a temporary file and hands its descriptor to the reader. The offset is set to
// 3 first and must still be 3 afterwards, so each test that reads a file also checks that the
// reader leaves its caller's position alone and does not depend on it.
PngMetadata Read(const std::vector<uint8_t>& file)
{
    FILE* f = std::tmpfile();
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with an empty record.
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
    // The reader works on the descriptor and does not see what stdio still buffers; without the
    // flush it could find an empty or partial file.
    std::fflush(f);
    const int fd = fileno(f);
    ::lseek(fd, 3, SEEK_SET);
    PngMetadata meta = ReadPngMetadata(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << "the file's offset moved";
    // Closes the descriptor too and removes the temporary file, so it must come after the last use
    // of fd.
    std::fclose(f);
    return meta;
}

// The extras callback receives libpng's write and info structures and sets the chunks that go
// beside the image.
std::vector<uint8_t> Encode(const PngShape& shape, const test::PngExtras& extras)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), extras);
}

std::vector<uint8_t> Deflated(const std::string& text)
{
    // compressBound gives the worst-case size to allocate; compress then overwrites size with the
    // length really used, and the resize below cuts the buffer to it. The result is a zlib stream,
    // the form that iCCP, zTXt and compressed iTXt chunks hold.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

// Text with a NUL inside must come as a std::string built with an explicit length, as in
// std::string("p\0\0", 3); from a bare literal the conversion would stop at the first NUL.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes one file with all these chunks through libpng and reads it back. Neighbouring values
// differ (the three key channels, the two resolutions), so swapped fields would show.
TEST(PngMetadata, ReadsEveryChunkTheModuleLeavesToItsHost)
{
    const std::vector<uint8_t> profile = Profile("RGB ");
    const std::vector<uint8_t> file = Encode(Shape(PNG_COLOR_TYPE_RGB, 8), [&](png_structp png, png_infop info) {
        png_color_16 key{};
        key.red = 10;
        key.green = 20;
        key.blue = 200;
        png_set_tRNS(png, info, nullptr, 0, &key);
        // The name carries one Latin-1 byte above 127, which the reader must hand back unchanged.
        png_set_iCCP(png, info, "Wide \xE9", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
        // PNG stores gamma times 100000, so 45455 stands for 1/2.2.
        png_set_gAMA_fixed(png, info, 45455);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        png_set_pHYs(png, info, 5906, 11811, PNG_RESOLUTION_METER);
        // png_text takes pointers to non-const char, so the strings are arrays and not literals.
        static char k1[] = "Title", t1[] = "plain", k2[] = "Comment", t2[] = "zipped caf\xE9", k3[] = "Author",
                    t3[] = "intl \xE2\x9C\x93", lang[] = "en";
        // Zeroing matters: the fields not set below, such as the translated keyword, must be null
        // or 0 when libpng reads them.
        png_text texts[3] = {};
        // The three entries go out as tEXt, zTXt and compressed iTXt in turn, so that plain,
        // deflated and international text are each read once.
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
    // Channel 1 is green. At 8 bits the sample is the stored number; the conversion for 16 bits is
    // tested separately below.
    EXPECT_EQ(ColorKeySample(meta, 1), 20);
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
    // The record keeps the bytes of a Latin-1 text as they are in the file; the conversion to
    // UTF-8 happens in PngComment, checked at the end of this test.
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
    // At 16 bits the key moves to the host's scale, where 65535 becomes 32768. At lower depths it
    // keeps the bits the depth has: 7 at 2 bits is 7 & 3 = 3, and 300 at 8 bits is 300 & 0xFF =
    // 44.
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
        const size_t channels = c.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
        // A tRNS key takes two bytes per channel, high byte first, whatever the bit depth. That is
        // how a 2-bit file can hold a 7 and an 8-bit file a 300, stored as 0x01 0x2C.
        std::vector<uint8_t> key(2 * channels);
        for (size_t channel = 0; channel < channels; ++channel) {
            key[2 * channel] = static_cast<uint8_t>(c.stored >> 8);
            key[2 * channel + 1] = static_cast<uint8_t>(c.stored & 0xFF);
        }
        // The chunk goes directly before IDAT, since tRNS must precede the image data.
        const PngMetadata meta = Read(test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "tRNS", key,
                                                        static_cast<uint32_t>(key.size())));
        ASSERT_TRUE(meta.colorKey.present);
        // The same value is stored in every channel, so each must give the same sample.
        for (size_t channel = 0; channel < channels; ++channel)
            EXPECT_EQ(ColorKeySample(meta, static_cast<int>(channel)), c.sample);
    }
    // A palette's tRNS is the module's own to apply.
    PngShape palette = Shape(PNG_COLOR_TYPE_PALETTE, 8);
    palette.transparentEntries = 3;
    EXPECT_FALSE(Read(test::MakePng(palette)).colorKey.present);
}

TEST(PngMetadata, ChunksLibpngWouldNotTakeAreSkippedAndSaid)
{
    struct Case {
        const char* name;
        // A function, so that each file is built when its case runs; the lambdas refer to rgb,
        // which must therefore be declared before the table and outlive it.
        std::function<std::vector<uint8_t>()> make;
        const char* said;
    };
    const PngShape rgb = Shape(PNG_COLOR_TYPE_RGB, 8);
    const Case cases[] = {
        {"a text whose CRC fails",
         [&] {
             std::vector<uint8_t> file = test::MakePng(rgb);
             file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "tEXt", Bytes(std::string("Comment\0x", 9)), 9);
             // The first 8 skips the chunk's length and type, the second skips "Comment" and its
             // NUL, so the flipped bit turns the text's 'x' into 'y'. The stored CRC stays as it
             // was and no longer matches.
             file[test::FirstChunk(file, "tEXt").offset + 8 + 8] ^= 1;
             return file;
         },
         "its tEXt chunk fails its CRC check"},
        {"gamma after the image data",
         [&] {
             std::vector<uint8_t> file = test::MakePng(rgb);
             // The four bytes are 0x000186A0, or 100000, a valid gamma; its place between IDAT and
             // IEND is the reason it is refused.
             return test::InsertChunk(file, test::FirstChunk(file, "IEND").offset, "gAMA", {0, 1, 0x86, 0xA0}, 4);
         },
         "its gAMA chunk comes after the image data or palette"},
        {"an RGB profile in a gray file",
         [&] {
             // Inserted whole: libpng writes no profile that does not fit.
             const std::vector<uint8_t> profile = Profile("RGB ");
             // An iCCP chunk begins with the profile's name, a NUL and the compression method, 0
             // for deflate: "rgb" and two zero bytes make the 5. The zlib stream follows directly.
             std::vector<uint8_t> data = Bytes(std::string("rgb\0\0", 5));
             const std::vector<uint8_t> z = Deflated(std::string(profile.begin(), profile.end()));
             data.insert(data.end(), z.begin(), z.end());
             std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_GRAY, 8));
             return test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "iCCP", data,
                                      static_cast<uint32_t>(data.size()));
         },
         "its iCCP chunk holds an RGB profile in a grayscale image"},
        {"a profile of more than 8 MB",
         [&] {
             std::vector<uint8_t> data = Bytes(std::string("big\0\0", 5));
             // Nine million equal bytes deflate to a small chunk, so the bound has to hold for the
             // inflated size and not for the chunk's own length.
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
             // The keyword, its NUL and method 0 are well formed; the seven letters after them are
             // no zlib stream, so inflating fails.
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
        // A skipped chunk does not cost the rest of the record: the header is still read, as
        // colour type 0 for the gray file and 2 for the others.
        EXPECT_EQ(meta.colorType, c.name == std::string("an RGB profile in a gray file") ? 0 : 2);
        ASSERT_EQ(meta.skipped.size(), 1u);
        EXPECT_EQ(meta.skipped[0], c.said);
        // A gamma of 0 stands for none, so this also shows that the late gAMA chunk was not taken.
        EXPECT_EQ(meta.gamma, 0u);
        EXPECT_TRUE(meta.iccProfile.empty());
        EXPECT_TRUE(meta.texts.empty());
    }
    // After sRGB a profile makes libpng take the colour space for invalid: the sRGB chunk goes
    // too, and only the gamma it stands for is left.
    std::vector<uint8_t> file = Encode(rgb, [](png_structp png, png_infop info) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    });
    std::vector<uint8_t> data = Bytes(std::string("p\0\0", 3));
    const std::vector<uint8_t> profile = Profile("RGB ");
    const std::vector<uint8_t> z = Deflated(std::string(profile.begin(), profile.end()));
    data.insert(data.end(), z.begin(), z.end());
    // Inserted directly before IDAT, the profile lands behind the sRGB chunk that libpng wrote,
    // which is the order this part is about.
    file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, "iCCP", data, static_cast<uint32_t>(data.size()));
    const PngMetadata meta = Read(file);
    EXPECT_FALSE(meta.srgb);
    // FileGamma still answers 45455, the gamma of sRGB, although the srgb flag is gone.
    EXPECT_EQ(FileGamma(meta), 45455u);
    EXPECT_TRUE(meta.iccProfile.empty());
    ASSERT_EQ(meta.skipped.size(), 1u);
    EXPECT_EQ(meta.skipped[0], "its iCCP chunk follows an sRGB chunk");
}

// What libpng itself makes of a file's colour space: whether it keeps the profile and the sRGB
// chunk, and the gamma it gives (png_get_gAMA_fixed), 0 for none.
struct LibpngVerdict {
    // Set once png_read_info has returned, so it stays false if libpng gave up on the file.
    bool read = false;
    bool profile = false;
    bool srgb = false;
    bool chromaticities = false;
    uint32_t gamma = 0;
};

// The source behind libpng's read callback. It borrows the bytes, which must outlive the read, and
// at is the index of the next byte to give.
struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    MemoryFile* f = static_cast<MemoryFile*>(png_get_io_ptr(png));
    // libpng expects exactly n bytes or an error. png_error does not return but jumps back to the
    // setjmp in AskLibpng, so nothing is copied past the end.
    if (f->at + n > f->bytes->size()) png_error(png, "cut short");
    std::copy(f->bytes->begin() + static_cast<std::ptrdiff_t>(f->at),
              f->bytes->begin() + static_cast<std::ptrdiff_t>(f->at + n), out);
    f->at += n;
}

// Swallows libpng's warnings, which the refused chunks in the table below would otherwise print to
// the test's output.
void Silent(png_structp, png_const_charp) {}

// No object with a destructor lives across the recovery point.
void AskLibpng(const std::vector<uint8_t>* file, LibpngVerdict* verdict)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
    png_infop info = png_create_info_struct(png);
    MemoryFile source{file, 0};
    // Must be set before the first call that can raise an error. An error returns here with a
    // non-zero value, skips the block and goes on to free the structures. The answers go out
    // through the verdict pointer, so what was written before a jump is kept.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, ReadFromMemory);
        // Reads up to the first IDAT chunk, so the verdict covers the chunks that stand before the
        // image data.
        png_read_info(png, info);
        verdict->read = true;
        verdict->profile = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
        verdict->srgb = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
        verdict->chromaticities = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
        png_fixed_point gamma = 0;
        // The call answers 0 when the file has no gamma, and the verdict then keeps its 0.
        if (png_get_gAMA_fixed(png, info, &gamma) != 0) verdict->gamma = static_cast<uint32_t>(gamma);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

// A chunk as the tables below list it, by type and content; length and CRC are added when it is
// put into a file.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

Chunk Iccp(const std::vector<uint8_t>& profile)
{
    // The shortest lawful start of an iCCP chunk: a name of one letter, its NUL, and compression
    // method 0.
    std::vector<uint8_t> data = Bytes(std::string("p\0\0", 3));
    const std::vector<uint8_t> z = Deflated(std::string(profile.begin(), profile.end()));
    data.insert(data.end(), z.begin(), z.end());
    return {"iCCP", data};
}

Chunk Gama(uint32_t gamma)
{
    // The chunk is one big-endian number: 45455 becomes 00 00 B1 8F.
    std::vector<uint8_t> data(4);
    test::PutBigEndian32(data, 0, gamma);
    return {"gAMA", data};
}

// The chromaticities of sRGB.
Chunk Chrm()
{
    std::vector<uint8_t> data(32);
    // In the order of the chunk: x and y of white, red, green and blue, each times 100000, so
    // 31270 is 0.3127. Eight values of four bytes fill the 32.
    const uint32_t values[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (size_t i = 0; i < 8; ++i) test::PutBigEndian32(data, 4 * i, values[i]);
    return {"cHRM", data};
}

// The profile with four bytes at `at` set to `value` (a field of its header or tag table).
std::vector<uint8_t> Patched(std::vector<uint8_t> profile, size_t at, const char* value)
{
    // The profile was taken by value, so the caller's copy, shared by many cases, is left as it
    // is. The value must have at least four characters.
    std::copy(value, value + 4, profile.begin() + static_cast<std::ptrdiff_t>(at));
    return profile;
}

// Does the same for a numeric field, written high byte first as ICC headers hold it. Calls can be
// nested to patch several fields.
std::vector<uint8_t> Patched32(std::vector<uint8_t> profile, size_t at, uint32_t value)
{
    test::PutBigEndian32(profile, at, value);
    return profile;
}

// A profile whose tag table has one tag, at `start` of `length` bytes.
std::vector<uint8_t> WithTag(uint32_t start, uint32_t length)
{
    // In 240 bytes the count at 128 becomes 1 and the single entry fills 132 to 143: signature,
    // start, length. Tag data can thus begin at 144. Length 96 ends exactly at 240 and fits, 97
    // reaches one byte too far, and a start of 241 lies outside even with length 0.
    std::vector<uint8_t> profile = Patched32(Profile("RGB ", 240), 128, 1);
    std::copy("desc", "desc" + 4, profile.begin() + 132);
    test::PutBigEndian32(profile, 136, start);
    test::PutBigEndian32(profile, 140, length);
    return profile;
}

// The reader follows the colour-space checks of libpng 1.6.39 (Debian 12's, which the GIMP 2.10
// plug-in and GIMP 2.10's file-png use). A later libpng checks otherwise: Debian 13's 1.6.48
// reports an sRGB file without sRGB's gamma and chromaticities, keeps an sRGB chunk that a profile
// follows, and takes a gAMA that follows a refused profile. The table is held against 1.6.39.
TEST(PngMetadata, TheColourSpaceIsTakenAsLibpngTakesIt)
{
    // The number packs the version as major, minor and release in two digits each, so 10639 is
    // 1.6.39. It is asked of the library loaded at run time, which may differ from the headers
    // compiled against.
    if (png_access_version_number() > 10639)
        GTEST_SKIP() << "libpng " << png_get_libpng_ver(nullptr)
                     << " checks colour spaces otherwise than the 1.6.39 whose checks the reader follows";
    struct Case {
        const char* name;
        int colorType;
        std::vector<Chunk> chunks;  // before the image data, in this order
    };
    const std::vector<uint8_t> rgb = Profile("RGB ");
    // The table holds no expected results: libpng is asked about each file and the reader must
    // agree. Several cases sit at a limit: 131 bytes is one short of the 132 that header and tag
    // count take, 6 tags would need 132 + 6 * 12 = 204 bytes of 200, and 202 leaves a remainder of
    // 2 when divided by 4.
    const Case cases[] = {
        {"an RGB profile", PNG_COLOR_TYPE_RGB, {Iccp(rgb)}},
        {"a gray profile in a gray file", PNG_COLOR_TYPE_GRAY, {Iccp(Profile("GRAY"))}},
        {"an RGB profile in a palette file", PNG_COLOR_TYPE_PALETTE, {Iccp(rgb)}},
        {"an RGB profile in a gray file", PNG_COLOR_TYPE_GRAY_ALPHA, {Iccp(rgb)}},
        {"a gray profile in an RGB file", PNG_COLOR_TYPE_RGB, {Iccp(Profile("GRAY"))}},
        {"a CMYK profile", PNG_COLOR_TYPE_RGB, {Iccp(Profile("CMYK"))}},
        {"a Lab connection space", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 20, "Lab "))}},
        {"an RGB connection space", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 20, "RGB "))}},
        {"an abstract class", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "abst"))}},
        {"a device link class", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "link"))}},
        {"a named colour class", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "nmcl"))}},
        {"an unknown class", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "wxyz"))}},
        {"a printer class", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "prtr"))}},
        {"intent 3", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 64, 3))}},
        {"intent 7", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 64, 7))}},
        {"intent 0xFFFF", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 64, 0xFFFF))}},
        {"a bad signature", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 36, "ascp"))}},
        {"no D50 illuminant", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 68, 0))}},
        {"a declared length too small", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 0, 180))}},
        {"a declared length too large", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 0, 220))}},
        {"too short", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(Profile("RGB ", 131), 0, 131))}},
        {"version 4, length not a multiple of 4", PNG_COLOR_TYPE_RGB,
         {Iccp(Patched32(Profile("RGB ", 202), 8, 0x04000000))}},
        {"version 2, length not a multiple of 4", PNG_COLOR_TYPE_RGB,
         {Iccp(Patched32(Profile("RGB ", 202), 8, 0x02000000))}},
        {"a tag count too large", PNG_COLOR_TYPE_RGB, {Iccp(Patched32(rgb, 128, 6))}},
        {"a tag inside", PNG_COLOR_TYPE_RGB, {Iccp(WithTag(144, 96))}},
        {"a tag starting off a 4-byte boundary", PNG_COLOR_TYPE_RGB, {Iccp(WithTag(145, 20))}},
        {"a tag starting outside", PNG_COLOR_TYPE_RGB, {Iccp(WithTag(241, 0))}},
        {"a tag reaching outside", PNG_COLOR_TYPE_RGB, {Iccp(WithTag(144, 97))}},
        {"gamma, then a profile refused", PNG_COLOR_TYPE_RGB, {Gama(45455), Iccp(Patched(rgb, 12, "abst"))}},
        {"a profile refused, then gamma", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "abst")), Gama(45455)}},
        {"gamma beside a profile", PNG_COLOR_TYPE_RGB, {Gama(100000), Iccp(rgb)}},
        {"sRGB alone", PNG_COLOR_TYPE_RGB, {{"sRGB", {0}}}},
        {"sRGB of intent 3", PNG_COLOR_TYPE_GRAY, {{"sRGB", {3}}}},
        {"sRGB of intent 7", PNG_COLOR_TYPE_RGB, {{"sRGB", {7}}}},
        {"sRGB, then another gamma", PNG_COLOR_TYPE_RGB, {{"sRGB", {0}}, Gama(100000)}},
        {"another gamma, then sRGB", PNG_COLOR_TYPE_RGB, {Gama(100000), {"sRGB", {0}}}},
        {"gamma 16", PNG_COLOR_TYPE_RGB, {Gama(16)}},
        {"gamma 15", PNG_COLOR_TYPE_RGB, {Gama(15)}},
        {"gamma 625000001", PNG_COLOR_TYPE_RGB, {Gama(625000001)}},
        {"gamma out of range, then sRGB", PNG_COLOR_TYPE_RGB, {Gama(10), {"sRGB", {0}}}},
        {"sRGB, then gamma out of range", PNG_COLOR_TYPE_RGB, {{"sRGB", {0}}, Gama(10)}},
        {"gamma, then sRGB of intent 7", PNG_COLOR_TYPE_RGB, {Gama(100000), {"sRGB", {7}}}},
        {"a profile, then gamma out of range", PNG_COLOR_TYPE_RGB, {Iccp(rgb), Gama(10)}},
        {"chromaticities, then gamma out of range", PNG_COLOR_TYPE_RGB, {Chrm(), Gama(10)}},
        {"chromaticities, then a profile refused", PNG_COLOR_TYPE_RGB, {Chrm(), Iccp(Patched(rgb, 12, "abst"))}},
        {"a profile refused, then chromaticities", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 12, "abst")), Chrm()}},
        {"a profile, then sRGB of intent 7", PNG_COLOR_TYPE_RGB, {Iccp(rgb), {"sRGB", {7}}}},
        {"a profile, then sRGB", PNG_COLOR_TYPE_RGB, {Iccp(rgb), {"sRGB", {1}}}},
        {"sRGB, then a profile", PNG_COLOR_TYPE_RGB, {{"sRGB", {1}}, Iccp(rgb)}},
        {"two profiles", PNG_COLOR_TYPE_RGB, {Iccp(rgb), Iccp(Profile("RGB ", 300))}},
        {"sRGB twice, the second of intent 7", PNG_COLOR_TYPE_RGB, {{"sRGB", {1}}, {"sRGB", {7}}}},
        {"a profile refused, then sRGB", PNG_COLOR_TYPE_RGB, {Iccp(Patched(rgb, 20, "RGB ")), {"sRGB", {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = test::MakePng(Shape(c.colorType, 8));
        // Each chunk goes directly before IDAT and so behind those inserted earlier, which keeps
        // the order of the table. The offset is looked up anew each time because every insertion
        // moves IDAT.
        for (const Chunk& chunk : c.chunks)
            file = test::InsertChunk(file, test::FirstChunk(file, "IDAT").offset, chunk.type, chunk.data,
                                     static_cast<uint32_t>(chunk.data.size()));
        LibpngVerdict libpng;
        AskLibpng(&file, &libpng);
        // A refused colour chunk must not stop libpng from reading the file; otherwise the verdict
        // would be all defaults and the comparisons below would mean nothing.
        ASSERT_TRUE(libpng.read);
        const PngMetadata meta = Read(file);
        EXPECT_EQ(!meta.iccProfile.empty(), libpng.profile);
        EXPECT_EQ(meta.srgb, libpng.srgb);
        // libpng gives an sRGB file the chromaticities of sRGB, as it gives it sRGB's gamma.
        EXPECT_EQ(meta.chromaticities.present || meta.srgb, libpng.chromaticities);
        // FileGamma is compared, not the gamma field, because libpng also reports a gamma that
        // comes from an sRGB chunk and not from gAMA.
        EXPECT_EQ(FileGamma(meta), libpng.gamma);
        // What libpng refuses is said.
        bool refused = false;
        // Profiles are counted because the verdict tells only whether one was kept. With two in
        // the file the first may stand, and the second is still one the reader must report.
        int profiles = 0;
        for (const Chunk& chunk : c.chunks) {
            profiles += chunk.type == "iCCP";
            // Refusal is judged from libpng's final state. A gAMA chunk counts as refused when no
            // gamma is left at all, so one that merely gives way to sRGB's gamma is not expected
            // to be reported.
            refused = refused || profiles > 1 || (chunk.type == "iCCP" && !libpng.profile) || (chunk.type == "sRGB" && !libpng.srgb) ||
                      (chunk.type == "gAMA" && libpng.gamma == 0) || (chunk.type == "cHRM" && !libpng.chromaticities);
        }
        EXPECT_EQ(!meta.skipped.empty(), refused);
        // Without a kept profile there is no declared length to compare, and BigEndian32 needs
        // four bytes to read. A 200-byte profile that declares 180 must, if kept, come out 180
        // bytes long.
        if (!libpng.profile || meta.iccProfile.size() < 4) continue;
        // The profile is what its header declares: libpng reads no further.
        EXPECT_EQ(meta.iccProfile.size(), hosting::BigEndian32(meta.iccProfile.data()));
    }
}

// Texts are read up to a bound on the file's texts together, so that a small file of compressed
// texts (each within libpng's 8 MB) cannot make its reader take gigabytes; what is left is told in
// one sentence, however many chunks it holds.
TEST(PngMetadata, TheTextsOfAFileAreBoundedTogetherAndWhatIsLeftIsToldOnce)
{
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;  // before the image data
        size_t read;                // texts taken
        const char* said;           // the one sentence, "" for none
    };
    std::vector<uint8_t> bomb = Bytes(std::string("Bomb\0\0", 6));
    // Below the 8 MB allowed for a single text, so each of these would be accepted alone; only
    // together do they pass the bound.
    const std::vector<uint8_t> z = Deflated(std::string(7900000, 'a'));
    bomb.insert(bomb.end(), z.begin(), z.end());
    // After the keyword and its NUL come compression flag 1, method 0, and the empty language and
    // translated keyword, each a lone NUL: 4 + 1 + 1 + 1 + 1 + 1 = 9 bytes.
    std::vector<uint8_t> internationalBomb = Bytes(std::string("Bomb\0\1\0\0\0", 9));
    internationalBomb.insert(internationalBomb.end(), z.begin(), z.end());
    const Chunk comment = {"tEXt", Bytes(std::string("Comment\0words", 13))};
    // The NUL is joined as a string of its own, since a literal "Half\0" would lose it on
    // concatenation.
    const Chunk half = {"tEXt", Bytes("Half" + std::string(1, '\0') + std::string(3000000, 'h'))};
    std::vector<Chunk> hundredBombs(100, Chunk{"zTXt", bomb});
    std::vector<Chunk> bombsThenComment = hundredBombs;
    bombsThenComment.push_back(comment);
    std::vector<Chunk> manyTexts(1003, comment);
    // The bound is on the sum of the texts, and one that does not fit is passed over without
    // ending the reading. Two halves take 6,000,000 bytes, the 7,900,000 of the international text
    // no longer fit, but the five letters of the comment do: 3 read, 1 left. Of 1003 small texts
    // the limit on their number leaves 3.
    const Case cases[] = {
        {"a hundred compressed texts of 7.9 MB", hundredBombs, 1,
         "99 text chunks were not read: a file's texts are read up to 1000 chunks and 8 MB in all"},
        // The room they leave still holds a small one.
        {"a comment after them", bombsThenComment, 2,
         "99 text chunks were not read: a file's texts are read up to 1000 chunks and 8 MB in all"},
        {"an international one after a plain half", {half, half, Chunk{"iTXt", internationalBomb}, comment}, 3,
         "1 text chunk was not read: a file's texts are read up to 1000 chunks and 8 MB in all"},
        {"1003 small texts", manyTexts, 1000,
         "3 text chunks were not read: a file's texts are read up to 1000 chunks and 8 MB in all"},
        {"one of 7.9 MB and a comment", {comment, Chunk{"zTXt", bomb}}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8));
        // Put together at once: one insertion at a time would copy the file a thousand times.
        const size_t at = test::FirstChunk(file, "IDAT").offset;
        std::vector<uint8_t> chunks;
        for (const Chunk& chunk : c.chunks) {
            const std::vector<uint8_t> made = test::MakeChunk(chunk.type, chunk.data);
            chunks.insert(chunks.end(), made.begin(), made.end());
        }
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), chunks.begin(), chunks.end());
        const PngMetadata meta = Read(file);
        EXPECT_EQ(meta.texts.size(), c.read);
        // An empty sentence marks the case in which everything fits, so nothing may be reported.
        if (*c.said == 0) {
            EXPECT_TRUE(meta.skipped.empty());
        } else {
            // Even 99 unread chunks must give a single entry, so the list of messages does not
            // grow with the file.
            ASSERT_EQ(meta.skipped.size(), 1u);
            EXPECT_EQ(meta.skipped[0], c.said);
        }
    }
}

TEST(PngMetadata, TheCommentIsTheFirstCommentTextAsEditorsTakeIt)
{
    struct Case {
        const char* name;
        std::vector<PngText> texts;
        std::string comment;
    };
    // A Latin-1 E9 becomes the two bytes C3 A9. In an international text the same lone E9 is the
    // start of an unfinished UTF-8 sequence, and ED A0 80 would encode the surrogate U+D800, which
    // UTF-8 forbids; both give an empty comment. The flag in the third field decides which rule
    // applies.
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
        // The record is filled by hand, without a file, so these cases test the choice and
        // conversion of the text apart from the reading of chunks.
        PngMetadata meta;
        meta.texts = c.texts;
        EXPECT_EQ(PngComment(meta), c.comment);
    }
}

TEST(PngMetadata, WhatIsNotAPngGivesAnEmptyRecord)
{
    // An empty file, a file of another image format, and a PNG cut at 20 bytes. The last has the
    // 8-byte signature and the length and type of IHDR, but only 4 of its 13 data bytes, so a good
    // signature alone must not fill the record.
    for (const std::vector<uint8_t>& file : {std::vector<uint8_t>{}, Bytes("P5\n1 1\n255\n\x01"),
                                             test::Truncate(test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8)), 20)}) {
        const PngMetadata meta = Read(file);
        // Minus 1 marks a record without a header; 0 could not, being the colour type of
        // grayscale.
        EXPECT_EQ(meta.colorType, -1);
        EXPECT_TRUE(meta.skipped.empty());
        EXPECT_FALSE(meta.colorKey.present);
    }
}

}  // namespace
}  // namespace lumarine::hosting
