/*
 * Finds the module's record for each call of the entry point, or makes it when the host's data
 * slot is still 0. The slot keeps the record's handle between calls. On success the record comes
 * back locked, and unlocking it is left to the caller.
 */
#include "module/ObtainGlobals.h"

#include "hostservices/Handles.h"
#include "hostservices/MessageText.h"

PluginGlobals* ObtainGlobals(ResultCode* result, void* parameterBlock, HandleProcs* handleProcs, int32_t size,
                             intptr_t* data, GlobalsInitializer initialize)
{
    FormatRecord* format = static_cast<FormatRecord*>(parameterBlock);
    if (*data != 0) {
        PluginGlobals* globals =
            static_cast<PluginGlobals*>(HdlLock(handleProcs, reinterpret_cast<Handle>(*data), true));
        if (globals != nullptr) {
            // Both pointers belong to the current call, so a kept record gets them afresh each
            // time.
            globals->resultPtr = result;
            *result = noErr;
            globals->format = format;
        }
        return globals;
    }

    Handle handle = HdlNew(handleProcs, size);
    if (handle == nullptr) return nullptr;
    PluginGlobals* globals = static_cast<PluginGlobals*>(HdlLock(handleProcs, handle, true));
    if (globals == nullptr) {
        HdlDispose(handleProcs, handle);
        return nullptr;
    }
    globals->resultPtr = result;
    *result = noErr;
    globals->format = format;
    // The slot is filled only after this: a failed allocation or lock leaves it 0, and the next
    // call starts over.
    initialize(globals);
    *data = reinterpret_cast<intptr_t>(handle);
    return globals;
}

void InitNewGlobals(PluginGlobals* globals)
{
    globals->initialized = 1;
    globals->bufferId = 0;
    globals->rowData = nullptr;
    globals->bufferRowBytes = 0;
    globals->fooOption = 0;
    globals->barOption = 1;
    ClearText(&globals->reservedText);
}
