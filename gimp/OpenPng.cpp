/*
 * Opens a PNG as a new one-layer GIMP image: the transfer calls makeLayer once the header has
 * given the shape, the rows go into that layer's buffer, and the captured image id is returned, or
 * -1 on failure.
 */
#include "gimp/OpenPng.h"

#include "gimp/Transfer.h"

namespace lumarine::gimp {

gint32 OpenPng(const std::string& filename, std::string* error)
{
    gint32 image = -1;
    const MakeLayer makeLayer = [&image](const LayerShape& shape, std::string* why) -> GeglBuffer* {
        const GimpPrecision precision = shape.deep ? GIMP_PRECISION_U16_GAMMA : GIMP_PRECISION_U8_GAMMA;
        image = gimp_image_new_with_precision(shape.width, shape.height, shape.gray ? GIMP_GRAY : GIMP_RGB, precision);
        // Leaves why empty, so the transfer words the refusal from the image's shape.
        if (image < 0) return nullptr;
        const GimpImageType type = shape.gray ? (shape.alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE)
                                              : (shape.alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
        const gint32 layer =
            gimp_layer_new(image, "Background", shape.width, shape.height, type, 100.0, GIMP_LAYER_MODE_NORMAL);
        if (layer < 0 || !gimp_image_insert_layer(image, layer, 0, 0)) {
            *why = "GIMP could not make the image's layer";
            // The image made above is not deleted here: its captured id lets the failure path
            // below do it.
            return nullptr;
        }
        // The row store takes over this reference and releases it.
        return gimp_drawable_get_buffer(layer);
    };
    if (!OpenThroughModule(filename, makeLayer, error)) {
        // Rows delivered before the damage was found stay in no image.
        if (image >= 0) gimp_image_delete(image);
        return -1;
    }
    gimp_image_set_filename(image, filename.c_str());
    return image;
}

}  // namespace lumarine::gimp
