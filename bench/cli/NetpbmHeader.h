/* The Netpbm header that lumarine writes for an open, and that the benchmarks write for their
 * inputs: PGM or PPM without alpha (PBM for bitmaps as input), PAM with it. In C, so that the bare
 * libpng program (plain C) and the benchmarks (C++) write the same one. */
#ifndef LUMARINE_BENCH_CLI_NETPBMHEADER_H
#define LUMARINE_BENCH_CLI_NETPBMHEADER_H

#include <stddef.h>
#include <stdio.h>

#define LUMARINE_NETPBM_HEADER_MAX 256

/* Writes the header into `text` (LUMARINE_NETPBM_HEADER_MAX bytes) and returns its length. */
static inline int LumarineNetpbmHeader(char* text, int channels, int depth, long width, long height, int bitmapInput)
{
    static const char* const tuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const int maxval = depth == 16 ? 65535 : depth == 8 ? 255 : 1;
    if (depth == 1 && bitmapInput) return snprintf(text, LUMARINE_NETPBM_HEADER_MAX, "P4\n%ld %ld\n", width, height);
    if (channels == 2 || channels == 4)
        return snprintf(text, LUMARINE_NETPBM_HEADER_MAX,
                        "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", width, height,
                        channels, maxval, tuples[channels - 1]);
    return snprintf(text, LUMARINE_NETPBM_HEADER_MAX, "%s\n%ld %ld\n%d\n", channels == 3 ? "P6" : "P5", width, height,
                    maxval);
}

/* Bytes of a Netpbm row as the file holds it (a PBM's eight pixels a byte). */
static inline size_t LumarineNetpbmRowBytes(int channels, int depth, long width)
{
    if (depth == 1) return (size_t)((width + 7) / 8);
    return (size_t)width * (size_t)(channels * depth / 8);
}

#endif
