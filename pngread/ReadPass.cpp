// What the header pass and the row pass of an open do before their recovery point.
#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "pngread/PngRead.h"

bool BeginReadPass(PluginGlobals* globals, PngPass* pass)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return false;
    // Each pass reads the file from its first byte, wherever the host or the last pass left it.
    if (!StoreIfError(globals->resultPtr, SeekDataFork(globals->format->dataFork, 0, 0))) return false;
    if (!OpenPngPass(pass, kPngReadPass)) {
        StoreIfError(globals->resultPtr, memFullErr);
        return false;
    }
    // Installing the callback cannot fail, so it may come before the caller's recovery point.
    png_set_read_fn(pass->png, DataForkIoPointer(globals->format->dataFork), PngReadCallback);
    return true;
}
