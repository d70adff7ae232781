// GIMP 2.10's side of gimp/GimpApi.h: its names for what GIMP 3 names otherwise, and how its own
// PNG loader treats what a file says beside its pixels, which the plug-in's open does alike.
#ifndef LUMARINE_GIMP_GIMP2_API_H
#define LUMARINE_GIMP_GIMP2_API_H

#include <libgimp/gimp.h>

namespace lumarine::gimp {

// GIMP 2.10 knows an image by its ID.
using ImageId = gint32;
constexpr ImageId kNoImage = -1;

constexpr GimpPrecision kPerceptualU8 = GIMP_PRECISION_U8_GAMMA;
constexpr GimpPrecision kPerceptualU16 = GIMP_PRECISION_U16_GAMMA;

// GIMP 2.10's loader makes the image of a linear profile linear, makes no profile of gAMA and
// cHRM, and keeps the file gamma as a parasite for its own PNG export to write again.
constexpr bool kLinearProfileMakesLinearImage = true;
constexpr bool kProfileFromGammaAndChromaticities = false;
constexpr bool kKeepsGammaParasite = true;

// Whether its file-png, asked for no profile, names the colour space by sRGB, gAMA and cHRM.
constexpr bool kSrgbChunksWithoutProfile = false;
// Whether its file-png writes bKGD's colour as 8-bit values in a 16-bit file, and bKGD only for
// an image with alpha.
constexpr bool kBackgroundInEightBits = true;
constexpr bool kBackgroundOnlyWithAlpha = false;

}  // namespace lumarine::gimp

#endif
