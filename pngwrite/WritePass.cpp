// The write pass of a save: the whole PNG file in one call, one row at a time.
#include <setjmp.h>

#include "hostservices/Buffers.h"
#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "module/Handlers.h"
#include "module/PngLibrary.h"
#include "pngwrite/PngWrite.h"

void HandleWriteStart(PluginGlobals* globals)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return;
    FormatRecord* format = globals->format;
    int32_t done = 0;
    const int32_t total = format->imageSize.v;

    PngWriteLayout layout;
    if (!ChooseWriteLayout(format, &layout)) {
        StoreIfError(globals->resultPtr, formatBadParameters);
        return;
    }

    AllocateRowBuffer(globals);
    // No row may be handed to the library from a buffer that locked to no address.
    if (*globals->resultPtr == noErr && globals->rowData == nullptr) StoreIfError(globals->resultPtr, memFullErr);

    format->theRect.left = 0;
    format->theRect.right = format->imageSize.h;
    format->data = globals->rowData;
    format->loPlane = 0;
    format->hiPlane = layout.hiPlane;
    format->colBytes = layout.colBytes;
    format->rowBytes = globals->bufferRowBytes;
    format->planeBytes = layout.planeBytes;

    png_structp png = CreatePngWriteContext();
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(png != nullptr ? &png : nullptr, nullptr);
        format->data = nullptr;
        FreeRowBuffer(globals);
        StoreIfError(globals->resultPtr, memFullErr);
        return;
    }

    // Every libpng error comes back here: a failed or short write, no image data at the end of a
    // stopped loop, memory exhausted. The first code stored stays; a save that failed without
    // one is reported as a failed write. Nothing that changes after this point is read here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        format->data = nullptr;
        FreeRowBuffer(globals);
        StoreIfError(globals->resultPtr, writErr);
        return;
    }

    png_set_IHDR(png, info, static_cast<png_uint_32>(format->imageSize.h),
                 static_cast<png_uint_32>(format->imageSize.v), layout.bitDepth, layout.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, DataForkIoPointer(format->dataFork), PngWriteCallback, PngFlushCallback);
    png_write_info(png, info);

    png_bytep rows[1] = {static_cast<png_bytep>(globals->rowData)};
    for (int16_t r = 0; *globals->resultPtr == noErr && r < format->imageSize.v; ++r) {
        format->theRect.top = r;
        format->theRect.bottom = static_cast<int16_t>(r + 1);
        *globals->resultPtr = format->advanceState();
        if (layout.bitDepth == 16) HostToPng16(globals);
        png_write_rows(png, rows, 1);
        ++done;
        if (format->progressProc != nullptr) format->progressProc(done, total);
    }

    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    format->data = nullptr;
    FreeRowBuffer(globals);
}
