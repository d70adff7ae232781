#include "gimp/gimp2/ExportPng.h"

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

// What the user's image holds that a PNG of the module's does not keep, told of the image before
// the export machinery makes its copy.
std::vector<std::string> NotSaved(gint32 image)
{
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    GimpParasite* comment = gimp_image_get_parasite(image, "gimp-comment");
    std::vector<std::string> tags;
    if (GimpMetadata* metadata = gimp_image_get_metadata(image)) {
        // GIMP 2.10 offers its metadata's tags only as its serialised form: <tag name="...">.
        gchar* xml = gimp_metadata_serialize(metadata);
        const std::string text = xml != nullptr ? xml : "";
        g_free(xml);
        g_object_unref(metadata);
        const std::string open = "<tag name=\"";
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
            at += open.size();
            tags.push_back(text.substr(at, text.find('"', at) - at));
        }
    }
    gdouble x = 72, y = 72;
    gimp_image_get_resolution(image, &x, &y);
    std::vector<std::string> lost = NotKept(profile != nullptr, comment != nullptr, tags, x, y);
    if (profile != nullptr) g_object_unref(profile);
    if (comment != nullptr) gimp_parasite_free(comment);
    return lost;
}
}  // namespace

ExportOutcome ExportPng(gint32 image, gint32 drawable, const std::string& filename, GimpRunMode runMode,
                        std::string* error)
{
    std::vector<std::string> notSaved = NotSaved(image);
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
        source.notSaved = std::move(notSaved);
        source.buffer = gimp_drawable_get_buffer(drawable);
        outcome = ExportThroughModule(filename, std::move(source), error);
    }
    if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    return outcome;
}

}  // namespace lumarine::gimp
