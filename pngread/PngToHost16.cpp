#include "hostservices/Samples16.h"
#include "pngread/PngRead.h"

namespace {

// File values 0..65535, big-endian, to host values 0..32768: below 32767 halved downward, from
// 32767 up halved upward, so that 65535 reaches 32768. That is (v * 32769 + 1) >> 16 for every v:
// v * 32769 is v / 2 in the top half and v + 32768 * (v & 1) in the bottom one, so the + 1
// carries into the top half exactly for the odd v with v + 32768 + 1 >= 65536, v >= 32767. The
// top half alone (a packed high-half multiplication, which gcc makes of the widened product
// shifted by 16) misses that carry only at v = 32767, whose bottom half is 65535; the comparison
// adds it back there. Four vector instructions for a vector of samples, the byte swap included.
struct FileToHost {
    static inline __attribute__((always_inline)) void Row(RowSample16* row, int32_t samples)
    {
        // Eight vectors a pass, so that the loop's own instructions are paid once for all eight.
#pragma GCC unroll 8
        for (int32_t k = 0; k < samples; ++k) {
            const uint16_t v = __builtin_bswap16(row[k]);
            const uint16_t half = static_cast<uint16_t>((static_cast<uint32_t>(v) * 32769u) >> 16);
            row[k] = static_cast<uint16_t>(half + (v == 32767));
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
    // A row of another depth is left as it is.
    const int32_t samples = SixteenBitRowSamples(globals->format);
    if (samples > 0) PngToHost16Row(globals->rowData, samples, FastestRowLoop());
}
