// How each call of the entry point finds the module's record: in the host's data slot, or made
// there on the first call.
#ifndef LUMARINE_MODULE_OBTAINGLOBALS_H
#define LUMARINE_MODULE_OBTAINGLOBALS_H

#include "pluginstate/PluginGlobals.h"

typedef void (*GlobalsInitializer)(PluginGlobals* globals);

PluginGlobals* ObtainGlobals(ResultCode* result, void* parameterBlock, HandleProcs* handleProcs, int32_t size,
                             intptr_t* data, GlobalsInitializer initialize);
void InitNewGlobals(PluginGlobals* globals);

#endif
