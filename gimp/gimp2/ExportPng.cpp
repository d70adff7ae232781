#include "gimp/gimp2/ExportPng.h"

#include <libgimp/gimpui.h>

#include "gimp/Images.h"
#include "gimp/Procedures.h"

namespace lumarine::gimp {

ExportOutcome ExportPng(gint32 image, gint32 drawable, const std::string& filename, GimpRunMode runMode,
                        const ExportChoices& choices, std::string* error)
{
    std::vector<std::string> notSaved = NotSaved(image);
    // What the module takes: one layer of gray or RGB, with or without alpha. GIMP's export
    // machinery merges the layers and converts an indexed image to RGB, on a copy of the image.
    const GimpExportCapabilities can = static_cast<GimpExportCapabilities>(
        GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY | GIMP_EXPORT_CAN_HANDLE_ALPHA);
    GimpExportReturn made = GIMP_EXPORT_IGNORE;
    if (runMode == GIMP_RUN_INTERACTIVE) {
        gimp_ui_init("file-lumarine", FALSE);
        made = gimp_export_image(&image, &drawable, kFormatName, can);
    } else {
        // Without a format name the machinery asks nothing and does what a confirmation would.
        made = gimp_export_image(&image, &drawable, nullptr, can);
    }
    if (made == GIMP_EXPORT_CANCEL) return ExportOutcome::cancelled;
    ExportSource source = ExportSourceOf(gimp_image_base_type(image), gimp_image_get_precision(image),
                                         gimp_drawable_width(drawable), gimp_drawable_height(drawable),
                                         gimp_drawable_has_alpha(drawable));
    source.notSaved = std::move(notSaved);
    source.saveTransparent = choices.saveTransparent;
    if (!source.indexed) source.chunks = ExportChunks(ExportMetadataOf(image, source, choices), std::time(nullptr));
    if (!source.indexed) source.buffer = gimp_drawable_get_buffer(drawable);
    const ExportOutcome outcome = ExportThroughModule(filename, std::move(source), error);
    if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    return outcome;
}

}  // namespace lumarine::gimp
