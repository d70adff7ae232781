// The module's persistent state record, the result word rules and the entry point's helpers.
#ifndef LUMARINE_MODULE_PLUGINGLOBALS_H
#define LUMARINE_MODULE_PLUGINGLOBALS_H

#include "hostservices/MessageText.h"
#include "module/protocol/HostInterface.h"

struct PluginGlobals {
    ResultCode* resultPtr;
    FormatRecord* format;
    uint8_t initialized;
    BufferID bufferId;
    void* rowData;
    int32_t bufferRowBytes;
    Boolean8 fooOption;
    Boolean8 barOption;
    PString reservedText;
};

typedef void (*SelectorHandler)(PluginGlobals* globals);
typedef void (*GlobalsInitializer)(PluginGlobals* globals);

PluginGlobals* ObtainGlobals(ResultCode* result, void* parameterBlock, HandleProcs* handleProcs, int32_t size,
                             intptr_t* data, GlobalsInitializer initialize);
void InitNewGlobals(PluginGlobals* globals);

// The first failure code of a call stays: these store a code only while the word holds noErr.
bool StoreIfError(ResultCode* word, ResultCode code);
bool StoreCancelIfFalse(ResultCode* word, bool condition);

#endif
