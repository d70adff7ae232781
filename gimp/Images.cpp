/*
 * Turns an opened PNG's shape and metadata into a GIMP image, and gathers from a GIMP image what
 * an export writes beside the pixels. On an open, the function that ImageMaker returns settles the
 * profile, the precision, the image and its layer in that order; AttachOpenedMetadata then adds
 * the chunk data, and its answer tells MetadataStillToLoad which flags to clear. On an export,
 * ExportMetadataOf reads the parasites, resolution and profile back, so the parasite names must
 * agree in both directions.
 */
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

// The shape's `linear` must be settled before this is asked, as ImageMaker does: a deep shape
// gives 16 bits and any other 8, and `linear` only picks the curve.
GimpPrecision PrecisionOf(const LayerShape& shape)
{
    if (shape.linear) return shape.deep ? GIMP_PRECISION_U16_LINEAR : GIMP_PRECISION_U8_LINEAR;
    return shape.deep ? kPerceptualU16 : kPerceptualU8;
}

MakeLayer ImageMaker(const std::string& filename, ImageId* image, bool* profiled)
{
    // The pointers are captured by value and written when the function runs, so what `image` and
    // `profiled` point at must outlive it. The filename is copied.
    return [filename, image, profiled](LayerShape* shape, const hosting::PngMetadata& metadata,
                                       std::string* why) -> GeglBuffer* {
        // A new reference or null; a null profile leaves the shape perceptual and the image
        // without a profile of the file's.
        GimpColorProfile* profile = ProfileOf(metadata, filename);
        // Where GIMP's loader makes the image of a linear profile linear, so does this one; the
        // samples stay as they are.
        shape->linear = kLinearProfileMakesLinearImage && profile != nullptr && gimp_color_profile_is_linear(profile);
        *image = gimp_image_new_with_precision(shape->width, shape->height, BaseTypeOf(*shape), PrecisionOf(*shape));
        // The profile first: the layer's buffer is in the image's colour space.
        if (*image != kNoImage && profile != nullptr) *profiled = SetImageProfile(*image, profile, filename);
        // Dropped before either return below, so no path keeps the reference.
        if (profile != nullptr) g_object_unref(profile);
        if (*image == kNoImage) return nullptr;
        GeglBuffer* buffer = AddBackgroundLayer(*image, *shape);
        if (buffer == nullptr) *why = "GIMP could not make the image's layer";
        return buffer;
    };
}

void AttachParasite(ImageId image, const char* name, guint32 flags, const std::string& text, bool withNul)
{
    // With `withNul` the size counts one byte more, which c_str() supplies: "abc" is stored as 4
    // bytes, or as 3 without it.
    GimpParasite* parasite =
        gimp_parasite_new(name, flags, static_cast<guint32>(text.size() + (withNul ? 1 : 0)), text.c_str());
    gimp_image_attach_parasite(image, parasite);
    // Attaching does not take the parasite over, so it is freed here.
    gimp_parasite_free(parasite);
}

OpenedMetadata AttachOpenedMetadata(ImageId image, const hosting::PngMetadata& metadata, bool profiled)
{
    gdouble x = 0, y = 0;
    // Read before anything is set, because MetadataForGimp works from the resolution that the
    // image has now.
    gimp_image_get_resolution(image, &x, &y);
    const OpenedMetadata opened = MetadataForGimp(metadata, x, y);
    if (!opened.comment.empty()) AttachParasite(image, "gimp-comment", GIMP_PARASITE_PERSISTENT, opened.comment, true);
    // The unit changes only along with a resolution taken from the file; otherwise the image keeps
    // both as they were.
    if (opened.resolution) {
        gimp_image_set_resolution(image, opened.xResolution, opened.yResolution);
        if (opened.millimetres) SetUnitToMillimetres(image);
    }
    if (kKeepsGammaParasite && !opened.gamma.empty())
        AttachParasite(image, "gamma", GIMP_PARASITE_PERSISTENT, opened.gamma, true);
    // Without the profile in the image, the name would describe one that is not there. It is
    // stored without a NUL, which ParasiteText reads just as well.
    if (profiled && !opened.profileName.empty())
        AttachParasite(image, "icc-profile-name", GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                       opened.profileName, false);
    return opened;
}

