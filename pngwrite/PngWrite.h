// The save path: options, size estimate, the write pass and the scripting parameter.
#ifndef LUMARINE_PNGWRITE_PNGWRITE_H
#define LUMARINE_PNGWRITE_PNGWRITE_H

#include "hostservices/Samples16.h"
#include "pluginstate/PluginGlobals.h"

// The handlers of a save.
void HandleOptionsStart(PluginGlobals* globals);
void HandleEstimateStart(PluginGlobals* globals);
void HandleWriteStart(PluginGlobals* globals);
void HandleWriteFinish(PluginGlobals* globals);

// How a document is written: the PNG colour type and bit depth, and the block that the host
// is asked to fill for each row.
struct PngWriteLayout {
    int colorType;
    int bitDepth;
    int16_t hiPlane;
    int16_t colBytes;
    int32_t planeBytes;
};

// Chooses the layout from imageMode, planes and depth. Answers false for a document that does
// not fit the one-row buffer: such a document is not written.
bool ChooseWriteLayout(const FormatRecord* format, PngWriteLayout* layout);

// The size estimate in bytes, kept within the host's signed 32-bit field.
int32_t EstimateFileSize(const FormatRecord* format);

// Converts the row at rowData from the host's 16-bit samples to the PNG range and byte order, in
// place, with the fastest loop that the processor runs.
void HostToPng16(PluginGlobals* globals);
// The same for `samples` samples at `row`, with the given build of the loop (which the processor
// must run).
void HostToPng16Row(void* row, int32_t samples, RowLoop loop);

ResultCode RecordSaveParams(PluginGlobals* globals);
ResultCode CloseWriteDescriptor(PIDescriptorParameters* parameters, HandleProcs* handleProcs,
                                PIWriteDescriptor* token);

#endif
