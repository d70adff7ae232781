#include "gimp/Images.h"

#include <gexiv2/gexiv2.h>

namespace lumarine::gimp {

GeglBuffer* AddBackgroundLayer(ImageId image, const LayerShape& shape)
{
    GimpLayer* layer = gimp_layer_new(image, "Background", shape.width, shape.height, LayerTypeOf(shape), 100.0,
                                      gimp_image_get_default_new_layer_mode(image));
    if (layer == nullptr || !gimp_image_insert_layer(image, layer, nullptr, 0)) return nullptr;
    return gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
}

void SetUnitToMillimetres(ImageId image)
{
    gimp_image_set_unit(image, gimp_unit_mm());
}

std::vector<std::string> MetadataTagNames(ImageId image)
{
    std::vector<std::string> tags;
    GimpMetadata* metadata = gimp_image_get_metadata(image);
    if (metadata == nullptr) return tags;
    GExiv2Metadata* exiv2 = GEXIV2_METADATA(metadata);
    for (gchar** list : {gexiv2_metadata_get_exif_tags(exiv2), gexiv2_metadata_get_xmp_tags(exiv2),
                         gexiv2_metadata_get_iptc_tags(exiv2)}) {
        for (gchar** tag = list; tag != nullptr && *tag != nullptr; ++tag) tags.push_back(*tag);
        g_strfreev(list);
    }
    return tags;
}

}  // namespace lumarine::gimp
