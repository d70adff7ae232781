/*
 * Routes each host call to its handler. About is answered at once; other selectors first get the
 * module's locked record, then go through the table, and the record is unlocked afterwards.
 * Handlers report through the result word, which ObtainGlobals has set to noErr.
 */
#include "protocol/EntryPoint.h"

#include "hostservices/Alerts.h"
#include "hostservices/Handles.h"
#include "module/Handlers.h"
#include "module/ObtainGlobals.h"
#include "platform/Platform.h"
#include "resources/StringTable.h"

// The selector number is the index, so the order of the entries matters.
const SelectorHandler kSelectorTable[kSelectorCount] = {
    nullptr,  // About never reaches the table
    HandleReadPrepare,
    HandleReadStart,
    HandleReadContinue,
    HandleReadFinish,
    HandleOptionsPrepare,
    HandleOptionsStart,
    HandleOptionsContinue,
    HandleOptionsFinish,
    HandleEstimatePrepare,
    HandleEstimateStart,
    HandleEstimateContinue,
    HandleEstimateFinish,
    HandleWritePrepare,
    HandleWriteStart,
    HandleWriteContinue,
    HandleWriteFinish,
    HandleFilterFile,
};

void HandleAbout(AboutRecord* about)
{
    ShowAboutBox(about, moduleInstance, kAboutTextNumber);
}

extern "C" void HOSTCALL PluginMain(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result)
{
    // About passes an AboutRecord in the same parameter, so it must leave before the cast to
    // FormatRecord.
    if (selector == formatSelectorAbout) {
        HandleAbout(static_cast<AboutRecord*>(parameterBlock));
        return;
    }

    FormatRecord* format = static_cast<FormatRecord*>(parameterBlock);
    PluginGlobals* globals = ObtainGlobals(result, parameterBlock, format->handleProcs,
                                           static_cast<int32_t>(sizeof(PluginGlobals)), data, InitNewGlobals);
    if (globals == nullptr) {
        *result = memFullErr;
        return;
    }

    // Selector 17 runs HandleFilterFile, the last entry; 18 or a negative number stores
    // formatBadParameters instead.
    if (selector >= 1 && selector < kSelectorCount)
        kSelectorTable[selector](globals);
    else
        *globals->resultPtr = formatBadParameters;

    if (*data != 0) HdlUnlock(globals->format->handleProcs, reinterpret_cast<Handle>(*data));
}
