#include "gimp/Images.h"

#include "gimp/Profiles.h"

namespace lumarine::gimp {

GimpImageBaseType BaseTypeOf(const LayerShape& shape)
{
    return shape.gray ? GIMP_GRAY : GIMP_RGB;
}

GimpImageType LayerTypeOf(const LayerShape& shape)
{
    return shape.gray ? (shape.alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE)
                      : (shape.alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
}

GimpPrecision PrecisionOf(const LayerShape& shape)
{
    if (shape.linear) return shape.deep ? GIMP_PRECISION_U16_LINEAR : GIMP_PRECISION_U8_LINEAR;
    return shape.deep ? kPerceptualU16 : kPerceptualU8;
}

MakeLayer ImageMaker(const std::string& filename, ImageId* image, bool* profiled)
{
    return [filename, image, profiled](LayerShape* shape, const hosting::PngMetadata& metadata,
                                       std::string* why) -> GeglBuffer* {
        GimpColorProfile* profile = ProfileOf(metadata, filename);
        // Where GIMP's loader makes the image of a linear profile linear, so does this one; the
        // samples stay as they are.
        shape->linear = kLinearProfileMakesLinearImage && profile != nullptr && gimp_color_profile_is_linear(profile);
        *image = gimp_image_new_with_precision(shape->width, shape->height, BaseTypeOf(*shape), PrecisionOf(*shape));
        // The profile first: the layer's buffer is in the image's colour space.
        if (*image != kNoImage && profile != nullptr) *profiled = SetImageProfile(*image, profile, filename);
        if (profile != nullptr) g_object_unref(profile);
        if (*image == kNoImage) return nullptr;
        GeglBuffer* buffer = AddBackgroundLayer(*image, *shape);
        if (buffer == nullptr) *why = "GIMP could not make the image's layer";
        return buffer;
    };
}

void AttachParasite(ImageId image, const char* name, guint32 flags, const std::string& text, bool withNul)
{
    GimpParasite* parasite =
        gimp_parasite_new(name, flags, static_cast<guint32>(text.size() + (withNul ? 1 : 0)), text.c_str());
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
}

OpenedMetadata AttachOpenedMetadata(ImageId image, const hosting::PngMetadata& metadata, bool profiled)
{
    gdouble x = 0, y = 0;
    gimp_image_get_resolution(image, &x, &y);
    const OpenedMetadata opened = MetadataForGimp(metadata, x, y);
    if (!opened.comment.empty()) AttachParasite(image, "gimp-comment", GIMP_PARASITE_PERSISTENT, opened.comment, true);
    if (opened.resolution) {
        gimp_image_set_resolution(image, opened.xResolution, opened.yResolution);
        if (opened.millimetres) SetUnitToMillimetres(image);
    }
    if (kKeepsGammaParasite && !opened.gamma.empty())
        AttachParasite(image, "gamma", GIMP_PARASITE_PERSISTENT, opened.gamma, true);
    if (profiled && !opened.profileName.empty())
        AttachParasite(image, "icc-profile-name", GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                       opened.profileName, false);
    return opened;
}

GimpMetadataLoadFlags MetadataStillToLoad(GimpMetadataLoadFlags flags, bool profiled, const OpenedMetadata& opened)
{
    int cleared = 0;
    if (profiled) cleared |= GIMP_METADATA_LOAD_COLORSPACE;
    if (opened.resolution) cleared |= GIMP_METADATA_LOAD_RESOLUTION;
    return static_cast<GimpMetadataLoadFlags>(flags & ~cleared);
}

std::vector<std::string> NotSaved(ImageId image)
{
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    GimpParasite* comment = gimp_image_get_parasite(image, "gimp-comment");
    gdouble x = 72, y = 72;
    gimp_image_get_resolution(image, &x, &y);
    std::vector<std::string> lost = NotKept(profile != nullptr, comment != nullptr, MetadataTagNames(image), x, y);
    if (profile != nullptr) g_object_unref(profile);
    if (comment != nullptr) gimp_parasite_free(comment);
    return lost;
}

}  // namespace lumarine::gimp
