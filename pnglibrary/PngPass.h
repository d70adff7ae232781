// One libpng pass of a handler: the context and its info record, made together and released
// together, once, at the end of the handler, on every way out.
//
// Every handler that drives libpng has one shape: open the pass, set one recovery point, run the
// work routine, end the pass.
//     if (!OpenPngPass(&pass, kind)) ...report and fall through to the end...
//     else if (setjmp(png_jmpbuf(pass.png)) == 0) Work(globals, &pass);
//     else FailPngPass(&pass, globals);
//     EndPngPass(&pass, globals);
// The work runs in a frame of its own, which the jump leaves; the handler's frame holds only the
// pass record, set before the recovery point and changed after it only by FailPngPass.
#ifndef LUMARINE_PNGLIBRARY_PNGPASS_H
#define LUMARINE_PNGLIBRARY_PNGPASS_H

#include <png.h>

#include "pluginstate/PluginGlobals.h"
#include "pnglibrary/ReadStream.h"

// The header pass reads and hands over no rows; the row pass and the write pass exchange rows
// with the host through the row buffer.
enum PngPassKind : uint8_t { kPngHeaderPass, kPngRowPass, kPngWritePass };

struct PngPass {
    png_structp png;
    png_infop info;
    PngPassKind kind;
    // Set when libpng ended the pass with an error (FailPngPass).
    bool failed;
    // Read passes: the host's file as libpng reads it (the context's I/O and error pointer).
    PngReadStream stream;
};

// Makes the context (with the module's settings, pnglibrary/PngLibrary.h) and its info record: both,
// or neither and false when libpng cannot make them. The pass record is set either way, so that
// EndPngPass may follow. libpng's recovery point is not the caller's yet when this returns: the
// caller sets its own before any libpng call that can fail.
bool OpenPngPass(PngPass* pass, PngPassKind kind);
// What the recovery point does when libpng jumps back to it: the pass is marked failed and the
// result word gets the failure. A read pass answers kReadFailed, replacing any code stored before;
// the write pass keeps the first code stored (a failed advanceState, say) and otherwise answers
// writErr, since libpng's errors there are a failed write, a stream stopped before its image
// data, or memory.
void FailPngPass(PngPass* pass, PluginGlobals* globals);
// Releases the context and the info record, and, for a pass that exchanges rows or one that
// failed, takes the row buffer back from the host (data null) and frees it. A header pass that
// did not fail leaves data as the host set it. Safe for a pass whose open failed.
void EndPngPass(PngPass* pass, PluginGlobals* globals);

#endif
