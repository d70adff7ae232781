// The host's can-read question for a file: answered by the file's first eight bytes alone.
#include "hostservices/DataFork.h"
#include "pngread/PngRead.h"

bool SignatureMatches(const uint8_t* buffer)
{
    static const char kSignature[8] = {'o', 'n', 'e', 'b', 'r', 'a', 'i', 'n'};
    for (int i = 0; i < 8; ++i)
        if (buffer[i] != static_cast<uint8_t>(kSignature[i])) return false;
    return true;
}

void HandleFilterFile(PluginGlobals* globals)
{
    if (*globals->resultPtr != noErr) return;
    if (!StoreIfError(globals->resultPtr, SeekDataFork(globals->format->dataFork, 0, 0))) return;
    uint8_t buffer[kFilterBufferSize];
    ReadExact(globals, kFilterBufferSize, buffer);
    if (*globals->resultPtr != noErr) return;
    if (SignatureMatches(buffer)) return;
    *globals->resultPtr = formatCannotRead;
}
