// Handles from the host's handle suite, or from the module's fallback when that suite is not usable.
#ifndef LUMARINE_HOSTSERVICES_HANDLES_H
#define LUMARINE_HOSTSERVICES_HANDLES_H

#include "protocol/HostInterface.h"

// The fallback handle's master block: the data block's address and the tag "OTOF".
struct EmuHandleMaster {
    void* data;
    char tag[4];
};

bool HandleSuiteUsable(const HandleProcs* procs);
Handle HdlNew(const HandleProcs* procs, int32_t size);
void HdlDispose(const HandleProcs* procs, Handle handle);
void* HdlLock(const HandleProcs* procs, Handle handle, bool moveHigh);
void HdlUnlock(const HandleProcs* procs, Handle handle);

Handle EmuNewHandle(int32_t size);
void EmuDisposeHandle(Handle handle);

#endif
