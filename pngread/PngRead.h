// The open path: the file filter, the header pass and the row pass.
#ifndef LUMARINE_PNGREAD_PNGREAD_H
#define LUMARINE_PNGREAD_PNGREAD_H

#include <png.h>

#include "hostservices/Samples16.h"
#include "pluginstate/PluginGlobals.h"
#include "pnglibrary/PngPass.h"

// The handlers of an open.
void HandleReadStart(PluginGlobals* globals);
void HandleReadContinue(PluginGlobals* globals);
void HandleFilterFile(PluginGlobals* globals);

enum : int32_t { kFilterBufferSize = 24 };

bool SignatureMatches(const uint8_t* buffer);

// The steps that both read passes take before their recovery point: the suite gate, the rewind
// to the file's first byte and the read pass reading the host's file through its stream
// (pnglibrary/ReadStream.h). False, with the code stored and nothing held, when a step fails.
bool BeginReadPass(PluginGlobals* globals, PngPass* pass, PngPassKind kind);

// What the host is told about a PNG header: the fields of the header pass.
struct HostImageDescription {
    int16_t imageMode;
    int16_t depth;
    int16_t planes;
};

// The fields of the header pass for the file's rows as they reach the host: palette images as
// 8-bit RGB, with an alpha channel when the palette carries transparency. Call after
// png_read_info.
HostImageDescription DescribePngImage(png_structp png, png_infop info);
// Asks libpng for the transformations under which the file's rows reach the host as described:
// a palette image's rows come one index a byte, for ExpandPaletteRow. Call after png_read_info.
void RequestHostRowLayout(png_structp png, png_infop info);
// Expands a row of palette indices, one a byte at its start, in place to 8-bit RGB, with an alpha
// channel (planes 4) from the palette's transparency. An index past the end of PLTE is an error
// of the file, reported through libpng (png_error).
void ExpandPaletteRow(png_structp png, png_infop info, uint8_t* row, int32_t width, int16_t planes);

// Converts the row at rowData from the file's 16-bit samples to the host's range, in place, with
// the fastest loop that the processor runs.
void PngToHost16(PluginGlobals* globals);
// The same for `samples` samples at `row`, with the given build of the loop (which the processor
// must run).
void PngToHost16Row(void* row, int32_t samples, RowLoop loop);

#endif
