#include "hostservices/Samples16.h"
#include "pngwrite/PngWrite.h"

namespace {

// Host values 0..32768 to PNG values 0..65535, big-endian: below 16384 doubled, from 16384 up
// doubled less one, so that 32768 reaches 65535. Branch-free so that the loop vectorises; whether
// v is at least 16384 is the top bit of v | 2v (bit 14 of v, or bit 15), which takes fewer
// instructions in packed 16-bit lanes than a comparison.
inline __attribute__((always_inline)) void MapRow(RowSample16* row, int32_t samples)
{
    for (int32_t k = 0; k < samples; ++k) {
        const uint16_t v = row[k];
        const uint16_t twice = static_cast<uint16_t>(v << 1);
        row[k] = __builtin_bswap16(static_cast<uint16_t>(twice - (static_cast<uint16_t>(v | twice) >> 15)));
    }
}

void MapRowBaseline(RowSample16* row, int32_t samples) { MapRow(row, samples); }

#ifdef LUMARINE_WIDE_ROW_LOOP
LUMARINE_WIDE_TARGET void MapRowWide(RowSample16* row, int32_t samples) { MapRow(row, samples); }
#endif

}  // namespace

void HostToPng16Row(void* row, int32_t samples, RowLoop loop)
{
#ifdef LUMARINE_WIDE_ROW_LOOP
    if (loop == kWideLoop) {
        MapRowWide(static_cast<RowSample16*>(row), samples);
        return;
    }
#endif
    (void)loop;
    MapRowBaseline(static_cast<RowSample16*>(row), samples);
}

void HostToPng16(PluginGlobals* globals)
{
    const FormatRecord* format = globals->format;
    if (format->depth != 16) return;
    const int32_t samples = static_cast<int32_t>(format->imageSize.h) * format->planes;
    HostToPng16Row(globals->rowData, samples, FastestRowLoop());
}
