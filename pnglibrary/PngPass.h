// One libpng pass of a handler: the context and its info record, made together and released
// together, on every way out of the handler.
#ifndef LUMARINE_PNGLIBRARY_PNGPASS_H
#define LUMARINE_PNGLIBRARY_PNGPASS_H

#include <png.h>

#include "pluginstate/PluginGlobals.h"

enum PngPassKind : uint8_t { kPngReadPass, kPngWritePass };

struct PngPass {
    png_structp png;
    png_infop info;
    PngPassKind kind;
    // Read passes: the colour type that the file's IHDR gives, looked at before libpng reads the
    // header; -1 when the file does not begin with one.
    int fileColorType;
};

// Makes the context (with the module's settings, pnglibrary/PngLibrary.h) and its info record: both,
// or neither and false when libpng cannot make them. libpng's recovery point is not the caller's
// yet when this returns: the caller sets its own before any libpng call that can fail.
bool OpenPngPass(PngPass* pass, PngPassKind kind);
// Releases the context and the info record. Does nothing for a pass that holds neither, so it may
// be called again, and after an open that failed.
void ReleasePngPass(PngPass* pass);
// Releases the pass, takes the row buffer back from the host (data null) and frees it.
void EndPngPass(PngPass* pass, PluginGlobals* globals);

#endif
