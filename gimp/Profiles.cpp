/*
 * Finds the colour profile for an opened PNG and gives it to the image. ProfileOf prefers the
 * embedded ICC profile and turns to ProfileFromChunks only when there is none, the version's
 * constant allows it and the file is not marked sRGB. ProfileFromChunks builds a profile with
 * Little CMS, names it through ChunkProfileDescription and converts it to GIMP's type. A profile
 * answered here is a reference that the caller must drop, and SetImageProfile leaves it with the
 * caller.
 */
#include "gimp/Profiles.h"

#include <lcms2.h>

#include "gimp/Transfer.h"

namespace lumarine::gimp {

// The last branch takes chromaticities for granted: ProfileFromChunks returns before calling this
// when the file has neither chunk.
std::string ChunkProfileDescription(bool gray, double inverseGamma, bool chromaticities)
{
    const char* kind = gray ? "grayscale" : "RGB";
    gchar* text = nullptr;
    if (inverseGamma != 0 && chromaticities)
        text = g_strdup_printf("Generated %s profile from PNG's gAMA (gamma %.4f) and cHRM chunks", kind, inverseGamma);
    else if (inverseGamma != 0)
        text = g_strdup_printf("Generated %s profile from PNG's gAMA chunk (gamma %.4f)", kind, inverseGamma);
    else
        text = g_strdup_printf("Generated %s profile from PNG's cHRM chunk", kind);
    const std::string description = text;
    g_free(text);
    return description;
}

GimpColorProfile* ProfileFromChunks(const hosting::PngMetadata& metadata)
{
    // A stored gamma of 0 counts as absent, which also keeps the divisions below from dividing by
    // zero.
    const bool gamma = metadata.gamma != 0;
    const hosting::PngChromaticities& c = metadata.chromaticities;
    if (!gamma && !c.present) return nullptr;
    // The chunk holds the gamma times 100000: 45455 becomes 0.45455, and the curve gets its
    // inverse, about 2.2.
    const double fileGamma = gamma ? metadata.gamma / 100000.0 : 1.0 / 2.2;
    cmsToneCurve* curve = nullptr;
    if (gamma) {
        curve = cmsBuildGamma(nullptr, 1.0 / fileGamma);
    } else {
        // Type 4 is a power curve with a straight foot, in the order exponent, a, b, c, d: from
        // 0.04045 up it gives (a*x + b)^2.4, and below that x / 12.92.
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (curve == nullptr) return nullptr;
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // The file's values replace the white point and all three primaries together, scaled like the
    // gamma: 31270 becomes 0.3127. The third number is the luminance, 1.
    if (c.present) {
        white = {c.whiteX / 100000.0, c.whiteY / 100000.0, 1.0};
        primaries = {{c.redX / 100000.0, c.redY / 100000.0, 1.0},
                     {c.greenX / 100000.0, c.greenY / 100000.0, 1.0},
                     {c.blueX / 100000.0, c.blueY / 100000.0, 1.0}};
    }
    // PNG colour types 0 and 4 are gray without and with alpha; such a profile uses the white
    // point but not the primaries.
    const bool gray = metadata.colorType == 0 || metadata.colorType == 4;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE made = gray ? cmsCreateGrayProfile(&white, curve) : cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curve. The three entries share one pointer, so it is
    // freed once, and before the null test so that a failure frees it too.
    cmsFreeToneCurve(curve);
    if (made == nullptr) return nullptr;
    const std::string description = ChunkProfileDescription(gray, gamma ? 1.0 / fileGamma : 0.0, c.present);
    cmsMLU* text = cmsMLUalloc(cmsGetProfileContextID(made), 1);
    cmsMLUsetASCII(text, "en", "US", description.c_str());
    // Must come before the conversion below, which takes the profile's content as it stands at
    // that moment.
    cmsWriteTag(made, cmsSigProfileDescriptionTag, text);
    GimpColorProfile* profile = gimp_color_profile_new_from_lcms_profile(made, nullptr);
    cmsMLUfree(text);
    // GIMP's object does not take over the Little CMS handle, so it is closed here whether or not
    // the conversion worked.
    cmsCloseProfile(made);
    return profile;
}

GimpColorProfile* ProfileOf(const hosting::PngMetadata& metadata, const std::string& filename)
{
    // An embedded profile that GIMP refuses ends in null; the gAMA and cHRM chunks are not tried
    // in its place.
    if (!metadata.iccProfile.empty()) {
        GError* refusal = nullptr;
        GimpColorProfile* profile =
            gimp_color_profile_new_from_icc_profile(metadata.iccProfile.data(), metadata.iccProfile.size(), &refusal);
        if (profile == nullptr) {
            g_printerr("file-lumarine: %s: its colour profile was not kept: %s\n", DisplayName(filename).c_str(),
                       refusal != nullptr ? refusal->message : "GIMP refused it");
            g_clear_error(&refusal);
        }
        return profile;
    }
    if (!kProfileFromGammaAndChromaticities || metadata.srgb) return nullptr;
    return ProfileFromChunks(metadata);
}

bool SetImageProfile(ImageId image, GimpColorProfile* profile, const std::string& filename)
{
    if (gimp_image_set_color_profile(image, profile)) return true;
    g_printerr("file-lumarine: %s: GIMP did not take its colour profile\n", DisplayName(filename).c_str());
    return false;
}

}  // namespace lumarine::gimp
