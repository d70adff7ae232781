/*
 * Works out how many bytes an image's rows take and keeps a whole image in one zero-filled block,
 * row after row without padding. rowBytes() is the stride that the constructor, the row copies and
 * the sample access all depend on. Row copies check y and answer false outside the image, while
 * sample access checks nothing.
 */
#include "host/Document.h"

#include <cstring>
#include <string>

namespace lumarine::host {

size_t ImageInfo::rowBytes() const
{
    // Packed widths round up to whole bytes: 10 pixels at depth 1 take (10 + 7) / 8 = 2 bytes.
    if (depth < 8) return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8 * static_cast<size_t>(planes);
    return static_cast<size_t>(width) * static_cast<size_t>(planes) * static_cast<size_t>(bytesPerSample());
}

bool ImageInfo::valid() const
{
    // The upper bound lets both sizes fit the int16_t fields of the format record.
    if (width < 1 || height < 1 || width > 32767 || height > 32767) return false;
    if (planes < 1) return false;
    switch (depth) {
    case 1:
    case 2:
    case 4:
        return planes == 1;
    case 8:
    case 16:
        return true;
    default:
        return false;
    }
}

std::string ImageInfo::describe() const
{
    return std::to_string(width) + "x" + std::to_string(height) + " mode " + std::to_string(mode) + " depth " +
           std::to_string(depth) + " planes " + std::to_string(planes);
}

bool operator==(const ImageInfo& a, const ImageInfo& b)
{
    return a.mode == b.mode && a.depth == b.depth && a.planes == b.planes && a.width == b.width &&
           a.height == b.height;
}

ImageInfo ShapeOf(int16_t mode, int16_t depth, int16_t planes, int32_t width, int32_t height)
{
    ImageInfo info;
    info.mode = mode;
    info.depth = depth;
    info.planes = planes;
    info.width = width;
    info.height = height;
    return info;
}

Document::Document(const ImageInfo& info) : info_(info), pixels_(info.rowBytes() * static_cast<size_t>(info.height))
{
}

bool Document::getRow(int32_t y, uint8_t* out)
{
    if (y < 0 || y >= info_.height) return false;
    std::memcpy(out, row(y), info_.rowBytes());
    return true;
}

bool Document::putRow(int32_t y, const uint8_t* in)
{
    if (y < 0 || y >= info_.height) return false;
    std::memcpy(row(y), in, info_.rowBytes());
    return true;
}

uint16_t Document::sample(int32_t y, int32_t x, int p) const
{
    // At depth 16 with 3 planes, x = 2 and p = 1 give byte (2 * 3 + 1) * 2 = 14.
    const uint8_t* at = row(y) + (static_cast<size_t>(x) * info_.planes + p) * info_.bytesPerSample();
    if (info_.depth == 16) {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    return *at;
}

void Document::setSample(int32_t y, int32_t x, int p, uint16_t value)
{
    uint8_t* at = row(y) + (static_cast<size_t>(x) * info_.planes + p) * info_.bytesPerSample();
    // At depth 8 only the low byte is kept, so 300 would be stored as 44.
    if (info_.depth == 16)
        std::memcpy(at, &value, 2);
    else
        *at = static_cast<uint8_t>(value);
}

}  // namespace lumarine::host
