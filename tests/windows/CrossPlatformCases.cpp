#include "tests/windows/CrossPlatformCases.h"

#include <png.h>
#include <zlib.h>

#include <sstream>

#include "protocol/HostInterface.h"

namespace lumarine::test {

// Every row kind the write pass has: packed, 8-bit and 16-bit samples, with and without alpha, a
// single pixel, and images large enough for libpng to split the data over several IDAT chunks.
const CrossShape kCrossShapes[] = {
    {"gray1", plugInModeGrayScale, 1, 1, 13, 7, 11},
    {"gray2", plugInModeGrayScale, 2, 1, 13, 7, 12},
    {"gray4", plugInModeGrayScale, 4, 1, 13, 7, 13},
    {"gray8", plugInModeGrayScale, 8, 1, 31, 17, 14},
    {"gray8_alpha", plugInModeGrayScale, 8, 2, 31, 17, 15},
    {"gray8_one_pixel", plugInModeGrayScale, 8, 1, 1, 1, 16},
    {"gray16", plugInModeGray16, 16, 1, 29, 13, 17},
    {"gray16_alpha", plugInModeGray16, 16, 2, 29, 13, 18},
    {"rgb8", plugInModeRGBColor, 8, 3, 37, 19, 19},
    {"rgb8_alpha", plugInModeRGBColor, 8, 4, 37, 19, 20},
    {"rgb8_alpha_large", plugInModeRGBColor, 8, 4, 300, 200, 21},
    {"rgb48", plugInModeRGB48, 16, 3, 23, 11, 22},
    {"rgb48_alpha", plugInModeRGB48, 16, 4, 23, 11, 23},
    {"rgb48_large", plugInModeRGB48, 16, 3, 160, 120, 24},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const size_t kCrossShapeCount = sizeof kCrossShapes / sizeof kCrossShapes[0];

// Fields not set here keep the defaults of ImageInfo.
host::ImageInfo InfoOf(const CrossShape& shape)
{
    host::ImageInfo info;
    info.mode = shape.mode;
    info.depth = shape.depth;
    info.planes = shape.planes;
    info.width = shape.width;
    info.height = shape.height;
    return info;
}

namespace {
const char* OnOff(bool on)
{
    return on ? "on" : "off";
}
}  // namespace

// The result is compared as one string, so the order and spelling of the lines matter as much as
// the values. Library versions appear twice, as the running library reports them and as the
// headers had them at compile time, which makes a mismatch between the two visible.
std::string LibraryFingerprint()
{
    std::ostringstream out;
    out << "libpng " << png_get_libpng_ver(nullptr) << "\n";
    out << "libpng-header " << PNG_LIBPNG_VER_STRING << "\n";
    out << "zlib " << zlibVersion() << "\n";
    out << "zlib-header " << ZLIB_VERSION << "\n";
    // The settings of libpng's build that shape a file written with the defaults: compression
    // level, strategies, window, buffer size, the filters the encoder may choose from.
    out << "png-zlib-vernum " << PNG_ZLIB_VERNUM << "\n";
    out << "z-default-compression " << PNG_Z_DEFAULT_COMPRESSION << "\n";
    out << "z-default-strategy " << PNG_Z_DEFAULT_STRATEGY << "\n";
    out << "z-default-nofilter-strategy " << PNG_Z_DEFAULT_NOFILTER_STRATEGY << "\n";
    out << "zbuf-size " << PNG_ZBUF_SIZE << "\n";
#ifdef PNG_WRITE_FILTER_SUPPORTED
    // The macro exists only when the feature is compiled in, so its absence is written as "off"
    // and the line is present in either case.
    out << "write-filter " << OnOff(true) << "\n";
#else
    out << "write-filter " << OnOff(false) << "\n";
#endif
#ifdef PNG_WRITE_OPTIMIZE_CMF_SUPPORTED
    out << "write-optimize-cmf " << OnOff(true) << "\n";
#else
    out << "write-optimize-cmf " << OnOff(false) << "\n";
#endif
#ifdef PNG_WRITE_CUSTOMIZE_COMPRESSION_SUPPORTED
    out << "write-customize-compression " << OnOff(true) << "\n";
#else
    out << "write-customize-compression " << OnOff(false) << "\n";
#endif
    out << "user-width-max " << PNG_USER_WIDTH_MAX << "\n";
    out << "user-height-max " << PNG_USER_HEIGHT_MAX << "\n";
    return out.str();
}

std::string SavedFileName(const CrossShape& shape)
{
    return std::string(shape.name) + ".png";
}

// Type "#6", number 7 and language 1033 give "RT_STRING_7_1033.bin"; a type other than the two
// numbered ones is used as it stands.
std::string ResourceFileName(const std::string& type, uint16_t number, uint16_t language)
{
    // "#6" and "#5" are Windows type numbers; the file name spells them out.
    const std::string name = type == "#6" ? "RT_STRING" : type == "#5" ? "RT_DIALOG" : type;
    return name + "_" + std::to_string(number) + "_" + std::to_string(language) + ".bin";
}

std::string CompareBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a == b) return "same";
    // If one string is a prefix of the other, the loop stops at the shorter length: sizes 3 and 5
    // then report offset 3, and no byte values follow because one side has none there.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    std::ostringstream out;
    out << a.size() << " and " << b.size() << " bytes, first difference at offset " << at;
    // The conversion to int prints the bytes as numbers; a uint8_t would be streamed as a
    // character.
    if (at < a.size() && at < b.size()) out << ": " << int{a[at]} << " and " << int{b[at]};
    return out.str();
}

}  // namespace lumarine::test
