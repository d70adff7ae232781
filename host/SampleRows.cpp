#include "host/SampleRows.h"


// This file is compiled with -O3 -ftree-vectorize (host/CMakeLists.txt): each loop below is
// written so that gcc turns it into packed shifts, ors and adds over whole vectors, with no
// branch on a value and no call per sample.
namespace lumarine::host {

namespace {
// Unaligned 16-bit access into rows of bytes of no declared type (a file's row, the host's buffer).
typedef uint16_t __attribute__((may_alias, aligned(1))) RowSample16;
}  // namespace

void HostRowFromFile16(const uint8_t* in, uint8_t* out, size_t samples)
{
    const RowSample16* __restrict from = reinterpret_cast<const RowSample16*>(in);
    RowSample16* __restrict to = reinterpret_cast<RowSample16*>(out);
    for (size_t k = 0; k < samples; ++k) to[k] = HostFromFile16(__builtin_bswap16(from[k]));
}

void FileRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples)
{
    const RowSample16* __restrict from = reinterpret_cast<const RowSample16*>(in);
    RowSample16* __restrict to = reinterpret_cast<RowSample16*>(out);
    for (size_t k = 0; k < samples; ++k) {
        const uint16_t h = from[k];
        to[k] = __builtin_bswap16(FileFromHost16(h < 0x8000 ? h : 0x8000));
    }
}

namespace {
// A byte at a time: each packed byte gives 8 / B values by fixed shifts.
template <int B>
void UnpackBits(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width)
{
    constexpr int per = 8 / B;
    constexpr unsigned mask = (1u << B) - 1;
    const size_t whole = width / per;
    for (size_t i = 0; i < whole; ++i) {
        const unsigned b = in[i];
        for (int k = 0; k < per; ++k) out[i * per + k] = static_cast<uint8_t>((b >> (8 - B - k * B)) & mask);
    }
    const size_t rest = width % per;
    for (size_t k = 0; k < rest; ++k)
        out[whole * per + k] = static_cast<uint8_t>((in[whole] >> (8 - B - k * B)) & mask);
}

template <int B>
void PackBits(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width, unsigned flip)
{
    constexpr int per = 8 / B;
    const size_t whole = width / per;
    for (size_t i = 0; i < whole; ++i) {
        unsigned b = 0;
        for (int k = 0; k < per; ++k) b |= (in[i * per + k] ^ flip) << (8 - B - k * B);
        out[i] = static_cast<uint8_t>(b);
    }
    const size_t rest = width % per;
    if (rest == 0) return;
    unsigned b = 0;
    for (size_t k = 0; k < rest; ++k) b |= (in[whole * per + k] ^ flip) << (8 - B - k * B);
    out[whole] = static_cast<uint8_t>(b);
}
}  // namespace

void UnpackRow(const uint8_t* in, uint8_t* out, size_t width, int bits)
{
    if (bits == 1) UnpackBits<1>(in, out, width);
    else if (bits == 2) UnpackBits<2>(in, out, width);
    else UnpackBits<4>(in, out, width);
}

void PackRow(const uint8_t* in, uint8_t* out, size_t width, int bits, bool invert)
{
    const unsigned flip = invert ? (1u << bits) - 1 : 0;
    if (bits == 1) PackBits<1>(in, out, width, flip);
    else if (bits == 2) PackBits<2>(in, out, width, flip);
    else PackBits<4>(in, out, width, flip);
}

}  // namespace lumarine::host
