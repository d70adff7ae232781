// Writes the seed corpora of the fuzz targets: for the open target every PNG shape that the
// fixtures make, interlaced or not, files with each ancillary chunk that the readers look at, and
// damaged files of each kind that a user's disk or a hostile sender gives; for the save target a case for each document shape and each host fault; for the
// Netpbm and property-list targets see NetpbmSeeds.cpp and PropertySeeds.cpp. Each directory is
// made, and emptied of earlier seeds.
//   fuzz_seeds <open dir> <save dir> <netpbm dir> <properties dir>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/HostInterface.h"
#include "tests/fuzz/SaveCase.h"
#include "tests/fuzz/Seeds.h"
#include "tests/read/DamagedPngs.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;

namespace {

// Counts the seeds of all targets that go through fuzz::WriteSeed; main prints the total.
int written = 0;

void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    fuzz::WriteSeed(dir, name, bytes);
}

// Writes 15 pairs of colour type and depth in three sizes, with and without interlacing, which
// makes 90 sound files, and then the damaged ones. The sound files are named by Describe, so it
// must tell the shapes apart or one seed would overwrite another.
void OpenSeeds(const std::string& dir)
{
    struct Kind {
        int colorType;
        std::vector<int> depths;
    };
    // These are the bit depths that PNG allows for each colour type.
    const Kind kinds[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
                          {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
                          {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
    // Widths 5 and 33 end rows in a partly used byte at depths 1, 2 and 4: 33 pixels of 1 bit take
    // 5 bytes, the last holding a single pixel. An interlaced 1 by 1 image has pixels in the first
    // pass only.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {5, 4}, {33, 7}};
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (const auto& size : sizes)
                for (int interlaced = 0; interlaced < 2; ++interlaced) {
                    test::PngShape shape;
                    shape.colorType = kind.colorType;
                    shape.bitDepth = depth;
                    shape.width = size.first;
                    shape.height = size.second;
                    shape.interlaced = interlaced != 0;
                    // Only the 5 by 4 palette images get transparent entries, so palettes with and
                    // without them are both covered.
                    if (kind.colorType == PNG_COLOR_TYPE_PALETTE && size.first == 5) shape.transparentEntries = 2;
                    Write(dir, test::Describe(shape) + ".png", test::MakePng(shape));
                }

    // Damaged files, made from one small RGB file and one gray 16-bit file with several rows.
    test::PngShape rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.width = 40;
    rgb.height = 12;
    test::PngShape gray16;
    gray16.colorType = PNG_COLOR_TYPE_GRAY;
    gray16.bitDepth = 16;
    gray16.width = 9;
    gray16.height = 20;
    const std::pair<std::string, std::vector<uint8_t>> bases[] = {{"rgb", test::MakePng(rgb)},
                                                                   {"gray16", test::MakePng(gray16)}};
    for (const auto& [name, file] : bases) {
        // An offset points at the chunk's length field: 4 bytes of length, 4 of type, then the
        // data at offset + 8. The offsets stay valid for each copy damaged in place, since no byte
        // moves.
        const test::ChunkAt ihdr = test::FirstChunk(file, "IHDR");
        const test::ChunkAt idat = test::FirstChunk(file, "IDAT");
        const test::ChunkAt iend = test::FirstChunk(file, "IEND");

        // The cuts leave an empty file, half a signature, the signature alone, a header ending
        // after its width, nothing of IDAT, four bytes of its data, half of its data, no IEND, and
        // all but the last byte.
        for (size_t cut : {size_t{0}, size_t{4}, size_t{8}, size_t{20}, idat.offset, idat.offset + 12,
                           idat.offset + 8 + idat.length / 2, iend.offset, file.size() - 1})
            Write(dir, name + "_cut" + std::to_string(cut) + ".png", test::Truncate(file, cut));

        std::vector<uint8_t> damaged = file;
        damaged[0] = 0x88;
        Write(dir, name + "_bad_signature.png", damaged);

        damaged = file;
        // Byte 8 of the IHDR data is the depth; in the gray16 file 16 becomes 80.
        damaged[ihdr.offset + 8 + 8] ^= 0x40;  // bit depth, CRC left stale
        Write(dir, name + "_ihdr_bad_crc.png", damaged);

        damaged = file;
        damaged[idat.offset + 8 + idat.length / 2] ^= 0x5A;  // CRC left stale
        Write(dir, name + "_idat_bad_crc.png", damaged);
        // The damaged data from the step above is kept on purpose and only its CRC is made right,
        // so that the error gets past the CRC check and into decompression.
        test::FixCrc(damaged, idat);
        Write(dir, name + "_idat_bad_zlib.png", damaged);

        // The header promises more rows, or more columns, than the data holds.
        for (int field = 0; field < 2; ++field)
            for (uint32_t value : {uint32_t{200}, uint32_t{32767}, uint32_t{32768}, uint32_t{0}, uint32_t{0x7FFFFFFF}}) {
                damaged = file;
                // Width is the first field of the IHDR data and height the second, 4 bytes on. The
                // CRC is corrected afterwards so that a reader gets as far as the values, among
                // them both sides of the 32767 limit, zero, and the largest that PNG permits.
                test::PutBigEndian32(damaged, ihdr.offset + 8 + 4 * static_cast<size_t>(field), value);
                test::FixCrc(damaged, ihdr);
                Write(dir, name + (field == 0 ? "_width" : "_height") + std::to_string(value) + ".png", damaged);
            }

        // Chunks whose declared length is far larger than the file.
        for (uint32_t length : {uint32_t{0x7FFFFFFF}, uint32_t{0x80000000}, uint32_t{0xFFFFFFFF}, uint32_t{9000000}}) {
            damaged = file;
            // Changes only the declared length and leaves the data as it was. The inserted chunks
            // below hold 16 bytes each whatever length they declare.
            test::PutBigEndian32(damaged, idat.offset, length);
            Write(dir, name + "_idat_length" + std::to_string(length) + ".png", damaged);
            // The case of the first letter tells a PNG reader whether it may skip an unknown
            // chunk: prVt is ancillary, PRVT is critical.
            for (const char* type : {"tEXt", "zTXt", "iCCP", "prVt", "PRVT"})
                Write(dir, name + "_" + type + "_length" + std::to_string(length) + ".png",
                      test::InsertChunk(file, idat.offset, type, std::vector<uint8_t>(16, 'a'), length));
        }
        // Ancillary and unknown chunks with sound lengths, before and after the image data.
        const std::vector<uint8_t> text = {'K', 'e', 'y', 0, 'v', 'a', 'l', 'u', 'e'};
        // The text is a keyword, a zero byte and the value, as tEXt wants it.
        Write(dir, name + "_text_before.png", test::InsertChunk(file, idat.offset, "tEXt", text, static_cast<uint32_t>(text.size())));
        Write(dir, name + "_text_after.png", test::InsertChunk(file, iend.offset, "tEXt", text, static_cast<uint32_t>(text.size())));
        Write(dir, name + "_unknown_critical.png", test::InsertChunk(file, idat.offset, "ABCD", text, static_cast<uint32_t>(text.size())));
        // An empty IDAT directly before the real one; PNG lets image data be split at any point,
        // even into empty chunks.
        Write(dir, name + "_idat_empty.png", test::InsertChunk(file, idat.offset, "IDAT", {}, 0));
        Write(dir, name + "_no_iend.png", test::Truncate(file, iend.offset));
    }
}

// A profile with the header fields that libpng checks when it writes one (its length, class,
// colour space, connection space, 'acsp', the D50 illuminant) and tag data after them.
std::vector<uint8_t> Profile(const char* space)
{
    std::vector<uint8_t> profile(200, 0);
    test::PutBigEndian32(profile, 0, static_cast<uint32_t>(profile.size()));
    std::memcpy(profile.data() + 12, "mntr", 4);
    std::memcpy(profile.data() + 16, space, 4);
    std::memcpy(profile.data() + 20, "XYZ ", 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    test::PutBigEndian32(profile, 68, 0xF6D6);
    test::PutBigEndian32(profile, 72, 0x10000);
    test::PutBigEndian32(profile, 76, 0xD32D);
    for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
    return profile;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// Files with the ancillary chunks that the module and the hosts' metadata reader act on or pass
// over, written by libpng, in each colour type: so that the fuzzer starts inside those readers
// and not only at the image data.
void AncillarySeeds(const std::string& dir)
{
    struct Kind {
        int colorType, bitDepth;
    };
    const Kind kinds[] = {{PNG_COLOR_TYPE_GRAY, 1},      {PNG_COLOR_TYPE_GRAY, 8},       {PNG_COLOR_TYPE_GRAY, 16},
                          {PNG_COLOR_TYPE_RGB, 8},       {PNG_COLOR_TYPE_RGB, 16},       {PNG_COLOR_TYPE_PALETTE, 4},
                          {PNG_COLOR_TYPE_PALETTE, 8},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16}};
    for (const Kind& kind : kinds)
        for (int interlaced = 0; interlaced < 2; ++interlaced) {
            test::PngShape shape;
            shape.colorType = kind.colorType;
            shape.bitDepth = kind.bitDepth;
            shape.width = 7;
            shape.height = 5;
            shape.interlaced = interlaced != 0;
            if (kind.colorType == PNG_COLOR_TYPE_PALETTE) shape.paletteEntries = 1 << (kind.bitDepth - 1);
            const bool color = (kind.colorType & PNG_COLOR_MASK_COLOR) != 0;
            const bool keyed = kind.colorType == PNG_COLOR_TYPE_GRAY || kind.colorType == PNG_COLOR_TYPE_RGB;
            const std::vector<uint8_t> profile = Profile(color ? "RGB " : "GRAY");
            const std::string name = test::Describe(shape);
            const std::vector<std::vector<uint8_t>> rows = test::MakeFileRows(shape);

            // The colour management chunks: a profile, or gamma and chromaticities, or sRGB.
            Write(dir, name + "_iccp.png", test::EncodePng(shape, rows, [&](png_structp png, png_infop info) {
                      png_set_iCCP(png, info, "seed profile", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
                  }));
            Write(dir, name + "_gama_chrm.png", test::EncodePng(shape, rows, [](png_structp png, png_infop info) {
                      png_set_gAMA_fixed(png, info, 45455);
                      png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
                  }));
            Write(dir, name + "_srgb.png", test::EncodePng(shape, rows, [](png_structp png, png_infop info) {
                      png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
                  }));
            // Texts of the three kinds, compressed or not, before and after the image data.
            Write(dir, name + "_texts.png", test::EncodePng(shape, rows, [](png_structp png, png_infop info) {
                      png_text texts[4] = {};
                      const char* keys[4] = {"Title", "Comment", "Description", "Author"};
                      const char* values[4] = {"a seed", "zTXt comment text, long enough to compress, compress, compress",
                                               "an iTXt description \xC3\xA9", "an iTXt author, compressed"};
                      const int compressions[4] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt,
                                            PNG_ITXT_COMPRESSION_NONE, PNG_ITXT_COMPRESSION_zTXt};
                      for (int i = 0; i < 4; ++i) {
                          texts[i].compression = compressions[i];
                          texts[i].key = const_cast<char*>(keys[i]);
                          texts[i].text = const_cast<char*>(values[i]);
                          texts[i].lang = const_cast<char*>(i >= 2 ? "en" : nullptr);
                          texts[i].lang_key = const_cast<char*>(i >= 2 ? "Beschreibung" : nullptr);
                      }
                      png_set_text(png, info, texts, 4);
                  }));
            // Resolution, offsets, background, significant bits, time, and a colour key or a
            // palette's transparency.
            Write(dir, name + "_phys_more.png", test::EncodePng(shape, rows, [&](png_structp png, png_infop info) {
                      png_set_pHYs(png, info, 2835, 5670, PNG_RESOLUTION_METER);
                      png_set_oFFs(png, info, 10, -3, PNG_OFFSET_PIXEL);
                      png_set_sCAL(png, info, PNG_SCALE_METER, 0.01, 0.02);
                      png_color_16 background = {0, 1, 1, 1, 1};
                      png_set_bKGD(png, info, &background);
                      png_color_8 bits = {};
                      bits.red = bits.green = bits.blue = bits.gray = bits.alpha =
                          static_cast<png_byte>(std::min(kind.bitDepth, 8) > 1 ? std::min(kind.bitDepth, 8) - 1 : 1);
                      png_set_sBIT(png, info, &bits);
                      png_time time = {2027, 1, 4, 11, 30, 0};
                      png_set_tIME(png, info, &time);
                  }));
            if (keyed || kind.colorType == PNG_COLOR_TYPE_PALETTE)
                Write(dir, name + "_trns.png", test::EncodePng(shape, rows, [&](png_structp png, png_infop info) {
                          png_color_16 key = {0, 1, 0, 1, 0};
                          png_byte alphas[128];
                          for (int i = 0; i < 128; ++i) alphas[i] = static_cast<png_byte>(i * 2);
                          if (keyed)
                              png_set_tRNS(png, info, nullptr, 0, &key);
                          else
                              png_set_tRNS(png, info, alphas, std::min(shape.paletteEntries, 128), nullptr);
                      }));
            if (kind.colorType == PNG_COLOR_TYPE_PALETTE)
                Write(dir, name + "_hist_splt.png", test::EncodePng(shape, rows, [&](png_structp png, png_infop info) {
                          std::vector<png_uint_16> hist(static_cast<size_t>(shape.paletteEntries), 3);
                          png_set_hIST(png, info, hist.data());
                          png_sPLT_entry entries[2] = {{1, 2, 3, 255, 10}, {4, 5, 6, 128, 20}};
                          png_sPLT_t palette = {const_cast<char*>("suggested"), 8, entries, 2};
                          png_set_sPLT(png, info, &palette, 1);
                      }));
            // The same image's data over IDAT chunks of a few bytes each.
            Write(dir, name + "_split_idat.png", test::SplitIdat(test::EncodePng(shape, rows), 7));
        }

    // Damaged ancillary chunks with correct CRCs, which the readers must refuse or pass over by
    // their content: a profile that is not one, a zTXt whose stream is damaged, a text without
    // a keyword's end, a tRNS longer than the palette.
    test::PngShape rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.width = 6;
    rgb.height = 4;
    const std::vector<uint8_t> file = test::MakePng(rgb);
    const size_t idat = test::FirstChunk(file, "IDAT").offset;
    const std::vector<uint8_t> profile = Profile("RGB ");
    std::vector<uint8_t> compressedProfile = {'p', 0, 0};
    const std::vector<uint8_t> z = Deflated(profile);
    compressedProfile.insert(compressedProfile.end(), z.begin(), z.end());
    std::vector<uint8_t> badStream = compressedProfile;
    badStream[badStream.size() / 2] ^= 0xFF;
    std::vector<uint8_t> grayProfile = {'p', 0, 0};
    const std::vector<uint8_t> gz = Deflated(Profile("GRAY"));
    grayProfile.insert(grayProfile.end(), gz.begin(), gz.end());
    const std::pair<const char*, std::pair<const char*, std::vector<uint8_t>>> chunks[] = {
        {"iccp_gray_in_rgb", {"iCCP", grayProfile}},
        {"iccp_bad_stream", {"iCCP", badStream}},
        {"iccp_no_keyword_end", {"iCCP", std::vector<uint8_t>(40, 'k')}},
        {"ztxt_bad_stream", {"zTXt", std::vector<uint8_t>(badStream)}},
        {"itxt_bad_flag", {"iTXt", {'K', 0, 7, 0, 'e', 'n', 0, 0, 'x'}}},
        {"text_no_keyword_end", {"tEXt", std::vector<uint8_t>(80, 'k')}},
        {"text_empty_keyword", {"tEXt", {0, 'v'}}},
        {"trns_long", {"tRNS", std::vector<uint8_t>(12, 7)}},
        {"phys_short", {"pHYs", {0, 0, 1}}},
        {"gama_zero", {"gAMA", {0, 0, 0, 0}}},
        {"srgb_intent9", {"sRGB", {9}}},
        {"exif", {"eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}}},
    };
    for (const auto& [name, chunk] : chunks)
        Write(dir, std::string("rgb_") + name + ".png",
              test::InsertChunk(file, idat, chunk.first, chunk.second, static_cast<uint32_t>(chunk.second.size())));

    // The open tests' table of damaged files: every kind of damage to the image data, the
    // header, the palette and the transparency that the module is held to.
    for (const test::damaged::DamageCase& c : test::damaged::DamageCases())
        Write(dir, "damaged_" + c.name + ".png", test::damaged::DamagedFile(c));
}

// Pairs each of the 18 shapes with each value below SaveFault::count, so a fault added before
// count gets its seeds without a change here. The running number n names the file and varies the
// other fields.
void SaveSeeds(const std::string& dir)
{
    struct Shape {
        int16_t mode, depth, planes;
    };
    // Some shapes have more planes than a PNG can take, such as gray with 3 and RGB with 5, and
    // others a mode and plane count that do not fit each other, such as RGB with 1.
    const Shape shapes[] = {{plugInModeGrayScale, 8, 1}, {plugInModeGrayScale, 8, 2}, {plugInModeGrayScale, 8, 3},
                            {plugInModeGray16, 16, 1},    {plugInModeGray16, 16, 2},    {plugInModeRGBColor, 8, 3},
                            {plugInModeRGBColor, 8, 4},   {plugInModeRGBColor, 8, 5},   {plugInModeRGB48, 16, 3},
                            {plugInModeRGB48, 16, 4},     {plugInModeRGB48, 16, 5},     {plugInModeGrayScale, 1, 1},
                            {plugInModeGrayScale, 2, 1},  {plugInModeGrayScale, 4, 1},  {plugInModeIndexedColor, 8, 1},
                            {plugInModeBitmap, 1, 1},     {plugInModeRGBColor, 8, 1},   {4, 8, 4}};
    int n = 0;
    for (const Shape& shape : shapes)
        for (int f = 0; f < static_cast<int>(fuzz::SaveFault::count); ++f) {
            fuzz::SaveCase c;
            c.info.mode = shape.mode;
            c.info.depth = shape.depth;
            c.info.planes = shape.planes;
            // Widths run from 3 to 42 and heights from 2 to 10; n = 45 gives 8 by 2.
            c.info.width = 3 + n % 40;
            c.info.height = 2 + n % 9;
            c.fault = static_cast<fuzz::SaveFault>(f);
            // May exceed what the save does, since FaultIndex in the save target wraps it into
            // range.
            c.faultAt = static_cast<uint32_t>(n * 7);
            c.shortWrite = n % 2 == 0;
            c.noHandleSuite = n % 5 == 0;
            for (int i = 0; i < 24; ++i) c.pixels.push_back(static_cast<uint8_t>(i * 37 + n));
            Write(dir, "save" + std::to_string(n) + ".bin", fuzz::EncodeSaveCase(c));
            ++n;
        }
    // A larger image whose compressed data fills more than one IDAT chunk before a late fault.
    fuzz::SaveCase big;
    big.info.mode = plugInModeRGBColor;
    big.info.depth = 8;
    big.info.planes = 4;
    big.info.width = 300;
    big.info.height = 60;
    // Multiples of 131 alone would repeat every 256 bytes. Adding i >> 3 shifts each repeat by 32,
    // so that byte 0 is 0 and byte 256 is 32, which makes the pixels harder to compress.
    for (int i = 0; i < 997; ++i) big.pixels.push_back(static_cast<uint8_t>(i * 131 + (i >> 3)));
    for (fuzz::SaveFault fault : {fuzz::SaveFault::none, fuzz::SaveFault::advanceState, fuzz::SaveFault::fileByte}) {
        big.fault = fault;
        // For advanceState this wraps by height + 1: 50000 % 61 is 41, well into the 60 rows.
        big.faultAt = 50000;
        Write(dir, "save_big" + std::to_string(static_cast<int>(fault)) + ".bin", fuzz::EncodeSaveCase(big));
    }
}

}  // namespace

void fuzz::WriteSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers opening and writing, because a stream that failed to open stays failed
    // through the write. A seed that cannot be written ends the program with 1.
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
    ++written;
}

void fuzz::WriteSeed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    // Copies by iterator, so zero bytes inside the string are kept, and goes through the other
    // overload, which does the counting.
    WriteSeed(dir, name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <open seed dir> <save seed dir> <netpbm seed dir> <properties seed dir>\n",
                     argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::filesystem::remove_all(argv[i]);
        std::filesystem::create_directories(argv[i]);
    }
    OpenSeeds(argv[1]);
    AncillarySeeds(argv[1]);
    SaveSeeds(argv[2]);
    fuzz::NetpbmSeeds(argv[3]);
    fuzz::PropertySeeds(argv[4]);
    std::printf("%d seed files written\n", written);
    return 0;
}
