// The operating-system layer on Linux.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "protocol/SystemHooks.h"
#include "resources/CodePage1252.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourceSection.h"
#include "resources/StringTable.h"

// The texts come from the string blocks in the module's resource section, as LoadStringA takes
// them from a Windows module's resources: the module shows exactly what a host finds in its file.
int PlatformLoadString(ModuleInstance /*instance*/, unsigned number, char* buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0 || number > 0xFFFF) return 0;
    const unsigned char* block = nullptr;
    uint32_t size = 0;
    if (FindResourceInDirectory(kResourceSection, kResourceSectionSize, LUMARINE_STRING_TABLE_TYPE,
                                static_cast<uint16_t>(number / 16 + 1), kStringTableLanguage, &block,
                                &size) != kResourceFound)
        return 0;
    // A block holds the 16 texts of its numbers as counted UTF-16 strings, one after the other.
    uint32_t at = 0;
    uint32_t length = 0;
    for (unsigned index = 0;; ++index) {
        if (size - at < 2) return 0;
        length = ResourceReadU16(block + at);
        at += 2;
        if (length > (size - at) / 2) return 0;
        if (index == number % 16) break;
        at += length * 2;
    }
    if (length == 0) return 0;
    const int count = static_cast<int>(length) > capacity - 1 ? capacity - 1 : static_cast<int>(length);
    for (int i = 0; i < count; ++i)
        buffer[i] = static_cast<char>(UnicodeToCodePage1252(ResourceReadU16(block + at + 2 * static_cast<uint32_t>(i))));
    buffer[count] = 0;
    return count;
}

// The host program's hook function, if it exports one: looked up once, when the module is
// loaded (ModuleLoaded); its table is asked for on every call, since a host may change what it
// serves between calls.
static LumarineSystemHooksProc gHostHooks = nullptr;

static void FindHostHooks()
{
    void* symbol = dlsym(RTLD_DEFAULT, LUMARINE_SYSTEM_HOOKS_NAME);
    if (symbol != nullptr) memcpy(&gHostHooks, &symbol, sizeof gHostHooks);
}

static const LumarineSystemHookTable* HostHooks()
{
    return gHostHooks != nullptr ? gHostHooks() : nullptr;
}

int PlatformMessageBox(intptr_t owner, const char* text, const char* caption, uint32_t style)
{
    const LumarineSystemHookTable* hooks = HostHooks();
    if (hooks != nullptr && hooks->messageBox != nullptr) return hooks->messageBox(owner, text, caption, style);
    const char* kind = (style & kBoxIconWarning) == kBoxIconWarning ? "warning" : "information";
    fprintf(stderr, "Lumarine %s: %s%s%s\n", kind, caption != nullptr && caption[0] != 0 ? caption : "",
            caption != nullptr && caption[0] != 0 ? ": " : "", text != nullptr ? text : "");
    return 1;  // IDOK
}

void* PlatformAllocateZeroed(size_t size)
{
    return calloc(size == 0 ? 1 : size, 1);
}

void PlatformRelease(void* block)
{
    free(block);
}

int32_t PlatformFileRead(FileRef file, void* buffer, int32_t count)
{
    const LumarineSystemHookTable* hooks = HostHooks();
    if (hooks != nullptr && hooks->fileRead != nullptr) return hooks->fileRead(file, buffer, count);
    if (count < 0) return kFileError;
    int32_t done = 0;
    // read() may move fewer bytes than asked before the end of the file (pipes, signals); only a
    // return of 0 is the end.
    while (done < count) {
        const ssize_t got = read(static_cast<int>(file), static_cast<char*>(buffer) + done,
                                 static_cast<size_t>(count - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return kFileError;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t PlatformFileWrite(FileRef file, const void* buffer, int32_t count)
{
    const LumarineSystemHookTable* hooks = HostHooks();
    if (hooks != nullptr && hooks->fileWrite != nullptr) return hooks->fileWrite(file, buffer, count);
    if (count < 0) return kFileError;
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = write(static_cast<int>(file), static_cast<const char*>(buffer) + done,
                                  static_cast<size_t>(count - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return kFileError;
        }
        if (put == 0) break;
        done += static_cast<int32_t>(put);
    }
    return done;
}

int32_t PlatformFileSeek(FileRef file, int32_t offset, int16_t origin)
{
    const LumarineSystemHookTable* hooks = HostHooks();
    if (hooks != nullptr && hooks->fileSeek != nullptr) return hooks->fileSeek(file, offset, origin);
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(static_cast<int>(file), offset, whence);
    if (position < 0 || position > 0x7FFFFFFF) return kFileError;
    return static_cast<int32_t>(position);
}

// The load-time entry point: the instance handle is the module's own load address.
__attribute__((constructor)) static void ModuleLoaded()
{
    FindHostHooks();
    Dl_info info;
    ModuleInstance instance = nullptr;
    if (dladdr(reinterpret_cast<void*>(&ModuleLoaded), &info) != 0) instance = info.dli_fbase;
    ModuleLoadEntry(instance, kProcessAttach, nullptr);
}
