#include <png.h>

#include "hostservices/Buffers.h"
#include "pngwrite/PngWrite.h"

static bool IsGrayMode(int16_t mode)
{
    return mode == plugInModeGrayScale || mode == plugInModeGray16;
}

bool ChooseWriteLayout(const FormatRecord* format, PngWriteLayout* layout)
{
    if (format->imageSize.h < 1 || format->imageSize.v < 1 || format->planes < 1) return false;
    const bool gray = IsGrayMode(format->imageMode);
    // Three samples a pixel are described for every mode but grayscale; fewer planes than that do
    // not fill them.
    if (!gray && format->planes < 3) return false;

    if (gray) {
        layout->colorType = format->planes < 2 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_GRAY_ALPHA;
        layout->hiPlane = format->planes < 2 ? 0 : 1;
    } else {
        layout->colorType = format->planes < 4 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        layout->hiPlane = format->planes < 4 ? 2 : 3;
    }
    layout->colBytes = static_cast<int16_t>(layout->hiPlane + 1);

    switch (format->depth) {
    case 16:
        layout->bitDepth = 16;
        layout->planeBytes = 2;
        layout->colBytes = static_cast<int16_t>(layout->colBytes * 2);
        break;
    case 8:
        layout->bitDepth = 8;
        layout->planeBytes = 1;
        break;
    case 1:
    case 2:
    case 4:
        // Packed rows, as the open path gives them to the host for such files: one grayscale
        // plane, written at its own depth.
        if (format->imageMode != plugInModeGrayScale || format->planes != 1) return false;
        layout->bitDepth = format->depth;
        layout->planeBytes = 1;
        break;
    default:
        return false;
    }

    // With signed 16-bit sizes the largest row, 32767 columns of 16 bits in 32767 planes, still
    // fits the signed 32-bit buffer size.
    return true;
}

int32_t EstimateFileSize(const FormatRecord* format)
{
    const int64_t planeRowBytes = (static_cast<int64_t>(format->imageSize.h) * format->depth + 7) >> 3;
    int64_t estimate = format->imageRsrcSize + (planeRowBytes * format->planes) * format->imageSize.v + 24;
    if (format->imageMode == plugInModeIndexedColor) estimate += 768;
    return estimate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(estimate);
}
