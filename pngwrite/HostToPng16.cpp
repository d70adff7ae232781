#include "hostservices/Samples16.h"
#include "pngwrite/PngWrite.h"

namespace {

// Host values 0..32768 to PNG values 0..65535, big-endian: below 16384 doubled, from 16384 up
// doubled less one, so that 32768 reaches 65535. Branch-free so that the loop vectorises; whether
// v is at least 16384 is the top bit of v | 2v (bit 14 of v, or bit 15), which takes fewer
// instructions in packed 16-bit lanes than a comparison.
struct HostToFile {
    static inline __attribute__((always_inline)) void Row(RowSample16* row, int32_t samples)
    {
        // Four vectors a pass, so that the loop's own instructions are paid once for all four.
#pragma GCC unroll 4
        for (int32_t k = 0; k < samples; ++k) {
            const uint16_t v = row[k];
            const uint16_t twice = static_cast<uint16_t>(v << 1);
            row[k] = __builtin_bswap16(static_cast<uint16_t>(twice - (static_cast<uint16_t>(v | twice) >> 15)));
        }
    }
};

}  // namespace

void HostToPng16Row(void* row, int32_t samples, RowLoop loop)
{
    RunRowLoop<HostToFile>(row, samples, loop);
}

void HostToPng16(PluginGlobals* globals)
{
    // Called for every row: an image of other depths costs it one test.
    const int32_t samples = SixteenBitRowSamples(globals->format);
    if (samples > 0) HostToPng16Row(globals->rowData, samples, FastestRowLoop());
}
