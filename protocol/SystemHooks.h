// How a host program on Linux takes the place of the system services that the module calls: its
// message boxes (Linux has no modal box of its own; the default is a line on standard error) and
// the calls on the host's open file (a host that injects failures, or that serves the file from
// elsewhere, answers them itself). A program that exports a function of this name from its
// executable, or from a library loaded into the global scope, is asked for its hooks on every
// call; a null hook, or no such function, leaves the default.
#ifndef LUMARINE_MODULE_PROTOCOL_SYSTEMHOOKS_H
#define LUMARINE_MODULE_PROTOCOL_SYSTEMHOOKS_H

#include <stdint.h>

#include "protocol/HostInterface.h"

#define LUMARINE_SYSTEM_HOOKS_NAME "LumarineSystemHooks"

extern "C" {
struct LumarineSystemHookTable {
    // Answers the button pressed, as a Windows message box does (1 for OK).
    int (*messageBox)(intptr_t owner, const char* text, const char* caption, uint32_t style);
    // As read(2), write(2) and lseek(2) from the start of the file, with -1 for a failure.
    int32_t (*fileRead)(FileRef file, void* buffer, int32_t count);
    int32_t (*fileWrite)(FileRef file, const void* buffer, int32_t count);
    int32_t (*fileSeek)(FileRef file, int32_t offset, int16_t origin);
};
typedef const LumarineSystemHookTable* (*LumarineSystemHooksProc)(void);
}

#endif
