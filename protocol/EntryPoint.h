// The module's one exported entry point.
#ifndef LUMARINE_MODULE_PROTOCOL_ENTRYPOINT_H
#define LUMARINE_MODULE_PROTOCOL_ENTRYPOINT_H

#include "protocol/HostInterface.h"

#if defined(_WIN32)
#define LUMARINE_EXPORT __declspec(dllexport)
#else
#define LUMARINE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// `data` is the host's slot for the module, as wide as a handle, 0 until the module stores one.
LUMARINE_EXPORT void HOSTCALL PluginMain(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result);
typedef void(HOSTCALL* PluginMainProc)(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result);
}

#define LUMARINE_ENTRY_POINT_NAME "PluginMain"

#endif
