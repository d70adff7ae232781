// The bare libpng side of the command-line host's benchmarks, and the images both sides work on:
// Netpbm rows in and PNG out (and back), one row at a time with libpng's default settings and stdio,
// as a program that knows nothing of the module would do the same work. A benchmark runs these in
// a process of their own (itself, with --bare-write or --bare-read), so that its figures are those
// of a whole process, as lumarine's are.
#ifndef LUMARINE_BENCH_CLI_BARELIBPNG_H
#define LUMARINE_BENCH_CLI_BARELIBPNG_H

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lumarine::bench {

struct Shape {
    const char* name;
    int channels;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha
    int depth;     // 1, 8 or 16
};

inline const char* TupleType(int channels)
{
    static const char* const names[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return names[channels - 1];
}

// The header lumarine writes for an open, and that this program writes for its inputs: PGM or PPM
// without alpha (PBM for bitmaps as input), PAM with it.
inline std::string HeaderFor(const Shape& shape, long width, long height, bool bitmapInput)
{
    char text[256];
    const int maxval = shape.depth == 16 ? 65535 : shape.depth == 8 ? 255 : 1;
    if (shape.depth == 1 && bitmapInput)
        std::snprintf(text, sizeof text, "P4\n%ld %ld\n", width, height);
    else if (shape.channels == 2 || shape.channels == 4)
        std::snprintf(text, sizeof text, "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", width,
                      height, shape.channels, maxval, TupleType(shape.channels));
    else
        std::snprintf(text, sizeof text, "%s\n%ld %ld\n%d\n", shape.channels == 3 ? "P6" : "P5", width, height, maxval);
    return text;
}

// Reads back a header of HeaderFor.
inline bool ReadHeader(FILE* in, Shape* shape, long* width, long* height)
{
    char magic[3] = {};
    if (std::fscanf(in, "%2s", magic) != 1) return false;
    long maxval = 1;
    if (std::strcmp(magic, "P7") == 0) {
        char tuple[64] = {};
        if (std::fscanf(in, " WIDTH %ld HEIGHT %ld DEPTH %d MAXVAL %ld TUPLTYPE %63s ENDHDR", width, height,
                        &shape->channels, &maxval, tuple) != 5)
            return false;
    } else if (std::strcmp(magic, "P4") == 0) {
        if (std::fscanf(in, "%ld %ld", width, height) != 2) return false;
        shape->channels = 1;
    } else {
        if (std::fscanf(in, "%ld %ld %ld", width, height, &maxval) != 3) return false;
        shape->channels = std::strcmp(magic, "P6") == 0 ? 3 : 1;
    }
    shape->depth = maxval > 255 ? 16 : maxval > 1 ? 8 : 1;
    return std::fgetc(in) == '\n';
}

inline int ColorType(int channels)
{
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    return types[channels - 1];
}

inline size_t FileRowBytes(const Shape& shape, long width)
{
    if (shape.depth == 1) return static_cast<size_t>((width + 7) / 8);
    return static_cast<size_t>(width) * static_cast<size_t>(shape.channels * shape.depth / 8);
}

// Netpbm in, PNG out, one row at a time. A PBM row's 1 is black and a PNG's is white.
inline int BareWrite(const char* input, const char* output)
{
    FILE* in = std::fopen(input, "rb");
    FILE* out = std::fopen(output, "wb");
    if (in == nullptr || out == nullptr) return 1;
    Shape shape{};
    long width = 0, height = 0;
    if (!ReadHeader(in, &shape, &width, &height)) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), shape.depth,
                 ColorType(shape.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(FileRowBytes(shape, width));
    const int spare = static_cast<int>(row.size() * 8 - static_cast<size_t>(width));
    for (long y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size()) return 1;
        if (shape.depth == 1) {
            for (png_byte& b : row) b = static_cast<png_byte>(~b);
            row.back() = static_cast<png_byte>(row.back() & (0xFF << spare));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

// PNG in, Netpbm out as lumarine writes it (a 1-bit image as PGM of maxval 1, a byte a pixel).
inline int BareRead(const char* input, const char* output)
{
    FILE* in = std::fopen(input, "rb");
    FILE* out = std::fopen(output, "wb");
    if (in == nullptr || out == nullptr) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const Shape shape{"", png_get_channels(png, info), png_get_bit_depth(png, info)};
    if (shape.depth < 8) png_set_packing(png);
    png_read_update_info(png, info);
    const std::string header = HeaderFor(shape, static_cast<long>(width), static_cast<long>(height), false);
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

// What lumarine's save writes for a 16-bit file sample: the host's 0..32768 mapped back to 0..65535.
inline uint16_t Mapped16(uint16_t v)
{
    const uint16_t host = static_cast<uint16_t>(v < 32767 ? v / 2 : (v - 1) / 2 + 1);
    return static_cast<uint16_t>(host < 16384 ? 2 * host : 2 * host - 1);
}

// Ramps and some noise, so that the image compresses as photographs do, not to nothing. With
// `mapped`, 16-bit samples are written as lumarine's save maps them.
inline bool MakeImage(const std::string& path, long width, long height, const Shape& shape, bool mapped, uint32_t seed)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const std::string header = HeaderFor(shape, width, height, true);
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<unsigned char> row(FileRowBytes(shape, width));
    uint32_t state = seed;
    for (long y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const long x = static_cast<long>(i) * 8 / (shape.channels * shape.depth);
            row[i] = static_cast<unsigned char>((x / 8 + y / 16 + (i % 3) * 40 + (state & 7)) & 0xFF);
            if (shape.depth == 1) row[i] = static_cast<unsigned char>((x + y) % 64 < 32 ? 0xF0 ^ (state & 0x11) : state & 1);
        }
        if (shape.depth == 16 && mapped)
            for (size_t i = 0; i + 1 < row.size(); i += 2) {
                const uint16_t v = Mapped16(static_cast<uint16_t>(row[i] << 8 | row[i + 1]));
                row[i] = static_cast<unsigned char>(v >> 8);
                row[i + 1] = static_cast<unsigned char>(v);
            }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
    }
    return std::fclose(out) == 0;
}

}  // namespace lumarine::bench

#endif
