#include "pngread/PngRead.h"

#include "protocol/HostInterface.h"

HostImageDescription DescribePngImage(png_structp png, png_infop info)
{
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    HostImageDescription description;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        description.imageMode = plugInModeRGBColor;
        description.depth = 8;
        description.planes = png_get_valid(png, info, PNG_INFO_tRNS) != 0 ? 4 : 3;
        return description;
    }
    const bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    description.depth = static_cast<int16_t>(bitDepth);
    if (colour) {
        description.imageMode = bitDepth == 16 ? plugInModeRGB48 : plugInModeRGBColor;
        description.planes = alpha ? 4 : 3;
    } else {
        description.imageMode = bitDepth == 16 ? plugInModeGray16 : plugInModeGrayScale;
        description.planes = alpha ? 2 : 1;
    }
    return description;
}

void RequestHostRowLayout(png_structp png, png_infop info)
{
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) return;
    // libpng's own expansion (png_set_palette_to_rgb) gives an index past the end of PLTE the
    // black of the entries it pads the palette with, and its check of the indices runs only on
    // rows left unexpanded: the module has the indices one to a byte and expands them itself.
    png_set_packing(png);
    png_read_update_info(png, info);
}

void ExpandPaletteRow(png_structp png, png_infop info, uint8_t* row, int32_t width, int16_t planes)
{
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) == 0) entries = 0;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (planes != 4 || png_get_tRNS(png, info, &alpha, &alphas, nullptr) == 0) alphas = 0;
    // From the right, so that each pixel's bytes, at or after its index, overwrite only indices
    // already expanded.
    for (int32_t x = width - 1; x >= 0; --x) {
        const int index = row[x];
        if (index >= entries) png_error(png, "Palette index past the end of PLTE");
        uint8_t* pixel = row + static_cast<size_t>(x) * static_cast<size_t>(planes);
        pixel[0] = palette[index].red;
        pixel[1] = palette[index].green;
        pixel[2] = palette[index].blue;
        // As png_set_tRNS_to_alpha: entries past those that tRNS gives are opaque.
        if (planes == 4) pixel[3] = index < alphas ? alpha[index] : 255;
    }
}
