#include "pngread/PngRead.h"

#include "module/protocol/HostInterface.h"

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
    png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    png_read_update_info(png, info);
}
