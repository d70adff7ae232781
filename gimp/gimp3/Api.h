// GIMP 3's side of gimp/GimpApi.h: its names for what GIMP 2.10 names otherwise, and how its own
// PNG loader treats what a file says beside its pixels, which the plug-in's open does alike.
#ifndef LUMARINE_GIMP_GIMP3_API_H
#define LUMARINE_GIMP_GIMP3_API_H

#include <libgimp/gimp.h>

namespace lumarine::gimp {

// GIMP 3 knows an image as an object.
using ImageId = GimpImage*;
constexpr ImageId kNoImage = nullptr;

// GIMP 3 names GIMP 2.10's gamma precisions "non-linear".
constexpr GimpPrecision kPerceptualU8 = GIMP_PRECISION_U8_NON_LINEAR;
constexpr GimpPrecision kPerceptualU16 = GIMP_PRECISION_U16_NON_LINEAR;

// GIMP 3's loader keeps the precision non-linear whatever the profile's curve (the samples are
// the profile's, unconverted), makes a profile of gAMA and cHRM for a file without iCCP or sRGB,
// and keeps no gamma parasite.
constexpr bool kLinearProfileMakesLinearImage = false;
constexpr bool kProfileFromGammaAndChromaticities = true;
constexpr bool kKeepsGammaParasite = false;

// Whether its file-png, asked for no profile, names the colour space by sRGB, gAMA and cHRM.
constexpr bool kSrgbChunksWithoutProfile = true;
// Whether its file-png writes bKGD's colour as 8-bit values in a 16-bit file, and bKGD only for
// an image with alpha.
constexpr bool kBackgroundInEightBits = false;
constexpr bool kBackgroundOnlyWithAlpha = true;

}  // namespace lumarine::gimp

#endif
