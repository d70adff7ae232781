// The scripting parameter recorded after each save: "barF", the value of barOption.
#include "hostservices/Handles.h"
#include "hostservices/SuiteChecks.h"
#include "pngwrite/PngWrite.h"

static const DescriptorKeyID kBarKey = LUMARINE_FOURCC('b', 'a', 'r', 'F');

void HandleWriteFinish(PluginGlobals* globals)
{
    RecordSaveParams(globals);
}

ResultCode RecordSaveParams(PluginGlobals* globals)
{
    PIDescriptorParameters* parameters = globals->format->descriptorParameters;
    if (!DescriptorSuiteUsable(parameters, nullptr)) return noErr;
    PIWriteDescriptor token = parameters->writeDescriptorProcs->openWriteDescriptorProc();
    if (token == nullptr) return noErr;
    parameters->writeDescriptorProcs->putBooleanProc(token, kBarKey, globals->barOption);
    return CloseWriteDescriptor(parameters, globals->format->handleProcs, &token);
}

ResultCode CloseWriteDescriptor(PIDescriptorParameters* parameters, HandleProcs* handleProcs,
                                PIWriteDescriptor* token)
{
    // The descriptor passed in is the host's. Without a usable handle suite the module could only
    // dispose of its own fallback handles, which this is not: it is let go of by replacing it.
    if (parameters->descriptor != nullptr && HandleSuiteUsable(handleProcs))
        HdlDispose(handleProcs, parameters->descriptor);
    PIDescriptorHandle descriptor = nullptr;
    parameters->writeDescriptorProcs->closeWriteDescriptorProc(*token, &descriptor);
    parameters->descriptor = descriptor;
    parameters->recordInfo = plugInDialogOptional;
    *token = nullptr;
    return noErr;
}
