#include "gimp/ExportPng.h"

#include <libgimp/gimpui.h>

namespace lumarine::gimp {

namespace {
ExportSource SourceOf(gint32 image, gint32 drawable)
{
    const GimpPrecision precision = gimp_image_get_precision(image);
    ExportSource source;
    source.width = gimp_drawable_width(drawable);
    source.height = gimp_drawable_height(drawable);
    source.gray = gimp_image_base_type(image) == GIMP_GRAY;
    source.alpha = gimp_drawable_has_alpha(drawable);
    source.eightBit = precision == GIMP_PRECISION_U8_GAMMA || precision == GIMP_PRECISION_U8_LINEAR;
    source.sixteenBit = precision == GIMP_PRECISION_U16_GAMMA || precision == GIMP_PRECISION_U16_LINEAR;
    source.linear = precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
                    precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
                    precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
    return source;
}
}  // namespace

ExportOutcome ExportPng(gint32 image, gint32 drawable, const std::string& filename, GimpRunMode runMode,
                        std::string* error)
{
    // What the module takes: one layer of gray or RGB, with or without alpha. GIMP's export
    // machinery merges the layers and converts an indexed image to RGB, on a copy of the image.
    const GimpExportCapabilities can = static_cast<GimpExportCapabilities>(
        GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY | GIMP_EXPORT_CAN_HANDLE_ALPHA);
    GimpExportReturn made = GIMP_EXPORT_IGNORE;
    if (runMode == GIMP_RUN_INTERACTIVE) {
        gimp_ui_init("file-lumarine", FALSE);
        made = gimp_export_image(&image, &drawable, "Lumarine PNG", can);
    } else {
        // Without a format name the machinery asks nothing and does what a confirmation would.
        made = gimp_export_image(&image, &drawable, nullptr, can);
    }
    if (made == GIMP_EXPORT_CANCEL) return ExportOutcome::cancelled;
    ExportOutcome outcome = ExportOutcome::failed;
    if (gimp_image_base_type(image) == GIMP_INDEXED) {
        *error = "Could not export '" + DisplayName(filename) + "' through Lumarine: the module does not write indexed images";
    } else {
        ExportSource source = SourceOf(image, drawable);
        source.buffer = gimp_drawable_get_buffer(drawable);
        outcome = ExportThroughModule(filename, std::move(source), error);
    }
    if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    return outcome;
}

}  // namespace lumarine::gimp
