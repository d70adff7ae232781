// The handlers that only adjust the host's memory offer, and those with nothing to do: each save
// phase works whole in its Start selector, and an open reads all rows in its one ReadContinue.
#include "module/Handlers.h"

void HandleReadPrepare(PluginGlobals* globals)
{
    globals->format->maxData = 0;
}

void HandleOptionsPrepare(PluginGlobals* globals)
{
    globals->format->maxData = 0;
}

void HandleEstimatePrepare(PluginGlobals* globals)
{
    globals->format->maxData = 0;
}

void HandleWritePrepare(PluginGlobals* globals)
{
    globals->format->maxData = globals->format->maxData / 2;
}

void HandleReadFinish(PluginGlobals*) {}
void HandleOptionsContinue(PluginGlobals*) {}
void HandleOptionsFinish(PluginGlobals*) {}
void HandleEstimateContinue(PluginGlobals*) {}
void HandleEstimateFinish(PluginGlobals*) {}
void HandleWriteContinue(PluginGlobals*) {}
