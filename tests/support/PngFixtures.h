// PNG files made in memory with libpng, for the tests: any colour type, depth and interlace, with
// or without a palette and transparency, and the ways to damage them.
#ifndef LUMARINE_TESTS_PNGFIXTURES_H
#define LUMARINE_TESTS_PNGFIXTURES_H

#include <png.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumarine::test {

struct PngShape {
    uint32_t width = 4;
    uint32_t height = 3;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    int paletteEntries = 0;  // colour type 3: entries in PLTE (default: 1 << bitDepth)
    int transparentEntries = 0;  // tRNS entries for a palette
    uint32_t seed = 1;  // for the pixel values
};

std::string Describe(const PngShape& shape);
int Channels(int colorType);

// Rows as the file stores them: big-endian 16-bit samples, packed small depths, palette indices.
std::vector<std::vector<uint8_t>> MakeFileRows(const PngShape& shape);
// Writes a PNG of these rows with libpng.
std::vector<uint8_t> EncodePng(const PngShape& shape, const std::vector<std::vector<uint8_t>>& rows);
std::vector<uint8_t> MakePng(const PngShape& shape);
// The same with ancillary chunks that `extras` sets through libpng (png_set_tRNS, png_set_iCCP,
// png_set_text, png_set_pHYs, ...) before the header is written.
using PngExtras = std::function<void(png_structp, png_infop)>;
std::vector<uint8_t> EncodePng(const PngShape& shape, const std::vector<std::vector<uint8_t>>& rows,
                               const PngExtras& extras);

// A decode by libpng on its own, for comparison: rows after the given transformations.
struct DecodedPng {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colorType = 0, bitDepth = 0, interlace = 0;
    std::vector<std::vector<uint8_t>> rows;  // as stored (16-bit big-endian), palette expanded if asked
    std::vector<std::string> chunks;         // chunk types in file order
};
DecodedPng DecodePng(const std::vector<uint8_t>& file, bool expandPalette = false);

}  // namespace lumarine::test

#endif
