#include "tests/fuzz/RowDigest.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <string>

#include "protocol/HostInterface.h"
#include "tests/support/TestHost.h"

namespace lumarine::fuzz {

uint64_t DigestBytes(const uint8_t* bytes, size_t count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t DigestRow(const host::ImageInfo& info, const uint8_t* row)
{
    const size_t bytes = info.rowBytes();
    const size_t usedBits = static_cast<size_t>(info.width) * static_cast<size_t>(info.depth);
    if (info.depth >= 8 || usedBits % 8 == 0 || bytes == 0) return DigestBytes(row, bytes);
    uint64_t hash = DigestBytes(row, bytes - 1);
    const uint8_t last = static_cast<uint8_t>(row[bytes - 1] & (0xFF << (8 - usedBits % 8)));
    return hash ^ (DigestBytes(&last, 1) * 31);
}

RowDigestStore::RowDigestStore(const host::ImageInfo& info)
    : info_(info), digests_(static_cast<size_t>(info.height), 0), seen_(static_cast<size_t>(info.height), false)
{
}

bool RowDigestStore::putRow(int32_t y, const uint8_t* row)
{
    if (y < 0 || y >= info_.height) return false;
    const size_t at = static_cast<size_t>(y);
    if (seen_[at]) repeated_ = true;
    seen_[at] = true;
    digests_[at] = DigestRow(info_, row);
    ++rowsPut_;
    return true;
}

namespace {
struct Source {
    const uint8_t* file;
    size_t size;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "Read Error");
    std::memcpy(out, source->file + source->at, length);
    source->at += length;
}

// libpng warns of the damage that it reads past; the warnings of the header and of the image data
// are counted apart.
struct Warnings {
    int header = 0;
    int data = 0;
    bool inData = false;
};

// Compressed data after the end of a stream that gave every row with its check value matched
// costs the user nothing; the module lets it pass, and so these warnings are not damage.
bool DataAfterTheEnd(const std::string& message)
{
    for (const char* ending : {"Extra compressed data", "Too much image data", "Too many IDATs found"}) {
        const std::string tail(ending);
        if (message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

void CountWarning(png_structp png, png_const_charp message)
{
    Warnings* warnings = static_cast<Warnings*>(png_get_error_ptr(png));
    if (warnings->inData && DataAfterTheEnd(message)) return;
    ++(warnings->inData ? warnings->data : warnings->header);
}

// libpng reads a chunk that it is told to skip anywhere, even before IHDR; a PNG file must begin
// with it, and the module checks that itself.
bool BeginsWithItsHeader(const uint8_t* file, size_t size)
{
    return size >= 16 && std::memcmp(file + 12, "IHDR", 4) == 0;
}
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything that changes after the recovery point lives here, on the heap, so that nothing on
// the stack needs to survive libpng's jump.
struct Work {
    ReferenceDecode result;
    Warnings warnings;
    bool indexPastEnd = false;
    std::vector<uint8_t> row;
    std::vector<uint8_t> hostRow;
};

// As the module asks: libpng skips the ancillary chunks that the rows do not need (tRNS is kept),
// since it would allocate whatever length they declare; and a PLTE in an image without a palette
// is kept aside unread, where libpng would call it "ignored" (the colour type is the 26th byte).
void SkipAsTheModuleDoes(png_structp png, const uint8_t* file, size_t size)
{
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    if (size > 25 && file[25] != PNG_COLOR_TYPE_PALETTE) {
        static const png_byte kPalette[] = {'P', 'L', 'T', 'E', 0};
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kPalette, 1);
    }
}
}  // namespace

bool PaletteIndexPastEnd(const uint8_t* file, size_t size)
{
    auto work = std::make_unique<Work>();
    Source source{file, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &work->warnings, QuietError, CountWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    SkipAsTheModuleDoes(png, file, size);
    png_read_info(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_PLTE(png, info, &palette, &entries) == 0 ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || png_get_image_width(png, info) > 32767 ||
        png_get_image_height(png, info) > 32767) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_packing(png);
    png_read_update_info(png, info);
    work->row.assign(png_get_rowbytes(png, info), 0);
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
        png_read_row(png, work->row.data(), nullptr);
        for (uint8_t index : work->row)
            if (index >= entries) work->indexPastEnd = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return work->indexPastEnd;
}

ReferenceDecode DecodeReference(const uint8_t* file, size_t size)
{
    if (!BeginsWithItsHeader(file, size)) return {};
    auto work = std::make_unique<Work>();
    Source source{file, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &work->warnings, QuietError, CountWarning);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    SkipAsTheModuleDoes(png, file, size);
    png_read_info(png, info);
    work->warnings.inData = true;
    ReferenceDecode& r = work->result;
    r.headerWarnings = work->warnings.header;
    png_get_IHDR(png, info, &r.width, &r.height, &r.bitDepth, &r.colorType, &r.interlace, nullptr, nullptr);
    if (r.interlace != PNG_INTERLACE_NONE || r.width > 32767 || r.height > 32767) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::move(work->result);
    }

    host::ImageInfo& shape = r.info;
    shape.width = static_cast<int32_t>(r.width);
    shape.height = static_cast<int32_t>(r.height);
    if (r.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        const bool alpha = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (alpha) png_set_tRNS_to_alpha(png);
        shape.mode = plugInModeRGBColor;
        shape.depth = 8;
        shape.planes = alpha ? 4 : 3;
    } else {
        const bool colour = (r.colorType & PNG_COLOR_MASK_COLOR) != 0;
        const bool alpha = (r.colorType & PNG_COLOR_MASK_ALPHA) != 0;
        shape.depth = static_cast<int16_t>(r.bitDepth);
        shape.mode = colour ? (r.bitDepth == 16 ? plugInModeRGB48 : plugInModeRGBColor)
                            : (r.bitDepth == 16 ? plugInModeGray16 : plugInModeGrayScale);
        shape.planes = static_cast<int16_t>(colour ? (alpha ? 4 : 3) : (alpha ? 2 : 1));
    }
    png_read_update_info(png, info);
    work->row.assign(png_get_rowbytes(png, info), 0);
    work->hostRow.assign(shape.rowBytes(), 0);
    r.digests.reserve(r.height);
    for (png_uint_32 y = 0; y < r.height; ++y) {
        png_read_row(png, work->row.data(), nullptr);
        uint8_t* hostRow = work->hostRow.data();
        const size_t bytes = work->hostRow.size();
        if (shape.depth == 16) {
            for (size_t k = 0; k + 1 < bytes; k += 2) {
                const uint16_t v = static_cast<uint16_t>(work->row[k] << 8 | work->row[k + 1]);
                const uint16_t h = test::ExpectedPngToHost16(v);
                std::memcpy(hostRow + k, &h, 2);
            }
        } else {
            std::memcpy(hostRow, work->row.data(), bytes);
        }
        r.digests.push_back(DigestRow(shape, hostRow));
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    r.dataWarnings = work->warnings.data;
    r.ok = true;
    return std::move(work->result);
}

}  // namespace lumarine::fuzz
