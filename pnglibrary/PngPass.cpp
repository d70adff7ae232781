#include "pnglibrary/PngPass.h"

#include "hostservices/Buffers.h"
#include "pnglibrary/PngLibrary.h"

bool OpenPngPass(PngPass* pass, PngPassKind kind)
{
    pass->kind = kind;
    pass->fileColorType = -1;
    pass->png = kind == kPngReadPass ? CreatePngReadContext() : CreatePngWriteContext();
    pass->info = pass->png != nullptr ? png_create_info_struct(pass->png) : nullptr;
    if (pass->info != nullptr) return true;
    ReleasePngPass(pass);
    return false;
}

void ReleasePngPass(PngPass* pass)
{
    if (pass->png != nullptr) {
        png_infopp info = pass->info != nullptr ? &pass->info : nullptr;
        if (pass->kind == kPngReadPass)
            png_destroy_read_struct(&pass->png, info, nullptr);
        else
            png_destroy_write_struct(&pass->png, info);
    }
    pass->png = nullptr;
    pass->info = nullptr;
}

void EndPngPass(PngPass* pass, PluginGlobals* globals)
{
    ReleasePngPass(pass);
    globals->format->data = nullptr;
    FreeRowBuffer(globals);
}
