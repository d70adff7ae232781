#include "gimp/GeglStores.h"

#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>

#include "host/SampleRows.h"
#include "protocol/HostInterface.h"

namespace lumarine::gimp {

bool IsGray(const host::ImageInfo& info)
{
    return info.mode == plugInModeGrayScale || info.mode == plugInModeGray16 || info.mode == plugInModeBitmap;
}

bool HasAlpha(const host::ImageInfo& info)
{
    return info.planes == (IsGray(info) ? 2 : 4);
}

LayerShape LayerFor(const host::ImageInfo& info)
{
    return LayerShape{info.width, info.height, IsGray(info), HasAlpha(info), info.depth == 16};
}

namespace {
int GimpBytesPerSample(const host::ImageInfo& info)
{
    return info.depth == 16 ? 2 : 1;
}

size_t GimpRowBytes(const host::ImageInfo& info)
{
    return static_cast<size_t>(info.width) * static_cast<size_t>(info.planes) *
           static_cast<size_t>(GimpBytesPerSample(info));
}

// GEGL hands out and takes strips of whole tiles most cheaply; one tile's height of rows is all
// either store keeps.
int32_t StripRows(int32_t height)
{
    const int32_t tile = static_cast<int32_t>(gimp_tile_height());
    return std::max<int32_t>(1, std::min<int32_t>(tile > 0 ? tile : 64, height));
}
// GIMP hands a plug-in its own tile-cache size (by default half of the machine's memory) as
// GEGL's cache size, so every tile the plug-in writes or reads would stay in the plug-in's memory
// until the buffer is released: the whole image, a second time beside GIMP's copy. A cache of a
// few strips keeps the plug-in's memory to a few rows; tiles it drops are sent to GIMP.
void LimitTileCache(size_t stripBytes)
{
    const guint64 bytes = std::max<guint64>(4u << 20, 3 * static_cast<guint64>(stripBytes));
    g_object_set(gegl_config(), "tile-cache-size", bytes, nullptr);
}

// babl reads its cache of conversion paths (babl-fishes, which GIMP's core writes in the user's
// cache folder) when GEGL starts, and makes the paths it names there and then: with GIMP 2.10's
// babl 0.1.98 that is some 330 MB touched and let go and a quarter of a second, at every start of
// the plug-in, before any pixel. The plug-in's few conversions find their paths on first use
// instead. Set before main, for GEGL starts in each version's glue; a value the user set stays.
[[maybe_unused]] const bool kBablCacheLeftAlone = g_setenv("BABL_INHIBIT_CACHE", "1", FALSE);
}  // namespace

const Babl* FormatFor(const LayerShape& shape)
{
    const bool deep = shape.deep;
    const bool alpha = shape.alpha;
    if (shape.linear) {
        if (shape.gray) return babl_format(alpha ? (deep ? "YA u16" : "YA u8") : (deep ? "Y u16" : "Y u8"));
        return babl_format(alpha ? (deep ? "RGBA u16" : "RGBA u8") : (deep ? "RGB u16" : "RGB u8"));
    }
    if (shape.gray) {
        if (alpha) return babl_format(deep ? "Y'A u16" : "Y'A u8");
        return babl_format(deep ? "Y' u16" : "Y' u8");
    }
    if (alpha) return babl_format(deep ? "R'G'B'A u16" : "R'G'B'A u8");
    return babl_format(deep ? "R'G'B' u16" : "R'G'B' u8");
}

const Babl* FormatFor(const host::ImageInfo& info)
{
    return FormatFor(LayerFor(info));
}

void GimpRowFromHost(const host::ImageInfo& info, const uint8_t* hostRow, uint8_t* gimpRow)
{
    if (info.depth < 8) {
        // 1-, 2- and 4-bit values unpacked a byte each, then stretched to 0..255 (x 255, 85, 17).
        const size_t width = static_cast<size_t>(info.width);
        host::UnpackRow(hostRow, gimpRow, width, info.depth);
        const unsigned stretch = 255u / ((1u << info.depth) - 1);
        for (size_t x = 0; x < width; ++x) gimpRow[x] = static_cast<uint8_t>(gimpRow[x] * stretch);
        return;
    }
    if (info.depth == 8) {
        std::memcpy(gimpRow, hostRow, GimpRowBytes(info));
        return;
    }
    host::NativeRowFromHost16(hostRow, gimpRow, static_cast<size_t>(info.width) * static_cast<size_t>(info.planes));
}

void HostRowFromGimp(const host::ImageInfo& info, const uint8_t* gimpRow, uint8_t* hostRow)
{
    if (info.depth != 16) {
        std::memcpy(hostRow, gimpRow, GimpRowBytes(info));
        return;
    }
    host::HostRowFromNative16(gimpRow, hostRow, static_cast<size_t>(info.width) * static_cast<size_t>(info.planes));
}

namespace {
// A row of `width` pixels of `colours` samples (T: 8 or 16 bits) with an alpha sample added after
// each: transparent where every sample equals the key, opaque elsewhere, as libpng expands a
// colour key.
template <typename T>
void AddKeyAlpha(const uint8_t* in, uint8_t* out, size_t width, int colours, const uint16_t key[3])
{
    const T* from = reinterpret_cast<const T*>(in);
    T* to = reinterpret_cast<T*>(out);
    const T opaque = static_cast<T>(~T{0});
    if (colours == 1) {
        const T k = static_cast<T>(key[0]);
        for (size_t x = 0; x < width; ++x) {
            to[2 * x] = from[x];
            to[2 * x + 1] = from[x] == k ? T{0} : opaque;
        }
        return;
    }
    const T r = static_cast<T>(key[0]), g = static_cast<T>(key[1]), b = static_cast<T>(key[2]);
    for (size_t x = 0; x < width; ++x) {
        const T pr = from[3 * x], pg = from[3 * x + 1], pb = from[3 * x + 2];
        to[4 * x] = pr;
        to[4 * x + 1] = pg;
        to[4 * x + 2] = pb;
        to[4 * x + 3] = (pr == r && pg == g && pb == b) ? T{0} : opaque;
    }
}
}  // namespace

LayerSinkStore::LayerSinkStore(const host::ImageInfo& info, const LayerShape& shape, const uint16_t key[3],
                               GeglBuffer* buffer)
    : info_(info), buffer_(buffer), keyed_(shape.keyed)
{
    if (buffer_ == nullptr) {
        error_ = "GIMP gave no buffer for the image's layer";
        return;
    }
    // The buffer's space is the image's colour profile: rows in that space reach it unconverted.
    format_ = babl_format_with_space(babl_get_name(FormatFor(shape)), gegl_buffer_get_format(buffer_));
    gimpRowBytes_ = GimpRowBytes(info);
    if (keyed_) {
        unkeyed_.resize(gimpRowBytes_);
        gimpRowBytes_ += gimpRowBytes_ / static_cast<size_t>(info.planes);
        for (int c = 0; c < 3; ++c) {
            // The key in GIMP's samples, by the same rules as the rows (GimpRowFromHost).
            const uint16_t k = key[c];
            if (info.depth == 16) key_[c] = host::FileFromHost16(k);
            else if (info.depth < 8) key_[c] = static_cast<uint16_t>(k * (255u / ((1u << info.depth) - 1)));
            else key_[c] = k;
        }
    }
    stripRows_ = StripRows(info.height);
    strip_.resize(gimpRowBytes_ * static_cast<size_t>(stripRows_));
    LimitTileCache(strip_.size());
}

LayerSinkStore::~LayerSinkStore()
{
    if (buffer_ != nullptr) g_object_unref(buffer_);
}

bool LayerSinkStore::putRow(int32_t y, const uint8_t* row)
{
    if (buffer_ == nullptr || !error_.empty()) return false;
    if (y != nextRow_) {
        // The layer is filled strip by strip from the top; the module delivers rows in order.
        error_ = "row " + std::to_string(y) + " arrived out of order (expected " + std::to_string(nextRow_) + ")";
        return false;
    }
    uint8_t* to = strip_.data() + static_cast<size_t>(y - stripTop_) * gimpRowBytes_;
    if (keyed_) {
        GimpRowFromHost(info_, row, unkeyed_.data());
        const size_t width = static_cast<size_t>(info_.width);
        const int colours = IsGray(info_) ? 1 : 3;
        if (info_.depth == 16) AddKeyAlpha<uint16_t>(unkeyed_.data(), to, width, colours, key_);
        else AddKeyAlpha<uint8_t>(unkeyed_.data(), to, width, colours, key_);
    } else {
        GimpRowFromHost(info_, row, to);
    }
    ++nextRow_;
    if (nextRow_ - stripTop_ == stripRows_) return flushStrip();
    return true;
}

bool LayerSinkStore::flushStrip()
{
    const int32_t rows = nextRow_ - stripTop_;
    if (rows > 0) {
        const GeglRectangle rect = {0, stripTop_, info_.width, rows};
        gegl_buffer_set(buffer_, &rect, 0, format_, strip_.data(), GEGL_AUTO_ROWSTRIDE);
    }
    stripTop_ = nextRow_;
    return true;
}

bool LayerSinkStore::finish()
{
    if (buffer_ == nullptr || !error_.empty()) return false;
    flushStrip();
    gegl_buffer_flush(buffer_);
    g_object_unref(buffer_);
    buffer_ = nullptr;
    if (nextRow_ != info_.height) {
        error_ = "the module delivered " + std::to_string(nextRow_) + " of " + std::to_string(info_.height) + " rows";
        return false;
    }
    return true;
}

DrawableSourceStore::DrawableSourceStore(GeglBuffer* buffer, const host::ImageInfo& info) : info_(info), buffer_(buffer)
{
    if (buffer_ == nullptr) {
        error_ = "GIMP gave no buffer for the drawable";
        return;
    }
    // Samples as the image holds them, in its own colour space: the module writes no profile, and
    // converting them to sRGB would change every sample of a profiled image.
    format_ = babl_format_with_space(babl_get_name(FormatFor(info)), gegl_buffer_get_format(buffer_));
    gimpRowBytes_ = GimpRowBytes(info);
    stripRows_ = StripRows(info.height);
    strip_.resize(gimpRowBytes_ * static_cast<size_t>(stripRows_));
    LimitTileCache(strip_.size());
}

DrawableSourceStore::~DrawableSourceStore()
{
    if (buffer_ != nullptr) g_object_unref(buffer_);
}

bool DrawableSourceStore::getRow(int32_t y, uint8_t* row)
{
    if (buffer_ == nullptr || y < 0 || y >= info_.height) return false;
    if (y < stripTop_ || y >= stripTop_ + stripHeight_) {
        // The module asks from the top down; a strip is read when its first row is asked for.
        stripTop_ = y;
        stripHeight_ = std::min(stripRows_, info_.height - y);
        const GeglRectangle rect = {0, stripTop_, info_.width, stripHeight_};
        gegl_buffer_get(buffer_, &rect, 1.0, format_, strip_.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
    HostRowFromGimp(info_, strip_.data() + static_cast<size_t>(y - stripTop_) * gimpRowBytes_, row);
    return true;
}

}  // namespace lumarine::gimp
