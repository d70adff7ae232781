#include "gimp/gimp2/OpenPng.h"

#include <libgimp/gimpui.h>

#include <cstring>

#include "gimp/Transfer.h"

namespace lumarine::gimp {

namespace {
void AttachText(gint32 image, const char* name, int flags, const std::string& text, bool withNul)
{
    GimpParasite* parasite =
        gimp_parasite_new(name, flags, static_cast<guint32>(text.size() + (withNul ? 1 : 0)), text.c_str());
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
}

// What GIMP's own PNG loader attaches to the image besides the profile: the file's chunks, then
// the Exif and XMP data that GIMP reads of the file itself, as its loader has it read them (a
// comment of theirs takes the place of the PNG's; the resolution and colour space that the
// chunks gave stay).
void AttachMetadata(gint32 image, const std::string& filename, const hosting::PngMetadata& metadata, bool profiled,
                    bool interactive)
{
    gdouble x = 0, y = 0;
    gimp_image_get_resolution(image, &x, &y);
    const OpenedMetadata opened = MetadataForGimp(metadata, x, y);
    if (!opened.comment.empty()) AttachText(image, "gimp-comment", GIMP_PARASITE_PERSISTENT, opened.comment, true);
    if (opened.resolution) {
        gimp_image_set_resolution(image, opened.xResolution, opened.yResolution);
        if (opened.millimetres) gimp_image_set_unit(image, GIMP_UNIT_MM);
    }
    // GIMP 2.10 keeps the file gamma for its own PNG export to write again.
    if (!opened.gamma.empty()) AttachText(image, "gamma", GIMP_PARASITE_PERSISTENT, opened.gamma, true);
    if (profiled && !opened.profileName.empty())
        AttachText(image, "icc-profile-name", GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE, opened.profileName,
                   false);
    GFile* file = g_file_new_for_path(filename.c_str());
    if (GimpMetadata* tags = gimp_image_metadata_load_prepare(image, "image/png", file, nullptr)) {
        int flags = GIMP_METADATA_LOAD_ALL;
        if (opened.resolution) flags &= ~GIMP_METADATA_LOAD_RESOLUTION;
        if (profiled) flags &= ~GIMP_METADATA_LOAD_COLORSPACE;
        gimp_image_metadata_load_finish(image, "image/png", tags, static_cast<GimpMetadataLoadFlags>(flags),
                                        interactive ? TRUE : FALSE);
        g_object_unref(tags);
    }
    g_object_unref(file);
}
}  // namespace

gint32 OpenPng(const std::string& filename, bool interactive, std::string* error)
{
    gint32 image = -1;
    bool profiled = false;
    const MakeLayer makeLayer = [&image, &filename, &profiled](LayerShape* shape, const hosting::PngMetadata& metadata,
                                                    std::string* why) -> GeglBuffer* {
        GimpColorProfile* profile = nullptr;
        if (!metadata.iccProfile.empty()) {
            GError* refusal = nullptr;
            profile = gimp_color_profile_new_from_icc_profile(metadata.iccProfile.data(), metadata.iccProfile.size(),
                                                              &refusal);
            if (profile == nullptr) {
                g_printerr("file-lumarine: %s: its colour profile was not kept: %s\n", DisplayName(filename).c_str(),
                           refusal != nullptr ? refusal->message : "GIMP refused it");
                g_clear_error(&refusal);
            }
        }
        // A linear profile makes the image linear, as GIMP's loader has it; the samples stay.
        shape->linear = profile != nullptr && gimp_color_profile_is_linear(profile);
        const GimpPrecision precision = shape->deep ? (shape->linear ? GIMP_PRECISION_U16_LINEAR : GIMP_PRECISION_U16_GAMMA)
                                                    : (shape->linear ? GIMP_PRECISION_U8_LINEAR : GIMP_PRECISION_U8_GAMMA);
        image = gimp_image_new_with_precision(shape->width, shape->height, shape->gray ? GIMP_GRAY : GIMP_RGB, precision);
        if (image >= 0 && profile != nullptr) {
            profiled = gimp_image_set_color_profile(image, profile);
            if (!profiled)
                g_printerr("file-lumarine: %s: GIMP did not take its colour profile\n", DisplayName(filename).c_str());
        }
        if (profile != nullptr) g_object_unref(profile);
        if (image < 0) return nullptr;
        const GimpImageType type = shape->gray ? (shape->alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE)
                                               : (shape->alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
        const gint32 layer =
            gimp_layer_new(image, "Background", shape->width, shape->height, type, 100.0, GIMP_LAYER_MODE_NORMAL);
        if (layer < 0 || !gimp_image_insert_layer(image, layer, 0, 0)) {
            *why = "GIMP could not make the image's layer";
            return nullptr;
        }
        return gimp_drawable_get_buffer(layer);
    };
    hosting::PngMetadata metadata;
    if (!OpenThroughModule(filename, makeLayer, &metadata, error)) {
        // Rows delivered before the damage was found stay in no image.
        if (image >= 0) gimp_image_delete(image);
        return -1;
    }
    TellSkippedChunks(filename, metadata);
    AttachMetadata(image, filename, metadata, profiled, interactive);
    gimp_image_set_filename(image, filename.c_str());
    return image;
}

}  // namespace lumarine::gimp
