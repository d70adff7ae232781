// What the header pass and the row pass of an open do before their recovery point, and the
// header read that both make after it.
#include <string.h>

#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "pngread/PngRead.h"

// The colour type in the file's IHDR, which must be the first chunk: the byte after the width,
// height and bit depth. -1 when the file does not begin so (libpng then refuses it itself).
static int PeekColorType(FileRef file)
{
    enum : int32_t { kColorTypeAt = 25 };
    uint8_t start[kColorTypeAt + 1];
    int32_t count = static_cast<int32_t>(sizeof start);
    if (ReadDataFork(file, &count, start) != noErr || count != static_cast<int32_t>(sizeof start)) return -1;
    if (memcmp(start + 12, "IHDR", 4) != 0) return -1;
    return start[kColorTypeAt];
}

bool BeginReadPass(PluginGlobals* globals, PngPass* pass, PngPassKind kind)
{
    const FileRef file = globals->format->dataFork;
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return false;
    // Each pass reads the file from its first byte, wherever the host or the last pass left it.
    if (!StoreIfError(globals->resultPtr, SeekDataFork(file, 0, 0))) return false;
    if (!OpenPngPass(pass, kind)) {
        StoreIfError(globals->resultPtr, memFullErr);
        return false;
    }
    // Installing the callback cannot fail, so it may come before the caller's recovery point.
    png_set_read_fn(pass->png, DataForkIoPointer(file), PngReadCallback);
    return true;
}

bool ReadPngHeader(PluginGlobals* globals, PngPass* pass)
{
    const FileRef file = globals->format->dataFork;
    const int fileColorType = PeekColorType(file);
    if (!StoreIfError(globals->resultPtr, SeekDataFork(file, 0, 0))) return false;
    // libpng calls a PLTE in an image without a palette "ignored", or "invalid" when damaged, as
    // a benign error, which the module's read contexts make an error; the module uses no such
    // palette, so libpng is told to keep it aside, as a chunk it does not know, and none of it is
    // looked at. (A chunk skipped unread would be a critical chunk unhandled, an error.)
    if (fileColorType >= 0 && fileColorType != PNG_COLOR_TYPE_PALETTE) {
        static const png_byte kPalette[] = {'P', 'L', 'T', 'E', 0};
        png_set_keep_unknown_chunks(pass->png, PNG_HANDLE_CHUNK_ALWAYS, kPalette, 1);
    }
    png_read_info(pass->png, pass->info);
    return true;
}
