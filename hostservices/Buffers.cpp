/*
 * Wraps the host's buffer suite and manages the row buffer whose ID, size and address are kept in
 * the globals. The wrappers test the suite at each call, so an unusable one gives an error, a null
 * or no action instead of a call through a missing procedure.
 */
#include "hostservices/Buffers.h"

bool BufferSuiteUsable(const BufferProcs* procs, Boolean8* tooNew)
{
    if (procs == nullptr) return false;
    if (procs->bufferProcsVersion < kCurrentBufferProcsVersion) return false;
    if (procs->bufferProcsVersion > kCurrentBufferProcsVersion) {
        // The flag is raised here but never cleared, so the caller sets it to 0 first.
        if (tooNew != nullptr) *tooNew = 1;
        return false;
    }
    if (procs->numBufferProcs < kCurrentBufferProcsCount) return false;
    return procs->allocateProc != nullptr && procs->lockProc != nullptr && procs->unlockProc != nullptr &&
           procs->freeProc != nullptr && procs->spaceProc != nullptr;
}

ResultCode BufAllocate(const BufferProcs* procs, int32_t size, BufferID* bufferId)
{
    *bufferId = 0;
    if (BufferSuiteUsable(procs, nullptr)) return procs->allocateProc(size, bufferId);
    return memFullErr;
}

void* BufLock(const BufferProcs* procs, BufferID bufferId, bool moveHigh)
{
    if (BufferSuiteUsable(procs, nullptr)) return procs->lockProc(bufferId, moveHigh ? 1 : 0);
    return nullptr;
}

void BufFree(const BufferProcs* procs, BufferID bufferId)
{
    if (BufferSuiteUsable(procs, nullptr)) procs->freeProc(bufferId);
}

int32_t PlaneRowBytes(const PluginGlobals* globals)
{
    const int32_t columns = globals->format->imageSize.h;
    const int32_t depth = globals->format->depth;
    // Rounds up to whole bytes: 10 columns of 1 bit give 17 >> 3 = 2, and 10 columns of 16 bits
    // give 167 >> 3 = 20.
    return (columns * depth + 7) >> 3;
}

bool AllocateRowBuffer(PluginGlobals* globals)
{
    if (*globals->resultPtr != noErr) return false;
    // A buffer still held would be forgotten here, so FreeRowBuffer has to come before a second
    // allocation.
    globals->bufferId = 0;
    globals->bufferRowBytes = PlaneRowBytes(globals) * globals->format->planes;
    BufferID bufferId = 0;
    const ResultCode code = BufAllocate(globals->format->bufferProcs, globals->bufferRowBytes, &bufferId);
    if (!StoreIfError(globals->resultPtr, code)) return false;
    globals->bufferId = bufferId;
    globals->rowData = BufLock(globals->format->bufferProcs, bufferId, false);
    return true;
}

void FreeRowBuffer(PluginGlobals* globals)
{
    // An ID of 0 means that no buffer is held, which makes a repeated call harmless.
    if (globals->bufferId == 0) return;
    BufFree(globals->format->bufferProcs, globals->bufferId);
    globals->bufferId = 0;
    globals->rowData = nullptr;
}
