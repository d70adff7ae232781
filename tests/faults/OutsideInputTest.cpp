// Files that promise more than they hold, or far more than a host can hold: each open must end in
// bounded time and memory, with a failure code where the file is broken. The host here keeps no
// image (rows are only counted), so that what is measured is the module's and libpng's memory.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/faults/FaultRuns.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;

namespace {

// Far above one row of the largest image the host can hold (32767 RGBA 16-bit pixels, 256 KB),
// far below what the files below declare.
constexpr int64_t kLibpngBlockCeiling = 1 << 20;

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

// An image of zeros, written a row at a time: zlib packs about a thousand zero bytes into one,
// so 32767 x 32767 8-bit gray pixels (1 GB) make a file of about 1 MB.
std::vector<uint8_t> ZeroImage(uint32_t width, uint32_t height, int colorType, int bitDepth)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 8, 0);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the image";
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const std::vector<uint8_t>& Bomb()
{
    static const std::vector<uint8_t> bomb = ZeroImage(32767, 32767, PNG_COLOR_TYPE_GRAY, 8);
    return bomb;
}

std::vector<uint8_t> SmallRgb()
{
    test::PngShape shape;
    shape.colorType = PNG_COLOR_TYPE_RGB;
    shape.width = 40;
    shape.height = 12;
    return test::MakePng(shape);
}

std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& file, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = file;
    const test::ChunkAt ihdr = test::FirstChunk(out, "IHDR");
    test::PutBigEndian32(out, ihdr.offset + 8, width);
    test::PutBigEndian32(out, ihdr.offset + 12, height);
    test::FixCrc(out, ihdr);
    return out;
}

faults::Run OpenStreaming(const std::vector<uint8_t>& file, faults::FaultPoint point = {})
{
    return faults::Open(file, point, true, true);
}

TEST(OutsideInput, AHeaderPromisingMoreRowsOrColumnsThanTheDataHoldsFails)
{
    struct Case {
        uint32_t width, height;
        int64_t rowsAtMost;
    };
    // The data hold 12 rows of 40 pixels.
    const Case cases[] = {{40, 32767, 12}, {40, 13, 12}, {32767, 12, 0}, {41, 12, 12}, {32767, 32767, 0}};
    const std::vector<uint8_t> file = SmallRgb();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const faults::Run run = OpenStreaming(WithHeader(file, c.width, c.height));
        EXPECT_EQ(run.result, kReadFailed);
        EXPECT_LE(run.rowsPut, c.rowsAtMost);
        EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
        EXPECT_LE(run.fileBytesRead, 3 * static_cast<int64_t>(file.size()));
    }
}

TEST(OutsideInput, ImagesLargerThanTheHostCanBeToldAreRefusedBeforeAnyRow)
{
    const uint32_t sizes[] = {32768, 40000, 1000000, 0x7FFFFFFF};
    const std::vector<uint8_t> file = SmallRgb();
    for (uint32_t size : sizes)
        for (bool tall : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (tall ? " rows" : " columns"));
            const faults::Run run = OpenStreaming(WithHeader(file, tall ? 40 : size, tall ? size : 12));
            EXPECT_EQ(run.result, kReadFailed);
            EXPECT_EQ(run.record.count(host::HostCall::advanceState), 0);
            EXPECT_EQ(run.record.count(host::HostCall::allocateBuffer), 0);
            EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
        }
}

