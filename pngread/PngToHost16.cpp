#include "hostservices/Samples16.h"
#include "pngread/PngRead.h"

// File values 0..65535, big-endian, to host values 0..32768: below 32767 halved downward, from
// 32767 up halved upward, so that 65535 reaches 32768. Written without a branch so that the loop
// vectorises: an odd value from 32767 up is the only one that rounds up.
void PngToHost16(PluginGlobals* globals)
{
    const FormatRecord* format = globals->format;
    if (format->depth != 16) return;
    const int32_t samples = static_cast<int32_t>(format->imageSize.h) * format->planes;
    RowSample16* row = static_cast<RowSample16*>(globals->rowData);
    for (int32_t k = 0; k < samples; ++k) {
        const uint16_t v = __builtin_bswap16(row[k]);
        row[k] = static_cast<uint16_t>((v >> 1) + ((v & 1) & (v >= 32767)));
    }
}
