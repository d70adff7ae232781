#include "hostservices/Samples16.h"
#include "pngwrite/PngWrite.h"

// Host values 0..32768 to PNG values 0..65535, big-endian: below 16384 doubled, from 16384 up
// doubled less one, so that 32768 reaches 65535. Branch-free so that the loop vectorises.
void HostToPng16(PluginGlobals* globals)
{
    const FormatRecord* format = globals->format;
    if (format->depth != 16) return;
    const int32_t samples = static_cast<int32_t>(format->imageSize.h) * format->planes;
    RowSample16* row = static_cast<RowSample16*>(globals->rowData);
    for (int32_t k = 0; k < samples; ++k) {
        const uint16_t v = row[k];
        row[k] = __builtin_bswap16(static_cast<uint16_t>((v << 1) - (v >= 0x4000)));
    }
}
