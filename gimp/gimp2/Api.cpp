#include "gimp/Images.h"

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

std::vector<std::string> MetadataTagNames(ImageId image)
{
    std::vector<std::string> tags;
    GimpMetadata* metadata = gimp_image_get_metadata(image);
    if (metadata == nullptr) return tags;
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
    return tags;
}

}  // namespace lumarine::gimp
