#include "gimp/Images.h"

#include <libgimp/gimpui.h>

#include <cstring>

namespace lumarine::gimp {

GeglBuffer* AddBackgroundLayer(ImageId image, const LayerShape& shape)
{
    const gint32 layer = gimp_layer_new(image, "Background", shape.width, shape.height, LayerTypeOf(shape), 100.0,
                                        GIMP_LAYER_MODE_NORMAL);
    if (layer < 0 || !gimp_image_insert_layer(image, layer, 0, 0)) return nullptr;
    return gimp_drawable_get_buffer(layer);
}

void SetUnitToMillimetres(ImageId image)
{
    gimp_image_set_unit(image, GIMP_UNIT_MM);
}

GimpImageBaseType BaseTypeOfImage(ImageId image)
{
    return gimp_image_base_type(image);
}

gconstpointer ParasiteData(const GimpParasite* parasite, guint32* size)
{
    *size = static_cast<guint32>(gimp_parasite_data_size(parasite));
    return gimp_parasite_data(parasite);
}

void BackgroundColour(bool gray, double colour[3])
{
    GimpRGB rgb;
    gimp_context_get_background(&rgb);
    colour[0] = gray ? gimp_rgb_luminance(&rgb) : rgb.r;
    colour[1] = rgb.g;
    colour[2] = rgb.b;
}

namespace {
// GIMP's metadata code reads the comment parasite as a string, to its NUL; a script may have
// attached it without one (GIMP's own loaders and dialogs keep it), and the code would read on
// past its end. Such a comment is attached again, the same text with its NUL.
void EndCommentWithNul(ImageId image)
{
    GimpParasite* parasite = gimp_image_get_parasite(image, "gimp-comment");
    if (parasite == nullptr) return;
    const guint32 size = static_cast<guint32>(gimp_parasite_data_size(parasite));
    const char* data = static_cast<const char*>(gimp_parasite_data(parasite));
    if (size > 0 && data != nullptr && std::memchr(data, '\0', size) == nullptr) {
        const std::string text(data, size);
        GimpParasite* ended = gimp_parasite_new("gimp-comment", gimp_parasite_flags(parasite), size + 1, text.c_str());
        gimp_image_attach_parasite(image, ended);
        gimp_parasite_free(ended);
    }
    gimp_parasite_free(parasite);
}
}  // namespace

std::vector<hosting::PngChunkData> MetadataChunks(ImageId image, const ExportChoices& choices)
{
    std::vector<hosting::PngChunkData> chunks;
    EndCommentWithNul(image);
    GimpMetadataSaveFlags flags = static_cast<GimpMetadataSaveFlags>(0);
    // The flags follow GIMP's preferences (export Exif, XMP, IPTC), as they do for file-png.
    GimpMetadata* metadata = gimp_image_metadata_save_prepare(image, "image/png", &flags);
    if (metadata == nullptr) return chunks;
    // file-png writes the profile itself, and by default no thumbnail.
    flags = static_cast<GimpMetadataSaveFlags>(flags & ((choices.exif ? unsigned{GIMP_METADATA_SAVE_EXIF} : 0u) |
                                                        (choices.xmp ? unsigned{GIMP_METADATA_SAVE_XMP} : 0u) |
                                                        (choices.iptc ? unsigned{GIMP_METADATA_SAVE_IPTC} : 0u)));
    chunks = ChunksWrittenIntoLeastPng([&](const char* path) {
        GFile* file = g_file_new_for_path(path);
        const bool written = gimp_image_metadata_save_finish(image, "image/png", metadata, flags, file, nullptr);
        g_object_unref(file);
        return written;
    });
    g_object_unref(metadata);
    return chunks;
}

}  // namespace lumarine::gimp

