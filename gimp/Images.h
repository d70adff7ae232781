// The image of an open and what an image holds, for either GIMP version, through the calls that
// both GIMP APIs name alike (gimp/GimpApi.h has those they name otherwise): the image and layer
// that an opened file becomes, the metadata that GIMP's own loader attaches, and what an image
// carries that the module's PNG does not keep.
#ifndef LUMARINE_GIMP_IMAGES_H
#define LUMARINE_GIMP_IMAGES_H

#include <gegl.h>
#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "gimp/ExportChunks.h"
#include "gimp/GeglStores.h"
#include "gimp/GimpApi.h"
#include "gimp/Transfer.h"
#include "hosting/PngMetadata.h"

namespace lumarine::gimp {

// The GIMP types of a layer shape: gray or RGB, with alpha or without.
GimpImageBaseType BaseTypeOf(const LayerShape& shape);
GimpImageType LayerTypeOf(const LayerShape& shape);
// The precision of an opened image: 8 or 16 bits, linear when the shape is.
GimpPrecision PrecisionOf(const LayerShape& shape);

// The MakeLayer of an open of `filename`: the image of the shape, with the file's colour profile
// as GIMP's own loader takes it (gimp/Profiles.h), and its one layer. `image` receives the image
// as soon as it exists (for the caller to delete when the open fails), `profiled` whether GIMP
// took the profile.
MakeLayer ImageMaker(const std::string& filename, ImageId* image, bool* profiled);

// Attaches `text` as the parasite `name`, with its terminating NUL when `withNul`.
void AttachParasite(ImageId image, const char* name, guint32 flags, const std::string& text, bool withNul);

// Gives the opened image what GIMP's own PNG loader takes of the file's chunks besides the
// profile: the comment, the resolution and its unit, the gamma parasite where GIMP keeps one, and
// the profile's name when the image took the profile. Answers what it took, for the glue to tell
// GIMP which of the Exif and XMP data it must not apply again.
OpenedMetadata AttachOpenedMetadata(ImageId image, const hosting::PngMetadata& metadata, bool profiled);

// Of the metadata `flags` that GIMP applies after an open (of the Exif and XMP data it reads of the
// file itself), those still to apply: not the colour space and resolution that the file's chunks
// gave. The comment stays: GIMP's own loader lets a comment of the Exif or XMP data take the place
// of the PNG's, and so does this one.
GimpMetadataLoadFlags MetadataStillToLoad(GimpMetadataLoadFlags flags, bool profiled, const OpenedMetadata& opened);

// What the image holds that the exported file does not keep, told of the user's image before the
// export machinery makes its copy: its palette (the file is RGB).
std::vector<std::string> NotSaved(ImageId image);

// What an export of the user's image writes beside the pixels, as GIMP's own PNG export does with
// `choices`: the image's colour profile (its name from the "icc-profile-name" parasite, else
// "ICC profile") or the sRGB chunks, the resolution, the comment, the background colour where the
// version's file-png writes it, the time, and the Exif and XMP data.
// `source`: the drawable's shape as the export writes it.
ExportMetadata ExportMetadataOf(ImageId image, const ExportSource& source, const ExportChoices& choices);

}  // namespace lumarine::gimp

#endif