GimpMetadataLoadFlags MetadataStillToLoad(GimpMetadataLoadFlags flags, bool profiled, const OpenedMetadata& opened)
{
    // Collects the bits to take away: with a profile taken but no resolution, only the colour
    // space bit is cleared and the other flags pass through.
    int cleared = 0;
    if (profiled) cleared |= GIMP_METADATA_LOAD_COLORSPACE;
    if (opened.resolution) cleared |= GIMP_METADATA_LOAD_RESOLUTION;
    return static_cast<GimpMetadataLoadFlags>(flags & ~cleared);
}

std::vector<std::string> NotSaved(ImageId image)
{
    std::vector<std::string> lost;
    if (BaseTypeOfImage(image) == GIMP_INDEXED) lost.push_back("its palette (the file is RGB)");
    return lost;
}

namespace {
// Answers an empty text for a missing parasite, so callers need only one test to fall back on a
// default.
std::string ParasiteText(ImageId image, const char* name)
{
    GimpParasite* parasite = gimp_image_get_parasite(image, name);
    if (parasite == nullptr) return "";
    guint32 size = 0;
    const char* data = static_cast<const char*>(ParasiteData(parasite, &size));
    // Built from the size and not as a C string, since the data need not end in a NUL:
    // AttachParasite can store it without one.
    std::string text(data != nullptr ? data : "", data != nullptr ? size : 0);
    gimp_parasite_free(parasite);
    // The comment parasite holds its terminating NUL.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}
}  // namespace

ExportMetadata ExportMetadataOf(ImageId image, const ExportSource& source, const ExportChoices& choices)
{
    ExportMetadata m;
    m.gray = source.gray;
    m.alpha = source.alpha;
    m.sixteenBit = !source.eightBit;
    if (choices.profile) {
        // The profile GIMP shows the image in: its own, or GIMP's built-in sRGB (or gray) one.
        GimpColorProfile* profile = gimp_image_get_effective_color_profile(image);
        // Follows the exported samples and not the image: only a linear source needs its profile's
        // curve replaced.
        if (profile != nullptr && source.linear) {
            // The samples are exported as perceptual values: the profile of the same primaries
            // with sRGB's curve says so (GIMP's own export writes linear samples and the linear
            // profile).
            GimpColorProfile* perceptual = gimp_color_profile_new_srgb_trc_from_color_profile(profile);
            g_object_unref(profile);
            profile = perceptual;
        }
        // Tested again because the conversion above can answer null too.
        if (profile != nullptr) {
            gsize size = 0;
            // The bytes belong to the profile, so they are copied before its reference is dropped.
            const guint8* bytes = gimp_color_profile_get_icc_profile(profile, &size);
            m.profile.assign(bytes, bytes + size);
            g_object_unref(profile);
        }
        m.profileName = ParasiteText(image, "icc-profile-name");
        if (m.profileName.empty()) m.profileName = "ICC profile";
    } else {
        m.srgbChunks = kSrgbChunksWithoutProfile;
    }
    if (choices.resolution) gimp_image_get_resolution(image, &m.xResolution, &m.yResolution);
    if (choices.comment) {
        m.comment = ParasiteText(image, "gimp-comment");
        // Also reached when the parasite holds nothing but NULs, since ParasiteText strips them.
        if (m.comment.empty()) m.comment = choices.commentWhenNone;
    }
    // Where kBackgroundOnlyWithAlpha is false, the choice alone decides; where it is true, an
    // export without alpha gets no background.
    if (choices.background && (m.alpha || !kBackgroundOnlyWithAlpha)) {
        m.hasBackground = true;
        m.backgroundInEightBits = kBackgroundInEightBits;
        BackgroundColour(m.gray, m.background);
    }
    m.time = choices.time;
    m.metadata = MetadataChunks(image, choices);
    return m;
}

}  // namespace lumarine::gimp
