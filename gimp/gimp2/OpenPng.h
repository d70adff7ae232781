// The open of file-lumarine-png-load: the module's header pass gives the image's shape, GIMP makes
// an image of that shape with one layer, and the module's row pass fills the layer.
#ifndef LUMARINE_GIMP_GIMP2_OPENPNG_H
#define LUMARINE_GIMP_GIMP2_OPENPNG_H

#include <libgimp/gimp.h>

#include <string>

namespace lumarine::gimp {

// Answers the new image, or -1 with the reason in `error`. No image is left behind on failure.
// `interactive`: GIMP may ask about the Exif data (whether to rotate the image as it says).
gint32 OpenPng(const std::string& filename, bool interactive, std::string* error);

}  // namespace lumarine::gimp

#endif
