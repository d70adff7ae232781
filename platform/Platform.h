// The operating-system layer: the only code of the module that knows which system it runs on.
// Each call has the meaning of the Windows call that it stands for on that system.
#ifndef LUMARINE_PLATFORM_PLATFORM_H
#define LUMARINE_PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/HostInterface.h"

enum : uint32_t {
    kBoxOk = 0x00,               // MB_OK
    kBoxIconWarning = 0x30,      // MB_ICONWARNING
    kBoxIconInformation = 0x40   // MB_ICONINFORMATION
};

enum : int32_t { kFileError = -1 };  // HFILE_ERROR

// The instance handle that the system passed when it loaded the module.
extern ModuleInstance moduleInstance;

// The load-time entry point: each system's layer calls it with what the system passes at load.
enum : uint32_t { kProcessAttach = 1 };  // DLL_PROCESS_ATTACH
int ModuleLoadEntry(ModuleInstance instance, uint32_t reason, void* reserved);

// Copies text `number` of the module's string table into `buffer` as 8-bit text in the system's
// code page, cut to capacity - 1 characters and followed by a zero byte. Answers the characters
// copied; 0 (buffer untouched) when the number has no text.
int PlatformLoadString(ModuleInstance instance, unsigned number, char* buffer, int capacity);

// Shows a modal message box and answers the button pressed. `caption` null gives the system's
// default title. `style` is kBoxOk with one icon kind.
int PlatformMessageBox(intptr_t owner, const char* text, const char* caption, uint32_t style);

// Zero-filled memory, for the fallback handles; null when none is left.
void* PlatformAllocateZeroed(size_t size);
void PlatformRelease(void* block);

// The host's open file. Read and write answer the bytes moved (fewer than asked at the end of the
// file) or kFileError; seek sets the position from the start (origin 0) and answers the new
// position or kFileError.
int32_t PlatformFileRead(FileRef file, void* buffer, int32_t count);
int32_t PlatformFileWrite(FileRef file, const void* buffer, int32_t count);
int32_t PlatformFileSeek(FileRef file, int32_t offset, int16_t origin);

#endif
