// The colour profile of an opened file, for either GIMP version, as its GIMP's own PNG loader
// takes it: the iCCP chunk's, or (GIMP 3) one that Little CMS makes of the gAMA and cHRM chunks.
// What GIMP refuses is said on standard error, the file named, and the open goes on without it.
#ifndef LUMARINE_GIMP_PROFILES_H
#define LUMARINE_GIMP_PROFILES_H

#include <libgimp/gimp.h>

#include <string>

#include "gimp/GimpApi.h"
#include "hosting/PngMetadata.h"

namespace lumarine::gimp {

// The profile's description as GIMP 3's loader writes it into a profile made of the chunks:
// "Generated grayscale profile from PNG's gAMA (gamma 2.2000) and cHRM chunks", "Generated RGB
// profile from PNG's gAMA chunk (gamma 1.8000)", "Generated RGB profile from PNG's cHRM chunk".
// `gray`: a gray file (its profile is a gray one); `inverseGamma`: 1 / the file gamma, 0 without
// gAMA.
std::string ChunkProfileDescription(bool gray, double inverseGamma, bool chromaticities);

// The profile made of gAMA and cHRM for a file without iCCP: the file gamma's curve (or sRGB's
// when only cHRM is there) and the chromaticities (or sRGB's primaries and D65 white). Null when
// the file has neither chunk.
GimpColorProfile* ProfileFromChunks(const hosting::PngMetadata& metadata);

// The image's profile (a new reference), or null for none: iCCP's when the file has one and GIMP
// takes it; else, where GIMP's loader makes one, that of gAMA and cHRM when the file is not
// marked sRGB.
GimpColorProfile* ProfileOf(const hosting::PngMetadata& metadata, const std::string& filename);

// Gives the image the profile; false (and said) when GIMP does not take it.
bool SetImageProfile(ImageId image, GimpColorProfile* profile, const std::string& filename);

}  // namespace lumarine::gimp

#endif
