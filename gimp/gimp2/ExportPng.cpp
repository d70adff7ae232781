#include "gimp/gimp2/ExportPng.h"

#include <libgimp/gimpui.h>

#include <cstdio>

#include "gimp/Images.h"
#include "gimp/Procedures.h"

namespace lumarine::gimp {

ExportChoices SavedPngChoices()
{
    ExportChoices choices;
    GimpParasite* saved = gimp_get_parasite("png-save-defaults");
    if (saved == nullptr) return choices;
    // Its text holds interlace, bKGD, gAMA, oFFs, pHYs, tIME, comment and save-transparent as 0
    // or 1, the compression level, then Exif, XMP, IPTC, thumbnail and profile; the module's file
    // follows those it can.
    const std::string text(static_cast<const char*>(gimp_parasite_data(saved)),
                           static_cast<size_t>(gimp_parasite_data_size(saved)));
    gimp_parasite_free(saved);
    int interlace = 0, background = 0, gamma = 0, offset = 0, resolution = 0, time = 0, comment = 0, transparent = 0;
    int level = 9, exif = 0, xmp = 0, iptc = 0, thumbnail = 0, profile = 1;
    const int fields = std::sscanf(text.c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d", &interlace, &background,
                                   &gamma, &offset, &resolution, &time, &comment, &transparent, &level, &exif, &xmp,
                                   &iptc, &thumbnail, &profile);
    if (fields < 8) return choices;
    if (fields == 14) choices.profile = profile != 0;
    choices.background = background != 0;
    choices.resolution = resolution != 0;
    choices.time = time != 0;
    choices.comment = comment != 0;
    choices.saveTransparent = transparent != 0;
    return choices;
}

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
