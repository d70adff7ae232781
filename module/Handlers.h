// The selector handlers. Each takes the module's record and reports only through the result word.
// Those that do the module's work are declared by their folders: pngread/PngRead.h (ReadStart,
// ReadContinue, FilterFile) and pngwrite/PngWrite.h (OptionsStart, EstimateStart, WriteStart,
// WriteFinish).
#ifndef LUMARINE_MODULE_HANDLERS_H
#define LUMARINE_MODULE_HANDLERS_H

#include "pluginstate/PluginGlobals.h"
#include "pngread/PngRead.h"
#include "pngwrite/PngWrite.h"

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

enum : int16_t { kSelectorCount = 18 };
extern const SelectorHandler kSelectorTable[kSelectorCount];

#endif
