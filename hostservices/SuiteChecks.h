// Tests that the host offers the suites the module needs, with the warnings shown when it does not.
#ifndef LUMARINE_HOSTSERVICES_SUITECHECKS_H
#define LUMARINE_HOSTSERVICES_SUITECHECKS_H

#include "pluginstate/PluginGlobals.h"

bool AdvanceStateUsable(AdvanceStateProc advanceState);
bool WarnAdvanceState(AdvanceStateProc advanceState, ModuleInstance instance);
bool WarnBufferSuite(const BufferProcs* procs, ModuleInstance instance);
bool CheckHostSuites(const PluginGlobals* globals);
bool DescriptorSuiteUsable(const PIDescriptorParameters* parameters, Boolean8* tooNew);

#endif