TEST(OutsideInput, ChunksDeclaringHugeLengthsFailWithoutAllocatingThem)
{
    const std::vector<uint8_t> file = SmallRgb();
    const size_t idat = test::FirstChunk(file, "IDAT").offset;
    const uint32_t lengths[] = {0x7FFFFFFF, 0x10000000, 9000000, 100000};
    // Text, profile, palette-suggestion and Exif chunks are the ones libpng reads whole into one
    // block; prVt is an unknown ancillary chunk, ABCD an unknown critical one.
    const char* types[] = {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "pCAL", "sCAL", "prVt", "ABCD"};
    for (uint32_t length : lengths) {
        for (const char* type : types) {
            SCOPED_TRACE(std::string(type) + " of " + std::to_string(length) + " bytes");
            const faults::Run run = OpenStreaming(test::InsertChunk(file, idat, type, std::vector<uint8_t>(16, 'a'), length));
            EXPECT_EQ(run.result, kReadFailed);
            EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
        }
        SCOPED_TRACE("IDAT of " + std::to_string(length) + " bytes");
        std::vector<uint8_t> damaged = file;
        test::PutBigEndian32(damaged, idat, length);
        const faults::Run run = OpenStreaming(damaged);
        EXPECT_EQ(run.result, kReadFailed);
        EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
    }
}

// Chunks that the module does not use are read through and checked, never held, whatever their
// length and however many: past libpng's 8 MB chunk ceiling, before or after the image data,
// palettes in an image without one as well as text. What libpng holds at once stays far below
// the chunks' size, in the header pass and in the row pass alike.
TEST(OutsideInput, ChunksThatTheModuleDoesNotUseAreReadThroughNotHeld)
{
    struct Case {
        const char* name;
        const char* type;
        uint32_t length;
        int count;
        bool afterTheImageData;
    };
    const Case cases[] = {
        {"one text chunk past the ceiling", "tEXt", 9000000, 1, false},
        {"a private chunk past the ceiling", "prVW", 9000000, 1, false},
        {"compressed text after the image data", "zTXt", 9000000, 1, true},
        {"twenty palettes in a gray image", "PLTE", 7999998, 20, false},
        {"the same bytes as text", "tEXt", 7999998, 20, false},
        {"palettes after the image data", "PLTE", 7999998, 3, true},
    };
    test::PngShape shape;
    shape.colorType = PNG_COLOR_TYPE_GRAY;
    shape.width = 40;
    shape.height = 12;
    const std::vector<uint8_t> file = test::MakePng(shape);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.length, 'x');
        data[0] = 'K';
        data[1] = 0;
        std::vector<uint8_t> big = file;
        for (int i = 0; i < c.count; ++i)
            big = test::InsertChunk(big, test::FirstChunk(big, c.afterTheImageData ? "IEND" : "IDAT").offset, c.type,
                                    data, c.length);
        const faults::Run run = OpenStreaming(big);
        EXPECT_EQ(run.result, noErr);
        EXPECT_EQ(run.rowsPut, 12);
        EXPECT_LT(run.peakPngBytes, kLibpngBlockCeiling);
    }
}

// A legal image of 1 GB in a file of about 1 MB is decoded, as any image of that size would be:
// one row at a time, through one row buffer, with libpng holding no more than a few rows.
TEST(DecompressionBomb, IsDecodedThroughOneRowOfMemory)
{
    const std::vector<uint8_t>& bomb = Bomb();
    ASSERT_LT(bomb.size(), 2u << 20);
    const faults::Run run = OpenStreaming(bomb);
    EXPECT_EQ(run.result, noErr);
    EXPECT_EQ(run.rowsPut, 32767);
    EXPECT_EQ(run.rowBytes, 32767);
    EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
}

TEST(DecompressionBomb, CutShortFailsAfterTheRowsItHolds)
{
    const std::vector<uint8_t>& bomb = Bomb();
    const faults::Run run = OpenStreaming(test::Truncate(bomb, bomb.size() / 16));
    EXPECT_EQ(run.result, kReadFailed);
    EXPECT_GT(run.rowsPut, 0);
    EXPECT_LT(run.rowsPut, 32767);
    EXPECT_LT(run.largestPngAllocation, kLibpngBlockCeiling);
}

TEST(DecompressionBomb, ACancelStopsTheRowsAtOnce)
{
    const faults::Run run = OpenStreaming(Bomb(), {faults::Fault::advanceState, 10});
    EXPECT_EQ(run.result, userCanceledErr);
    EXPECT_EQ(run.record.count(host::HostCall::advanceState), 11);
    EXPECT_EQ(run.rowsPut, 10);
}

}  // namespace
