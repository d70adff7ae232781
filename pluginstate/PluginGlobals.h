// The module's persistent state record, the handlers' type and the result word's rules: what every
// layer of the module above the host interface works with.
#ifndef LUMARINE_MODULE_STATE_PLUGINGLOBALS_H
#define LUMARINE_MODULE_STATE_PLUGINGLOBALS_H

#include "protocol/HostInterface.h"
#include "pluginstate/PString.h"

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

// The first failure code of a call stays: these store a code only while the word holds noErr.
bool StoreIfError(ResultCode* word, ResultCode code);
bool StoreCancelIfFalse(ResultCode* word, bool condition);

#endif
