// The header pass of an open: tells the host the image's size, mode, depth and channel count.
#include <setjmp.h>

#include "pnglibrary/PngLibrary.h"
#include "pngread/PngRead.h"

// Fills the header fields, or refuses the file before any field is written.
static void TellHeader(PluginGlobals* globals, PngPass* pass)
{
    // Every chunk before the image data.
    png_read_info(pass->png, pass->info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(pass->png, pass->info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Interlaced rows cannot be handed over one at a time, and sizes beyond 32767 cannot be told
    // to the host: both are refused before any field is written.
    if (interlace != PNG_INTERLACE_NONE || width > kMaxImageDimension || height > kMaxImageDimension) {
        *globals->resultPtr = kReadFailed;
        return;
    }

    const HostImageDescription description = DescribePngImage(pass->png, pass->info);
    FormatRecord* format = globals->format;
    format->imageSize.h = static_cast<int16_t>(width);
    format->imageSize.v = static_cast<int16_t>(height);
    format->depth = description.depth;
    format->imageMode = description.imageMode;
    format->planes = description.planes;
}

void HandleReadStart(PluginGlobals* globals)
{
    PngPass pass;
    if (!BeginReadPass(globals, &pass, kPngHeaderPass)) return;
    // libpng reports every error by a jump back here; the work runs in TellHeader's frame. A
    // refused file, like a described one, leaves data as the host set it.
    if (setjmp(png_jmpbuf(pass.png)) == 0)
        TellHeader(globals, &pass);
    else
        FailPngPass(&pass, globals);
    EndPngPass(&pass, globals);
}
