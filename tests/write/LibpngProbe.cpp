/*
 * Counts libpng's write contexts and info records by taking the place of three of its functions at
 * link time. Each __wrap_ function receives the call meant for the plain name, updates the one
 * shared probe and passes the call on through the __real_ name. An armed failure answers null
 * instead and disarms itself, so the call after it succeeds again if libpng does.
 */
#include "tests/write/LibpngProbe.h"

#include <png.h>

namespace lumarine::test {

LibpngProbe& Probe()
{
    static LibpngProbe probe;
    return probe;
}

void ResetProbe()
{
    Probe() = LibpngProbe{};
}

}  // namespace lumarine::test

using lumarine::test::Probe;

extern "C" {
png_structp __real_png_create_write_struct(png_const_charp version, png_voidp errorPtr, png_error_ptr errorFn,
                                           png_error_ptr warnFn);
png_infop __real_png_create_info_struct(png_const_structrp png);
void __real_png_destroy_write_struct(png_structpp png, png_infopp info);

png_structp __wrap_png_create_write_struct(png_const_charp version, png_voidp errorPtr, png_error_ptr errorFn,
                                           png_error_ptr warnFn)
{
    if (Probe().failNextWriteStruct) {
        Probe().failNextWriteStruct = false;
        return nullptr;
    }
    png_structp png = __real_png_create_write_struct(version, errorPtr, errorFn, warnFn);
    // Only a context that was really made counts, so that made and released can be compared.
    if (png != nullptr) Probe().writeStructsMade++;
    return png;
}

png_infop __wrap_png_create_info_struct(png_const_structrp png)
{
    if (Probe().failNextInfoStruct) {
        Probe().failNextInfoStruct = false;
        return nullptr;
    }
    png_infop info = __real_png_create_info_struct(png);
    if (info != nullptr) Probe().infoStructsMade++;
    return info;
}

void __wrap_png_destroy_write_struct(png_structpp png, png_infopp info)
{
    // Counted before the real call, because libpng sets the caller's pointer to null when it
    // destroys the context.
    if (png != nullptr && *png != nullptr) Probe().writeStructsReleased++;
    __real_png_destroy_write_struct(png, info);
}
}
