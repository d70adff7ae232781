// The operating-system layer on Windows: the module's texts come from its own string table
// resource, boxes are the system's message boxes, fallback handles are global memory and the
// host's file is the HFILE that the host passes as the data fork.
#include <windows.h>

#include "platform/Platform.h"

static_assert(kBoxOk == MB_OK && kBoxIconWarning == MB_ICONWARNING && kBoxIconInformation == MB_ICONINFORMATION,
              "box styles are passed to MessageBoxA unchanged");
static_assert(kFileError == HFILE_ERROR, "file failures are reported as the system reports them");
static_assert(sizeof(FileRef) >= sizeof(HFILE), "the data fork holds an HFILE");

int PlatformLoadString(ModuleInstance instance, unsigned number, char* buffer, int capacity)
{
    // LoadStringA with a capacity of 0 answers the length of the text without copying anything;
    // callers of this layer always want the copy.
    if (buffer == nullptr || capacity <= 0) return 0;
    return LoadStringA(static_cast<HINSTANCE>(instance), number, buffer, capacity);
}

int PlatformMessageBox(intptr_t owner, const char* text, const char* caption, uint32_t style)
{
    return MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, style);
}

void* PlatformAllocateZeroed(size_t size)
{
    // A fixed block: the handle GlobalAlloc answers is the block's address, so it never has to be
    // locked.
    return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size));
}

void PlatformRelease(void* block)
{
    if (block != nullptr) GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

int32_t PlatformFileRead(FileRef file, void* buffer, int32_t count)
{
    if (count < 0) return kFileError;
    const UINT got = _lread(static_cast<HFILE>(file), buffer, static_cast<UINT>(count));
    return got == static_cast<UINT>(HFILE_ERROR) ? kFileError : static_cast<int32_t>(got);
}

int32_t PlatformFileWrite(FileRef file, const void* buffer, int32_t count)
{
    if (count < 0) return kFileError;
    // A write of no bytes is how _lwrite truncates a file at its position: the host's file must
    // never lose bytes because the module had nothing to write.
    if (count == 0) return 0;
    const UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), static_cast<UINT>(count));
    return put == static_cast<UINT>(HFILE_ERROR) ? kFileError : static_cast<int32_t>(put);
}

int32_t PlatformFileSeek(FileRef file, int32_t offset, int16_t origin)
{
    const LONG position = _llseek(static_cast<HFILE>(file), offset, origin);
    return position == HFILE_ERROR ? kFileError : static_cast<int32_t>(position);
}

// The load-time entry point: the system passes the module's instance handle, through which the
// boxes load their texts.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return ModuleLoadEntry(instance, reason, reserved);
}
