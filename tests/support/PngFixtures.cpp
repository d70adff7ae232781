/*
 * Makes PNG test files from a shape and reads PNG files back, all in memory through libpng. The
 * pixel bytes come from a small generator started by the shape's seed, so equal shapes give equal
 * files. Encoding and decoding hand libpng callbacks that work on byte vectors, and a libpng error
 * jumps back into the calling function, which cleans up and returns an empty result. The decoder
 * also lists the file's chunks from the raw bytes.
 */
#include "tests/support/PngFixtures.h"

#include <png.h>

#include <cstring>
#include <sstream>

#include "tests/support/PngChunks.h"

namespace lumarine::test {

// Gives names such as type3_depth4_5x2_interlaced_trns. Seed and palette size are left out, so
// shapes that differ only in those share a name.
std::string Describe(const PngShape& s)
{
    std::ostringstream out;
    out << "type" << s.colorType << "_depth" << s.bitDepth << "_" << s.width << "x" << s.height
        << (s.interlaced ? "_interlaced" : "") << (s.transparentEntries ? "_trns" : "");
    return out.str();
}

// Samples stored per pixel; a palette pixel is one index. Unknown colour types give 0 and thus
// empty rows.
int Channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    default: return 0;
    }
}

// A linear congruential generator modulo 2^32. The low 8 bits are dropped because they repeat
// after short periods.
static uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::vector<std::vector<uint8_t>> MakeFileRows(const PngShape& s)
{
    // Rounds the row's bits up to whole bytes: 5 pixels of 1 bit take (5 + 7) / 8 = 1 byte.
    const size_t rowBytes = (static_cast<size_t>(s.width) * Channels(s.colorType) * s.bitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(s.height, std::vector<uint8_t>(rowBytes));
    uint32_t state = s.seed * 2654435761u + 7;
    // Zero stands for a full palette, 16 entries at depth 4. EncodePng applies the same rule, and
    // the two must agree or indices could point past the palette.
    const int entries = s.paletteEntries > 0 ? s.paletteEntries : (1 << s.bitDepth);
    for (auto& row : rows) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            // Indices must stay within the palette.
            for (uint32_t x = 0; x < s.width; ++x) {
                const uint32_t index = Next(state) % static_cast<uint32_t>(entries);
                const uint32_t bit = x * static_cast<uint32_t>(s.bitDepth);
                // Pixels fill a byte from its high bits: at depth 4 pixel 0 is shifted by 4, pixel
                // 1 by 0. The row starts as zeros, so OR is enough and pad bits stay zero.
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | index << (8 - s.bitDepth - bit % 8));
            }
        } else {
            for (auto& byte : row) byte = static_cast<uint8_t>(Next(state));
            // Pad bits after the last pixel are zero in a well-formed file.
            const size_t usedBits = static_cast<size_t>(s.width) * Channels(s.colorType) * s.bitDepth;
            // With 5 used bits the mask is 0xFF << 3, which keeps the top five.
            if (usedBits % 8 != 0) row.back() = static_cast<uint8_t>(row.back() & (0xFF << (8 - usedBits % 8)));
        }
    }
    return rows;
}

static void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Given a null flush function, libpng may fall back to flushing the io pointer as a stdio file,
// but here it points to a vector.
static void NoFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const PngShape& s, const std::vector<std::vector<uint8_t>>& rows)
{
    return EncodePng(s, rows, nullptr);
}

std::vector<uint8_t> EncodePng(const PngShape& s, const std::vector<std::vector<uint8_t>>& rows, const PngExtras& extras)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng errors land here, so an empty vector means the file could not be encoded.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    // Must precede the palette, which libpng checks against colour type and depth.
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        const int entries = s.paletteEntries > 0 ? s.paletteEntries : (1 << s.bitDepth);
        // The casts wrap modulo 256: entry 7 has red 7 * 37 + 11 = 270, stored as 14.
        for (int i = 0; i < entries; ++i)
            palette.push_back(png_color{static_cast<png_byte>(i * 37 + 11), static_cast<png_byte>(255 - i * 13),
                                        static_cast<png_byte>(i * 91 + 5)});
        png_set_PLTE(png, info, palette.data(), entries);
        // Only the first transparentEntries colours get an alpha value (3, 53, 103 and so on); a
        // PNG reader treats the rest as opaque.
        for (int i = 0; i < s.transparentEntries; ++i) alpha.push_back(static_cast<png_byte>(i * 50 + 3));
        if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
    // Runs after the standard settings and before png_write_info, so what it sets can still go out
    // with the header chunks.
    if (extras) extras(png, info);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // libpng's signature wants non-const rows. There must be one for each line of the image
    // height, in plain order even when interlaced, as png_write_image makes the passes itself.
    for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> MakePng(const PngShape& shape)
{
    return EncodePng(shape, MakeFileRows(shape));
}

struct ReadSource {
    const std::vector<uint8_t>* file;
    size_t at;
};

static void ReadBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    // png_error does not return: through QuietError it jumps to the setjmp in DecodePng, so the
    // copy below never reads past the end.
    if (source->at + length > source->file->size()) png_error(png, "truncated");
    std::memcpy(data, source->file->data() + source->at, length);
    source->at += length;
}

static void QuietWarning(png_structp, png_const_charp) {}
// An error handler must not return to libpng; this one jumps without printing a message.
static void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

DecodedPng DecodePng(const std::vector<uint8_t>& file, bool expandPalette)
{
    DecodedPng result;
    ReadSource source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return DecodedPng{};
    }
    png_set_read_fn(png, &source, ReadBytes);
    png_read_info(png, info);
    int interlace = 0;
    int colorType = 0;
    int bitDepth = 0;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Fetched before any conversion is requested, so the result reports the file's own colour type
    // and depth even when the rows are expanded.
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (expandPalette && colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        // With tRNS the expanded rows have four bytes per pixel instead of three.
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Has to follow the conversion requests and precede png_get_rowbytes, or the rows would be
    // sized for the unexpanded pixels.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowBytes));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_read_image(png, pointers.data());
    // Reads on to IEND, so a file cut off after its image data fails as well.
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    // Set only once everything has been read; the error path returns a fresh DecodedPng instead.
    result.ok = true;
    result.width = width;
    result.height = height;
    result.colorType = colorType;
    result.bitDepth = bitDepth;
    result.interlace = interlace;
    result.rows = std::move(rows);
    result.chunks = ChunkTypes(file);
    return result;
}

}  // namespace lumarine::test
