#include "gimp/ExportPng.h"

#include <libgimp/gimpui.h>

#include <memory>

#include "hosting/OutputFile.h"
#include "gimp/GeglStores.h"
#include "gimp/ModuleSession.h"
#include "protocol/HostInterface.h"

namespace lumarine::gimp {

namespace {
// The shape of the document the module is given for the drawable: 8 bits for GIMP's 8-bit
// precisions, 16 bits for every other (the module writes no deeper PNG); the samples are always
// the perceptual (gamma) ones, which GEGL makes from linear data on reading.
host::ImageInfo ShapeForDrawable(gint32 image, gint32 drawable, std::string* note)
{
    const bool gray = gimp_image_base_type(image) == GIMP_GRAY;
    const bool alpha = gimp_drawable_has_alpha(drawable);
    const GimpPrecision precision = gimp_image_get_precision(image);
    const bool eight = precision == GIMP_PRECISION_U8_GAMMA || precision == GIMP_PRECISION_U8_LINEAR;
    const bool sixteen = precision == GIMP_PRECISION_U16_GAMMA || precision == GIMP_PRECISION_U16_LINEAR;
    const bool linear = precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
                        precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
                        precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
    note->clear();
    if (!eight && !sixteen) *note = "the module writes PNG at 8 or 16 bits a sample: the image is exported at 16 bits";
    if (linear) *note += std::string(note->empty() ? "the image's" : "; its") + " linear samples are exported as perceptual (gamma) values";
    if (!note->empty()) *note = "Lumarine: " + *note + ".";
    const int16_t depth = eight ? 8 : 16;
    const int16_t mode = gray ? (depth == 16 ? plugInModeGray16 : plugInModeGrayScale)
                              : (depth == 16 ? plugInModeRGB48 : plugInModeRGBColor);
    const int16_t planes = static_cast<int16_t>((gray ? 1 : 3) + (alpha ? 1 : 0));
    return host::ShapeOf(mode, depth, planes, gimp_drawable_width(drawable), gimp_drawable_height(drawable));
}

ExportOutcome Write(gint32 image, gint32 drawable, const std::string& filename, const std::string& name,
                    std::string* error)
{
    auto fail = [&](const std::string& why) {
        *error = "Could not export '" + name + "' through Lumarine: " + why;
        return ExportOutcome::failed;
    };
    if (gimp_image_base_type(image) == GIMP_INDEXED) return fail("the module does not write indexed images");

    hosting::ModuleFile module;
    std::string why;
    if (!LoadModule(&module, &why)) return fail(why);
    std::string note;
    const host::ImageInfo info = ShapeForDrawable(image, drawable, &note);
    if (!module.acceptsSave(info, &why)) return fail(why);
    if (!note.empty()) gimp_message(note.c_str());

    auto source = std::make_shared<DrawableSourceStore>(drawable, info);
    if (!source->ready()) return fail(source->error());
    hosting::OutputFile out;
    if (!out.create(filename, &why)) return fail(why);

    gchar* progress = g_strdup_printf("Exporting '%s' through Lumarine", name.c_str());
    gimp_progress_init(progress);
    g_free(progress);
    if (!hosting::SaveStoreToOutput(module, source, out, GimpCallbacks(), &why))
        return fail(why + "; the file was not written");
    if (!out.commit(&why)) return fail(why);
    gimp_progress_update(1.0);
    return ExportOutcome::exported;
}
}  // namespace

ExportOutcome ExportPng(gint32 image, gint32 drawable, const std::string& filename, GimpRunMode runMode,
                        std::string* error)
{
    gchar* shown = g_filename_display_name(filename.c_str());
    const std::string name = shown;
    g_free(shown);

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
    const ExportOutcome outcome = Write(image, drawable, filename, name, error);
    if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    return outcome;
}

}  // namespace lumarine::gimp
