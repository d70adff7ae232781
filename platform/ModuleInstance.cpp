// The module's instance handle, kept from load time for the boxes that load their texts through it.
#include "platform/Platform.h"

ModuleInstance moduleInstance = nullptr;

int ModuleLoadEntry(ModuleInstance instance, uint32_t reason, void* /*reserved*/)
{
    if (reason == kProcessAttach) moduleInstance = instance;
    return 1;
}
