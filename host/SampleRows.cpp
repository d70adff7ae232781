#include "host/SampleRows.h"
#include "processor/ProcessorFeatures.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif


// This file is compiled with -O3 -ftree-vectorize (host/CMakeLists.txt): each loop below is
// written so that gcc turns it into packed arithmetic over whole vectors, with no branch on a
// value and no call per sample; the one whose best form gcc does not find (host to outside, which
// wants a saturating addition) is written with the processor's vector intrinsics.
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
//
// File to host: (v * 32769 + 1) >> 16 is HostFromFile16(v) for every v (v * 32769 holds v / 2 in
// its top half and v + 32768 * (v & 1) in its bottom one, which the + 1 carries out of exactly for
// the odd v from 32767 up). gcc makes a packed high-half multiplication of the widened product
// shifted by 16; that misses the carry only at v = 32767, which the comparison adds back.
template <bool kBigEndian>
struct HostFromOutside {
    static inline __attribute__((always_inline)) void Row(const uint8_t* in, uint8_t* out, size_t samples)
    {
        const RowSample16* __restrict from = reinterpret_cast<const RowSample16*>(in);
        RowSample16* __restrict to = reinterpret_cast<RowSample16*>(out);
        // Eight vectors a pass, so that the loop's own instructions are paid once for all eight.
#pragma GCC unroll 8
        for (size_t k = 0; k < samples; ++k) {
            const uint16_t v = InOrder<kBigEndian>(from[k]);
            const uint16_t half = static_cast<uint16_t>((static_cast<uint32_t>(v) * 32769u) >> 16);
            to[k] = static_cast<uint16_t>(half + (v == 32767));
        }
    }
};

// Host to file, a value above 32768 (which no document holds) taken as 32768. One sample:
inline uint16_t FileFromHostClamped(uint16_t h)
{
    return FileFromHost16(h < 0x8000 ? h : 0x8000);
}

// A vector of samples, in 16-bit lanes: m is all ones where h, read as signed, is above 16383
// (16384..32767; not 32768 and above, which read as negative), so h + (h + m) is 2h - 1 there
// and 2h below 16384; the unsigned saturating addition makes every h from 32768 up 65535, which
// is 2 * 32768 - 1 and the clamp at once. gcc 12 makes no saturating addition of plain C, hence
// the intrinsics: three instructions for the mapping where the plain loop takes seven.
#ifdef __SSE2__
template <bool kBigEndian>
inline __attribute__((always_inline)) __m128i FileFromHostVector(__m128i h)
{
    const __m128i m = _mm_cmpgt_epi16(h, _mm_set1_epi16(16383));
    const __m128i g = _mm_adds_epu16(h, _mm_add_epi16(h, m));
    return kBigEndian ? _mm_or_si128(_mm_slli_epi16(g, 8), _mm_srli_epi16(g, 8)) : g;
}
#endif

#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
template <bool kBigEndian>
__attribute__((target("avx2"))) inline __attribute__((always_inline)) __m256i FileFromHostVector(__m256i h)
{
    const __m256i m = _mm256_cmpgt_epi16(h, _mm256_set1_epi16(16383));
    const __m256i g = _mm256_adds_epu16(h, _mm256_add_epi16(h, m));
    if (!kBigEndian) return g;
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                          1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(g, swap);
}
#endif

#ifdef __SSE2__
inline __m128i Load128(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline void Store128(uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
#endif
#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) inline void Store256(uint8_t* at, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}
#endif

// The rows: eight vectors a pass (the loop's own instructions paid once for all eight), then one
// at a time; a row that ends inside a vector has its last whole vector's worth converted again,
// ending at its end (the output does not overlap the input, so those samples come out the same
// twice). Only rows shorter than a vector go a sample at a time.
template <bool kBigEndian>
void OutsideFromHostBaseline(const uint8_t* in, uint8_t* out, size_t samples)
{
    size_t k = 0;
#ifdef __SSE2__
    constexpr size_t kLanes = 8, kPass = 8 * kLanes;
    // Counted by the input's address alone, so that a pass costs two additions, a comparison and a jump.
    const uint8_t* passIn = in;
    uint8_t* passOut = out;
    const uint8_t* const passesEnd = in + 2 * (samples - samples % kPass);
    for (; passIn != passesEnd; passIn += 2 * kPass, passOut += 2 * kPass) {
#pragma GCC unroll 8
        for (size_t j = 0; j < 2 * kPass; j += 2 * kLanes) Store128(passOut + j, FileFromHostVector<kBigEndian>(Load128(passIn + j)));
    }
    k = samples - samples % kPass;
    for (; k + kLanes <= samples; k += kLanes) Store128(out + 2 * k, FileFromHostVector<kBigEndian>(Load128(in + 2 * k)));
    if (k == samples) return;
    if (samples >= kLanes) {
        const size_t last = samples - kLanes;
        Store128(out + 2 * last, FileFromHostVector<kBigEndian>(Load128(in + 2 * last)));
        return;
    }
#endif
    const RowSample16* from = reinterpret_cast<const RowSample16*>(in);
    RowSample16* to = reinterpret_cast<RowSample16*>(out);
    for (; k < samples; ++k) to[k] = InOrder<kBigEndian>(FileFromHostClamped(from[k]));
}

#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
template <bool kBigEndian>
__attribute__((target("avx2"))) void OutsideFromHostWide(const uint8_t* in, uint8_t* out, size_t samples)
{
    constexpr size_t kLanes = 16, kPass = 8 * kLanes;
    if (samples < kLanes) return OutsideFromHostBaseline<kBigEndian>(in, out, samples);
    size_t k = 0;
    // Counted by the input's address alone, so that a pass costs two additions, a comparison and a jump.
    const uint8_t* passIn = in;
    uint8_t* passOut = out;
    const uint8_t* const passesEnd = in + 2 * (samples - samples % kPass);
    for (; passIn != passesEnd; passIn += 2 * kPass, passOut += 2 * kPass) {
#pragma GCC unroll 8
        for (size_t j = 0; j < 2 * kPass; j += 2 * kLanes) Store256(passOut + j, FileFromHostVector<kBigEndian>(Load256(passIn + j)));
    }
    k = samples - samples % kPass;
    for (; k + kLanes <= samples; k += kLanes) Store256(out + 2 * k, FileFromHostVector<kBigEndian>(Load256(in + 2 * k)));
    if (k == samples) return;
    const size_t last = samples - kLanes;
    Store256(out + 2 * last, FileFromHostVector<kBigEndian>(Load256(in + 2 * last)));
}
#endif

template <bool kBigEndian>
void OutsideFromHost(RowLoop loop, const uint8_t* in, uint8_t* out, size_t samples)
{
#ifdef LUMARINE_HOST_WIDE_ROW_LOOP
    if (loop == RowLoop::Wide) return OutsideFromHostWide<kBigEndian>(in, out, samples);
#endif
    (void)loop;
    OutsideFromHostBaseline<kBigEndian>(in, out, samples);
}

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
    OutsideFromHost<true>(loop, in, out, samples);
}

void HostRowFromNative16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    Run<HostFromOutside<false>>(loop, in, out, samples);
}

void NativeRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop)
{
    OutsideFromHost<false>(loop, in, out, samples);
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
