/*
 * Carries a libpng context and its info record through one handler's work, from opening to
 * release. The kind set at opening selects the context made, the way a failure is stored and the
 * matching destroy call.
 */
#include "pnglibrary/PngPass.h"

#include "hostservices/Buffers.h"
#include "pnglibrary/PngLibrary.h"

static void ReleaseContext(PngPass* pass)
{
    if (pass->png != nullptr) {
        png_infopp info = pass->info != nullptr ? &pass->info : nullptr;
        if (pass->kind == kPngWritePass)
            png_destroy_write_struct(&pass->png, info);
        else
            png_destroy_read_struct(&pass->png, info, nullptr);
    }
    // With the pointers cleared, a second release does nothing, as when EndPngPass follows a
    // failed open.
    pass->png = nullptr;
    pass->info = nullptr;
}

bool OpenPngPass(PngPass* pass, PngPassKind kind)
{
    pass->kind = kind;
    pass->failed = false;
    pass->png = kind == kPngWritePass ? CreatePngWriteContext() : CreatePngReadContext();
    pass->info = pass->png != nullptr ? png_create_info_struct(pass->png) : nullptr;
    if (pass->info != nullptr) return true;
    ReleaseContext(pass);
    return false;
}

void FailPngPass(PngPass* pass, PluginGlobals* globals)
{
    pass->failed = true;
    if (pass->kind == kPngWritePass)
        StoreIfError(globals->resultPtr, writErr);
    else
        *globals->resultPtr = kReadFailed;
}

void EndPngPass(PngPass* pass, PluginGlobals* globals)
{
    ReleaseContext(pass);
    if (pass->kind == kPngHeaderPass && !pass->failed) return;
    // The host's pointer is cleared before the row buffer is freed, so it never points at released
    // memory.
    globals->format->data = nullptr;
    FreeRowBuffer(globals);
}
