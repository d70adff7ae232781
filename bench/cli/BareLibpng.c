/* The bare libpng side of the command-line host's benchmarks: a plain C program, linked with libpng,
 * zlib and the C library only, that does a save's or an open's work as a program knowing nothing
 * of the module would: Netpbm rows in and PNG out (and back), one row at a time with libpng's
 * default settings and stdio. It starts and holds memory as such a program does, with no C++
 * runtime to load, relocate or initialise, so that lumarine's start-up and footprint are measured
 * against the least a process doing this work needs.
 *
 *   cli_bare_libpng write IN.pnm OUT.png
 *   cli_bare_libpng read IN.png OUT.pnm          (1-bit rows unpacked by png_set_packing)
 *   cli_bare_libpng read-table IN.png OUT.pnm    (1-bit rows unpacked with a 256-entry table)
 *
 * An open writes what lumarine writes: PGM or PPM without alpha, PAM with it, a 1-bit image as PGM
 * of maxval 1 with a byte a pixel. Both ways of unpacking 1-bit rows give the same bytes; libpng's
 * png_set_packing works a pixel at a time, the table a byte of eight pixels at a time, as the
 * command-line host does, so that the 1-bit open can be compared with either. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/cli/NetpbmHeader.h"

/* Reads back a header of LumarineNetpbmHeader (or a PBM's). */
static int ReadHeader(FILE* in, int* channels, int* depth, long* width, long* height)
{
    char magic[3] = {0};
    long maxval = 1;
    if (fscanf(in, "%2s", magic) != 1) return 0;
    if (strcmp(magic, "P7") == 0) {
        char tuple[64] = {0};
        if (fscanf(in, " WIDTH %ld HEIGHT %ld DEPTH %d MAXVAL %ld TUPLTYPE %63s ENDHDR", width, height, channels,
                   &maxval, tuple) != 5)
            return 0;
    } else if (strcmp(magic, "P4") == 0) {
        if (fscanf(in, "%ld %ld", width, height) != 2) return 0;
        *channels = 1;
    } else {
        if (fscanf(in, "%ld %ld %ld", width, height, &maxval) != 3) return 0;
        *channels = strcmp(magic, "P6") == 0 ? 3 : 1;
    }
    *depth = maxval > 255 ? 16 : maxval > 1 ? 8 : 1;
    return *channels >= 1 && *channels <= 4 && *width > 0 && *height > 0 && fgetc(in) == '\n';
}

static int ColorType(int channels)
{
    static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    return types[channels - 1];
}

/* Netpbm in, PNG out. A PBM row's 1 is black and a PNG's is white. */
static int Write(const char* input, const char* output)
{
    FILE* in = fopen(input, "rb");
    FILE* out = fopen(output, "wb");
    int channels = 0, depth = 0;
    long width = 0, height = 0;
    if (in == NULL || out == NULL || !ReadHeader(in, &channels, &depth, &width, &height)) return 1;
    const size_t rowBytes = LumarineNetpbmRowBytes(channels, depth, width);
    png_byte* row = malloc(rowBytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (row == NULL || info == NULL || setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, depth, ColorType(channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int spare = (int)(rowBytes * 8 - (size_t)width);
    for (long y = 0; y < height; ++y) {
        if (fread(row, 1, rowBytes, in) != rowBytes) return 1;
        if (depth == 1) {
            for (size_t i = 0; i < rowBytes; ++i) row[i] = (png_byte)~row[i];
            row[rowBytes - 1] = (png_byte)(row[rowBytes - 1] & (0xFF << spare));
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}

/* PNG in, Netpbm out. With `table`, a 1-bit row is read packed and each of its bytes becomes eight
 * through a table of 256 entries; otherwise libpng unpacks it (png_set_packing). */
static int Read(const char* input, const char* output, int table)
{
    FILE* in = fopen(input, "rb");
    FILE* out = fopen(output, "wb");
    if (in == NULL || out == NULL) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    /* Set after the recovery point, never read after a jump to it. */
    png_byte* row = NULL;
    png_byte* pixels = NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth != 1 && depth != 8 && depth != 16) return 1;
    const int unpackByTable = depth == 1 && table;
    if (depth == 1 && !table) png_set_packing(png);
    png_read_update_info(png, info);
    char header[LUMARINE_NETPBM_HEADER_MAX];
    const int headerLength = LumarineNetpbmHeader(header, channels, depth, (long)width, (long)height, 0);
    fwrite(header, 1, (size_t)headerLength, out);
    const size_t rowBytes = png_get_rowbytes(png, info);
    row = malloc(rowBytes);
    if (row == NULL) return 1;
    static png_byte unpacked[256][8];
    if (unpackByTable) {
        pixels = malloc(rowBytes * 8);
        if (pixels == NULL) return 1;
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) unpacked[b][i] = (png_byte)((b >> (7 - i)) & 1);
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, NULL);
        if (unpackByTable) {
            for (size_t i = 0; i < rowBytes; ++i) memcpy(pixels + 8 * i, unpacked[row[i]], 8);
            if (fwrite(pixels, 1, width, out) != width) return 1;
        } else if (fwrite(row, 1, rowBytes, out) != rowBytes) {
            return 1;
        }
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, NULL);
    free(row);
    free(pixels);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "write") == 0) return Write(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "read") == 0) return Read(argv[2], argv[3], 0);
    if (argc == 4 && strcmp(argv[1], "read-table") == 0) return Read(argv[2], argv[3], 1);
    fputs("usage: cli_bare_libpng write IN.pnm OUT.png | read IN.png OUT.pnm | read-table IN.png OUT.pnm\n",
          argc == 2 && strcmp(argv[1], "--help") == 0 ? stdout : stderr);
    return argc == 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
