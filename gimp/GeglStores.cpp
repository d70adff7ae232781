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
}  // namespace

const Babl* FormatFor(const LayerShape& shape)
{
    const bool deep = shape.deep;
    const bool alpha = shape.alpha;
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

LayerSinkStore::LayerSinkStore(const host::ImageInfo& info, GeglBuffer* buffer) : info_(info), buffer_(buffer)
{
    if (buffer_ == nullptr) {
        error_ = "GIMP gave no buffer for the image's layer";
        return;
    }
    format_ = FormatFor(info);
    gimpRowBytes_ = GimpRowBytes(info);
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
    GimpRowFromHost(info_, row, strip_.data() + static_cast<size_t>(y - stripTop_) * gimpRowBytes_);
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
    format_ = FormatFor(info);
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
