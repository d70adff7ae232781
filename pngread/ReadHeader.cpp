// The header pass of an open: tells the host the image's size, mode, depth and channel count.
#include <setjmp.h>

#include "hostservices/Buffers.h"
#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "module/Handlers.h"
#include "module/PngLibrary.h"
#include "pngread/PngRead.h"

void HandleReadStart(PluginGlobals* globals)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return;
    FormatRecord* format = globals->format;
    if (!StoreIfError(globals->resultPtr, SeekDataFork(format->dataFork, 0, 0))) return;

    png_structp png = CreatePngReadContext();
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(png != nullptr ? &png : nullptr, nullptr, nullptr);
        StoreIfError(globals->resultPtr, memFullErr);
        return;
    }

    // libpng reports every error by a jump back here. png and info are not changed after this
    // point, so they need not be volatile.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        format->data = nullptr;
        FreeRowBuffer(globals);
        *globals->resultPtr = kReadFailed;
        return;
    }

    png_set_read_fn(png, DataForkIoPointer(format->dataFork), PngReadCallback);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Interlaced rows cannot be handed over one at a time, and sizes beyond 32767 cannot be told
    // to the host: both are refused before any field is written.
    if (interlace != PNG_INTERLACE_NONE || width > kMaxImageDimension || height > kMaxImageDimension) {
        png_destroy_read_struct(&png, &info, nullptr);
        *globals->resultPtr = kReadFailed;
        return;
    }

    const HostImageDescription description = DescribePngImage(png, info);
    format->imageSize.h = static_cast<int16_t>(width);
    format->imageSize.v = static_cast<int16_t>(height);
    format->depth = description.depth;
    format->imageMode = description.imageMode;
    format->planes = description.planes;

    png_destroy_read_struct(&png, &info, nullptr);
}
