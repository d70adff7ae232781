// The selector handlers. Each takes the module's record and reports only through the result word.
#ifndef LUMARINE_MODULE_HANDLERS_H
#define LUMARINE_MODULE_HANDLERS_H

#include "module/PluginGlobals.h"

void HandleAbout(AboutRecord* about);

// module/SmallHandlers.cpp
void HandleReadPrepare(PluginGlobals* globals);
void HandleReadFinish(PluginGlobals* globals);
void HandleOptionsPrepare(PluginGlobals* globals);
void HandleOptionsContinue(PluginGlobals* globals);
void HandleOptionsFinish(PluginGlobals* globals);
void HandleEstimatePrepare(PluginGlobals* globals);
void HandleEstimateContinue(PluginGlobals* globals);
void HandleEstimateFinish(PluginGlobals* globals);
void HandleWritePrepare(PluginGlobals* globals);
void HandleWriteContinue(PluginGlobals* globals);

// pngread/
void HandleReadStart(PluginGlobals* globals);
void HandleReadContinue(PluginGlobals* globals);
void HandleFilterFile(PluginGlobals* globals);

// pngwrite/
void HandleOptionsStart(PluginGlobals* globals);
void HandleEstimateStart(PluginGlobals* globals);
void HandleWriteStart(PluginGlobals* globals);
void HandleWriteFinish(PluginGlobals* globals);

enum : int16_t { kSelectorCount = 18 };
extern const SelectorHandler kSelectorTable[kSelectorCount];

#endif
