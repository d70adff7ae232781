// The row pass of an open: decodes the image row by row into the one row buffer and hands each
// row to the host.
#include <setjmp.h>
#include <string.h>

#include "hostservices/Buffers.h"
#include "pnglibrary/PngLibrary.h"
#include "pngread/PngRead.h"

// The host may have changed imageSize, depth or planes since the header pass, or prepared them
// for another file: the row buffer is sized from them, so the file must agree before a row is
// decoded into it.
static bool FileMatchesRowBuffer(png_structp png, png_infop info, const FormatRecord* format)
{
    const HostImageDescription description = DescribePngImage(png, info);
    const int16_t depthAfterLayout = static_cast<int16_t>(png_get_bit_depth(png, info));
    // Palette rows arrive one index a byte and are expanded in place to the planes described.
    const int16_t channels = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE
                                 ? description.planes
                                 : static_cast<int16_t>(png_get_channels(png, info));
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return false;
    if (png_get_image_width(png, info) > kMaxImageDimension) return false;
    if (static_cast<int32_t>(png_get_image_width(png, info)) != format->imageSize.h) return false;
    if (depthAfterLayout != format->depth || description.depth != format->depth) return false;
    if (channels != format->planes || description.planes != format->planes) return false;
    return true;
}

static void ReadRows(PluginGlobals* globals, PngPass* pass)
{
    png_structp png = pass->png;
    FormatRecord* format = globals->format;
    png_read_info(png, pass->info);
    RequestHostRowLayout(png, pass->info);
    if (!FileMatchesRowBuffer(png, pass->info, format))
        png_error(png, "The file does not match the image prepared for it");

    AllocateRowBuffer(globals);
    // A buffer that locks to no address must not be decoded into.
    if (*globals->resultPtr == noErr && globals->rowData == nullptr) StoreIfError(globals->resultPtr, memFullErr);
    // libpng keeps the bits after the last pixel of a 1-, 2- or 4-bit row as it finds them in the
    // buffer, and the host's buffer comes uncleared: without this the host would get whatever the
    // buffer held in those bits, where the file has zeros.
    if (*globals->resultPtr == noErr) memset(globals->rowData, 0, static_cast<size_t>(globals->bufferRowBytes));

    if (format->depth == 16) format->maxValue = 0x8000;
    format->loPlane = 0;
    format->hiPlane = static_cast<int16_t>(format->planes - 1);
    format->planeBytes = format->depth == 16 ? 2 : 1;
    format->colBytes = static_cast<int16_t>(format->planes * format->planeBytes);
    format->rowBytes = globals->bufferRowBytes;
    format->data = globals->rowData;
    format->theRect.left = 0;
    format->theRect.right = format->imageSize.h;

    int32_t done = 0;
    const int32_t total = format->imageSize.v;
    const bool palette = png_get_color_type(png, pass->info) == PNG_COLOR_TYPE_PALETTE;
    png_bytep rows[1] = {static_cast<png_bytep>(globals->rowData)};
    for (int16_t r = 0; *globals->resultPtr == noErr && r < format->imageSize.v; ++r) {
        format->theRect.top = r;
        format->theRect.bottom = static_cast<int16_t>(r + 1);
        // Compressed data after the end of a stream that gave every row and whose check value
        // matched costs the user nothing: from the last row on, it is let pass.
        if (r + 1 == total) ToleratePngDamage(png, &pass->stream, kTolerateDataAfterTheEnd);
        png_read_rows(png, rows, nullptr, 1);
        if (palette) ExpandPaletteRow(png, pass->info, rows[0], format->imageSize.h, format->planes);
        if (format->depth == 16) PngToHost16(globals);
        *globals->resultPtr = format->advanceState();
        ++done;
        if (format->progressProc != nullptr) format->progressProc(done, total);
    }

    // Until the first row libpng has not started on the image data, and its end read would then
    // fail on that data, hiding the code that kept every row from being read. After a stop before
    // the last row, the rows not read are no damage, but libpng reads them as compressed data
    // beyond the image ("Too much image data"), a benign error: every one is let pass.
    if (done < total) ToleratePngDamage(png, &pass->stream, kTolerateAll);
    if (done > 0) png_read_end(png, pass->info);
}

void HandleReadContinue(PluginGlobals* globals)
{
    PngPass pass;
    if (!BeginReadPass(globals, &pass, kPngRowPass)) return;
    // Every libpng error comes back here. What changes after the recovery point lives in ReadRows'
    // frame, which the jump leaves, and in globals (the row buffer), which EndPngPass takes back.
    if (setjmp(png_jmpbuf(pass.png)) == 0)
        ReadRows(globals, &pass);
    else
        FailPngPass(&pass, globals);
    EndPngPass(&pass, globals);
}
