// Reads, writes and rewinds of the file that the host opened for the module, and the callbacks
// through which libpng uses that file.
#ifndef LUMARINE_HOSTSERVICES_DATAFORK_H
#define LUMARINE_HOSTSERVICES_DATAFORK_H

#include <png.h>

#include "pluginstate/PluginGlobals.h"

ResultCode ReadDataFork(FileRef file, int32_t* count, void* buffer);
ResultCode WriteDataFork(FileRef file, int32_t* count, const void* buffer);
ResultCode SeekDataFork(FileRef file, int16_t origin, int32_t offset);
void ReadExact(PluginGlobals* globals, int32_t count, void* buffer);

// The I/O pointer of a libpng context that uses these callbacks is the host's FileRef itself.
void* DataForkIoPointer(FileRef file);
void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length);
void PngWriteCallback(png_structp png, png_bytep buffer, png_size_t length);
void PngFlushCallback(png_structp png);

#endif
