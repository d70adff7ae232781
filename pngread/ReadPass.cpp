// What the header pass and the row pass of an open do before their recovery point.
#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "pngread/PngRead.h"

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
    // Installing the functions cannot fail, so it may come before the caller's recovery point.
    StartPngReadStream(&pass->stream, file);
    png_set_read_fn(pass->png, &pass->stream, PngStreamReadCallback);
    png_set_error_fn(pass->png, &pass->stream, nullptr, PngStreamWarning);
    return true;
}
