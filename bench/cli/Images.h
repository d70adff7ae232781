// The images that both sides of the command-line host's benchmarks work on, and where the bare
// libpng side is: the plain C program cli_bare_libpng (BareLibpng.c), run as a process of its own so
// that its figures are those of a whole process, as lumarine's are.
#ifndef LUMARINE_BENCH_CLI_IMAGES_H
#define LUMARINE_BENCH_CLI_IMAGES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cli/NetpbmHeader.h"

namespace lumarine::bench {

// The bare libpng program built beside the benchmarks.
constexpr const char* kBareLibpng = LUMARINE_BARE_LIBPNG_PATH;
// The program that measures a command's peak memory (Peak.c).
constexpr const char* kPeakProgram = LUMARINE_PEAK_PATH;

struct Shape {
    const char* name;
    int channels;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha
    int depth;     // 1, 8 or 16
};

// The header lumarine writes for an open, and that this program writes for its inputs.
inline std::string HeaderFor(const Shape& shape, long width, long height, bool bitmapInput)
{
    char text[LUMARINE_NETPBM_HEADER_MAX];
    const int length = LumarineNetpbmHeader(text, shape.channels, shape.depth, width, height, bitmapInput ? 1 : 0);
    return std::string(text, static_cast<size_t>(length));
}

inline size_t FileRowBytes(const Shape& shape, long width)
{
    return LumarineNetpbmRowBytes(shape.channels, shape.depth, width);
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
