// The options and estimate phases of a save. The module asks the user nothing, so every save is
// written with the same settings.
#include "hostservices/SuiteChecks.h"
#include "pngwrite/PngWrite.h"

void HandleOptionsStart(PluginGlobals* globals)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return;
    globals->format->data = nullptr;
}

void HandleEstimateStart(PluginGlobals* globals)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return;
    const int32_t estimate = EstimateFileSize(globals->format);
    globals->format->minDataBytes = estimate;
    globals->format->maxDataBytes = estimate;
    globals->format->data = nullptr;
}
