#include "hostservices/Samples16.h"
#include "pngread/PngRead.h"

namespace {

// File values 0..65535, big-endian, to host values 0..32768: below 32767 halved downward, from
// 32767 up halved upward, so that 65535 reaches 32768. Halving upward adds the low bit back, and
// only for v >= 32767. That test is written in 16-bit arithmetic because gcc neither vectorises
// a comparison turned into a bool nor keeps the loop in 16-bit lanes when it sees one:
// v | (v + 1) has its top bit set exactly when v >= 32767 (v + 1 wraps to 0 for 65535, and
// v | 0 keeps the top bit). The loop then compiles to packed shifts, ors, ands and adds.
struct FileToHost {
    static inline __attribute__((always_inline)) void Row(RowSample16* row, int32_t samples)
    {
        // Two vectors a pass, so that the loop's own instructions are paid once for both.
#pragma GCC unroll 2
        for (int32_t k = 0; k < samples; ++k) {
            const uint16_t v = __builtin_bswap16(row[k]);
            const uint16_t next = static_cast<uint16_t>(v + 1);
            const uint16_t fromHalfUp = static_cast<uint16_t>(static_cast<uint16_t>(v | next) >> 15);
            row[k] = static_cast<uint16_t>((v >> 1) + (v & fromHalfUp));
        }
    }
};

}  // namespace

void PngToHost16Row(void* row, int32_t samples, RowLoop loop)
{
    RunRowLoop<FileToHost>(row, samples, loop);
}

void PngToHost16(PluginGlobals* globals)
{
    PngToHost16Row(globals->rowData, SixteenBitRowSamples(globals->format), FastestRowLoop());
}
