// Writes the seed corpora of the fuzz targets: for the open target every PNG shape that the
// fixtures make, interlaced or not, and damaged files of each kind that a user's disk or a hostile
// sender gives; for the save target a case for each document shape and each host fault; for the
// Netpbm and property-list targets see NetpbmSeeds.cpp and PropertySeeds.cpp. Each directory is
// made, and emptied of earlier seeds.
//   fuzz_seeds <open dir> <save dir> <netpbm dir> <properties dir>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/HostInterface.h"
#include "tests/fuzz/SaveCase.h"
#include "tests/fuzz/Seeds.h"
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
    // Checked before anything is removed, so a wrong call leaves the directories alone.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <open seed dir> <save seed dir> <netpbm seed dir> <properties seed dir>\n",
                     argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        // Deletes everything below the path, not just seeds. A directory that does not exist yet
        // is no error here. All four are emptied before the first seed is written.
        std::filesystem::remove_all(argv[i]);
        std::filesystem::create_directories(argv[i]);
    }
    OpenSeeds(argv[1]);
    SaveSeeds(argv[2]);
    fuzz::NetpbmSeeds(argv[3]);
    fuzz::PropertySeeds(argv[4]);
    std::printf("%d seed files written\n", written);
    return 0;
}
