/*
 * Carries out image, layer, colour and metadata requests through GIMP 3's own calls. For metadata,
 * GIMP prepares the data, the export's choices replace its flags, and a callback saves the
 * filtered result into a PNG at the path it is given. Objects taken along the way are released
 * here, but a new layer's buffer goes to the caller.
 */
#include "gimp/Images.h"

namespace lumarine::gimp {

// The caller must unref the returned buffer; null means that the layer could not be made or
// inserted.
GeglBuffer* AddBackgroundLayer(ImageId image, const LayerShape& shape)
{
    GimpLayer* layer = gimp_layer_new(image, "Background", shape.width, shape.height, LayerTypeOf(shape), 100.0,
                                      gimp_image_get_default_new_layer_mode(image));
    // A null parent and position 0 put the layer at the top of the stack, outside any group.
    if (layer == nullptr || !gimp_image_insert_layer(image, layer, nullptr, 0)) return nullptr;
    return gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
}

void SetUnitToMillimetres(ImageId image)
{
    gimp_image_set_unit(image, gimp_unit_mm());
}

GimpImageBaseType BaseTypeOfImage(ImageId image)
{
    return gimp_image_get_base_type(image);
}

gconstpointer ParasiteData(const GimpParasite* parasite, guint32* size)
{
    return gimp_parasite_get_data(parasite, size);
}

// Gray fills only colour[0]: a white background gives {1, 0, 0} for gray and {1, 1, 1} for RGB.
// Without a background colour all three stay 0.
void BackgroundColour(bool gray, double colour[3])
{
    GeglColor* background = gimp_context_get_background();
    colour[0] = colour[1] = colour[2] = 0;
    if (background == nullptr) return;
    double values[3] = {0, 0, 0};
    gegl_color_get_pixel(background, babl_format(gray ? "Y' double" : "R'G'B' double"), values);
    for (int c = 0; c < 3; ++c) colour[c] = values[c];
    g_object_unref(background);
}

std::vector<hosting::PngChunkData> MetadataChunks(ImageId image, const ExportChoices& choices)
{
    std::vector<hosting::PngChunkData> chunks;
    GimpMetadataSaveFlags flags = static_cast<GimpMetadataSaveFlags>(0);
    // The export's include-* arguments decide, as file-png-export's do: by default a thumbnail only.
    GimpMetadata* metadata = gimp_image_metadata_save_prepare(image, "image/png", &flags);
    if (metadata == nullptr) return chunks;
    // Overwrites the flags that the prepare call suggested; exif and thumbnail alone give EXIF |
    // THUMBNAIL.
    flags = static_cast<GimpMetadataSaveFlags>(((choices.exif ? unsigned{GIMP_METADATA_SAVE_EXIF} : 0u) |
                                                        (choices.xmp ? unsigned{GIMP_METADATA_SAVE_XMP} : 0u) |
                                                        (choices.iptc ? unsigned{GIMP_METADATA_SAVE_IPTC} : 0u) |
                                                        (choices.thumbnail ? unsigned{GIMP_METADATA_SAVE_THUMBNAIL} : 0u)));
    // GIMP 3's libgimp keeps its save_finish to itself; the same work is its filter (what of the
    // image's metadata the flags keep, the thumbnail made) and exiv2's write of the result.
    chunks = ChunksWrittenIntoLeastPng([&](const char* path) {
        GFile* file = g_file_new_for_path(path);
        GimpMetadata* filtered = gimp_image_metadata_save_filter(image, "image/png", metadata, flags, file, nullptr);
        // A null filter result skips the save and counts as not written; GIMP's error details are
        // not collected.
        const bool written = filtered != nullptr && gimp_metadata_save_to_file(filtered, file, nullptr);
        if (filtered != nullptr) g_object_unref(filtered);
        g_object_unref(file);
        return written;
    });
    // The callback uses this object, so it is released only after the helper returns.
    g_object_unref(metadata);
    return chunks;
}

}  // namespace lumarine::gimp
