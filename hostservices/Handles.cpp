/*
 * Passes handle calls to the host's suite or, when that is unusable, to a fallback built on the
 * platform's allocator. Each wrapper chooses anew by HandleSuiteUsable, and nothing in a handle is
 * checked for its origin. A handle must therefore be locked and disposed of with procs that give
 * the same answer as when it was made.
 */
#include "hostservices/Handles.h"

#include "platform/Platform.h"

bool HandleSuiteUsable(const HandleProcs* procs)
{
    if (procs == nullptr) return false;
    if (procs->handleProcsVersion < kCurrentHandleProcsVersion) return false;
    // The version must match exactly, while the count below may be larger than the one expected.
    if (procs->handleProcsVersion > kCurrentHandleProcsVersion) return false;
    if (procs->numHandleProcs < kCurrentHandleProcsCount) return false;
    return procs->newProc != nullptr && procs->disposeProc != nullptr && procs->getSizeProc != nullptr &&
           procs->setSizeProc != nullptr;
}

Handle HdlNew(const HandleProcs* procs, int32_t size)
{
    if (HandleSuiteUsable(procs)) return procs->newProc(size);
    return EmuNewHandle(size);
}

void HdlDispose(const HandleProcs* procs, Handle handle)
{
    if (HandleSuiteUsable(procs))
        procs->disposeProc(handle);
    else
        EmuDisposeHandle(handle);
}

void* HdlLock(const HandleProcs* procs, Handle handle, bool moveHigh)
{
    if (HandleSuiteUsable(procs)) {
        // The suite test does not cover the lock procedures; a host without one cannot lock.
        if (procs->lockProc == nullptr) return nullptr;
        return procs->lockProc(handle, moveHigh ? 1 : 0);
    }
    // The fallback's data block stays where it was allocated, so locking only hands out its
    // address; the handle must not be null.
    return static_cast<EmuHandleMaster*>(handle)->data;
}

void HdlUnlock(const HandleProcs* procs, Handle handle)
{
    // Fallback handles need no unlocking, and neither does a host without the procedure.
    if (HandleSuiteUsable(procs) && procs->unlockProc != nullptr) procs->unlockProc(handle);
}

Handle EmuNewHandle(int32_t size)
{
    if (size < 0) return nullptr;
    EmuHandleMaster* master = static_cast<EmuHandleMaster*>(PlatformAllocateZeroed(sizeof(EmuHandleMaster)));
    if (master != nullptr) master->data = PlatformAllocateZeroed(static_cast<size_t>(size));
    if (master == nullptr || master->data == nullptr) {
        // The master may exist without its data block, and is released so that a failure leaves
        // nothing allocated.
        if (master != nullptr) PlatformRelease(master);
        return nullptr;
    }
    master->tag[0] = 'O';
    master->tag[1] = 'T';
    master->tag[2] = 'O';
    master->tag[3] = 'F';
    return master;
}

void EmuDisposeHandle(Handle handle)
{
    if (handle == nullptr) return;
    EmuHandleMaster* master = static_cast<EmuHandleMaster*>(handle);
    // The data goes first, because its address is stored in the master.
    if (master->data != nullptr) PlatformRelease(master->data);
    PlatformRelease(master);
}
