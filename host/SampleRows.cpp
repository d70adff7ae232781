#include "host/SampleRows.h"
#include "processor/ProcessorFeatures.h"


// This file is compiled with -O3 -ftree-vectorize (host/CMakeLists.txt): each loop below is
// written so that gcc turns it into packed shifts, ors and adds over whole vectors, with no
// branch on a value and no call per sample.
namespace lumarine::host {

namespace {
// Unaligned 16-bit access into rows of bytes of no declared type (a file's row, the host's buffer).
typedef uint16_t __attribute__((may_alias, aligned(1))) RowSample16;

// An outside sample in the order its file or buffer keeps: big-endian in PNG and Netpbm files,
// this machine's own order in an editor's buffers.
template <bool kBigEndian>
inline uint16_t InOrder(uint16_t v)
{
    return kBigEndian ? __builtin_bswap16(v) : v;
}

// Each routine is a struct whose static, always-inlined Row holds the loop; Run below compiles it
// once for the baseline processor and once for AVX2.
template <bool kBigEndian>
struct HostFromOutside {
    static inline __attribute__((always_inline)) void Row(const uint8_t* in, uint8_t* out, size_t samples)
    {
        const RowSample16* __restrict from = reinterpret_cast<const RowSample16*>(in);
        RowSample16* __restrict to = reinterpret_cast<RowSample16*>(out);
        for (size_t k = 0; k < samples; ++k) to[k] = HostFromFile16(InOrder<kBigEndian>(from[k]));
    }
};

template <bool kBigEndian>
struct OutsideFromHost {
    static inline __attribute__((always_inline)) void Row(const uint8_t* in, uint8_t* out, size_t samples)
    {
        const RowSample16* __restrict from = reinterpret_cast<const RowSample16*>(in);
        RowSample16* __restrict to = reinterpret_cast<RowSample16*>(out);
        // Two vectors a pass, so that the loop's own instructions are paid once for both.
#pragma GCC unroll 2
        for (size_t k = 0; k < samples; ++k) {
            const uint16_t h = from[k];
            to[k] = InOrder<kBigEndian>(FileFromHost16(h < 0x8000 ? h : 0x8000));
        }
    }
};

// A file value is given back by the mapping there and back exactly when its low bit is that of
// the rounding (halved downward below 32767, upward from there): even below 32767, odd from
// 32767 up. The count is kept in 32 bits, which the vectorised loop sums lane by lane.
struct NotKept {
    static inline __attribute__((always_inline)) uint32_t Row(const uint8_t* in, uint32_t samples)
    {
        const RowSample16* from = reinterpret_cast<const RowSample16*>(in);
        uint32_t notKept = 0;
        for (uint32_t k = 0; k < samples; ++k) {
            const uint16_t v = InOrder<true>(from[k]);
            const uint16_t up = static_cast<uint16_t>(static_cast<uint16_t>(v | static_cast<uint16_t>(v + 1)) >> 15);
            notKept += static_cast<uint16_t>((v ^ up) & 1);
        }
        return notKept;
    }
};

template <typename Map, typename... Args>
auto BaselineLoop(Args... args)
{
    return Map::Row(args...);
}

#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
template <typename Map, typename... Args>
__attribute__((target("avx2"))) auto WideLoop(Args... args)
{
    return Map::Row(args...);
}
#endif

// Map's loop in the given build.
template <typename Map, typename... Args>
auto Run(RowLoop loop, Args... args)
{
#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
    if (loop == RowLoop::Wide) return WideLoop<Map>(args...);
#endif
    (void)loop;
    return BaselineLoop<Map>(args...);
}
}  // namespace

RowLoop FastestRowLoop()
{
#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
    static const RowLoop fastest = ProcessorRunsAvx2() ? RowLoop::Wide : RowLoop::Baseline;
    return fastest;
#else
    return RowLoop::Baseline;
#endif
}

bool RowLoopRuns(RowLoop loop)
{
    return loop == RowLoop::Baseline || FastestRowLoop() == RowLoop::Wide;
}

void HostRowFromFile16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    Run<HostFromOutside<true>>(loop, in, out, samples);
}

void FileRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    Run<OutsideFromHost<true>>(loop, in, out, samples);
}

void HostRowFromNative16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    Run<HostFromOutside<false>>(loop, in, out, samples);
}

void NativeRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    Run<OutsideFromHost<false>>(loop, in, out, samples);
}

size_t SamplesNotKept16(const uint8_t* in, size_t samples, RowLoop loop)
{
    // In blocks whose count fits the loop's 32 bits.
    constexpr size_t kBlock = size_t{1} << 30;
    size_t notKept = 0;
    for (size_t done = 0; done < samples; done += kBlock) {
        const uint8_t* at = in + 2 * done;
        const uint32_t n = static_cast<uint32_t>(samples - done < kBlock ? samples - done : kBlock);
        notKept += Run<NotKept>(loop, at, n);
    }
    return notKept;
}

size_t SamplesNotKept16(const uint8_t* in, size_t samples)
{
    return SamplesNotKept16(in, samples, FastestRowLoop());
}

void HostRowFromFile16(const uint8_t* in, uint8_t* out, size_t samples)
{
    HostRowFromFile16(in, out, samples, FastestRowLoop());
}

void FileRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples)
{
    FileRowFromHost16(in, out, samples, FastestRowLoop());
}

void HostRowFromNative16(const uint8_t* in, uint8_t* out, size_t samples)
{
    HostRowFromNative16(in, out, samples, FastestRowLoop());
}

void NativeRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples)
{
    NativeRowFromHost16(in, out, samples, FastestRowLoop());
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
