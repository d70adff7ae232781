// Buffers from the host's buffer suite, and the one row buffer of a read or write pass.
#ifndef LUMARINE_HOSTSERVICES_BUFFERS_H
#define LUMARINE_HOSTSERVICES_BUFFERS_H

#include "pluginstate/PluginGlobals.h"

bool BufferSuiteUsable(const BufferProcs* procs, Boolean8* tooNew);
ResultCode BufAllocate(const BufferProcs* procs, int32_t size, BufferID* bufferId);
void* BufLock(const BufferProcs* procs, BufferID bufferId, bool moveHigh);
void BufFree(const BufferProcs* procs, BufferID bufferId);

int32_t PlaneRowBytes(const PluginGlobals* globals);
bool AllocateRowBuffer(PluginGlobals* globals);
void FreeRowBuffer(PluginGlobals* globals);

#endif
