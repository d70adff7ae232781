// The write pass of a save: the whole PNG file in one call, one row at a time.
#include <setjmp.h>

#include "hostservices/Buffers.h"
#include "hostservices/DataFork.h"
#include "hostservices/SuiteChecks.h"
#include "pnglibrary/PngPass.h"
#include "pngwrite/PngWrite.h"

// The block that the host fills for each row.
static void DescribeRowBlock(PluginGlobals* globals, const PngWriteLayout* layout)
{
    FormatRecord* format = globals->format;
    format->theRect.left = 0;
    format->theRect.right = format->imageSize.h;
    format->data = globals->rowData;
    format->loPlane = 0;
    format->hiPlane = layout->hiPlane;
    format->colBytes = layout->colBytes;
    format->rowBytes = globals->bufferRowBytes;
    format->planeBytes = layout->planeBytes;
}

static void WriteRows(PluginGlobals* globals, PngPass* pass, const PngWriteLayout* layout)
{
    png_structp png = pass->png;
    FormatRecord* format = globals->format;
    png_set_IHDR(png, pass->info, static_cast<png_uint_32>(format->imageSize.h),
                 static_cast<png_uint_32>(format->imageSize.v), layout->bitDepth, layout->colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, DataForkIoPointer(format->dataFork), PngWriteCallback, PngFlushCallback);
    png_write_info(png, pass->info);

    int32_t done = 0;
    const int32_t total = format->imageSize.v;
    png_bytep rows[1] = {static_cast<png_bytep>(globals->rowData)};
    for (int16_t r = 0; *globals->resultPtr == noErr && r < format->imageSize.v; ++r) {
        format->theRect.top = r;
        format->theRect.bottom = static_cast<int16_t>(r + 1);
        *globals->resultPtr = format->advanceState();
        // The row of a failed advanceState still goes to libpng and to the progress: the stream
        // then holds every row that the host was asked for, so that a stop at the last row leaves
        // a whole image for png_write_end to close, and the progress counts each request. The
        // code in the result word, not the file, tells the host that the save stopped.
        if (layout->bitDepth == 16) HostToPng16(globals);
        png_write_rows(png, rows, 1);
        ++done;
        if (format->progressProc != nullptr) format->progressProc(done, total);
    }
    png_write_end(png, pass->info);
}

void HandleWriteStart(PluginGlobals* globals)
{
    if (!StoreCancelIfFalse(globals->resultPtr, CheckHostSuites(globals))) return;
    PngWriteLayout layout;
    if (!ChooseWriteLayout(globals->format, &layout)) {
        StoreIfError(globals->resultPtr, formatBadParameters);
        return;
    }

    AllocateRowBuffer(globals);
    // No row may be handed to the library from a buffer that locked to no address.
    if (*globals->resultPtr == noErr && globals->rowData == nullptr) StoreIfError(globals->resultPtr, memFullErr);
    DescribeRowBlock(globals, &layout);

    // Every libpng error comes back here: a failed or short write, no image data at the end of a
    // stopped loop, memory exhausted. The loop runs in WriteRows' frame and the row buffer's
    // state lives in globals, so the jump finds this frame as it left it.
    PngPass pass;
    if (!OpenPngPass(&pass, kPngWritePass))
        StoreIfError(globals->resultPtr, memFullErr);
    else if (setjmp(png_jmpbuf(pass.png)) == 0)
        WriteRows(globals, &pass, &layout);
    else
        FailPngPass(&pass, globals);
    EndPngPass(&pass, globals);
}
