// What the shared code of the plug-in needs of GIMP where GIMP 2.10 and GIMP 3 differ, under one
// name for both: each version's glue defines it (gimp2/Api.h and gimp2/Api.cpp, gimp3/Api.h and
// gimp3/Api.cpp), and the calls that both APIs name alike the shared code makes itself.
#ifndef LUMARINE_GIMP_GIMPAPI_H
#define LUMARINE_GIMP_GIMPAPI_H

#include <gegl.h>
#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "gimp/ExportChunks.h"
#include "gimp/GeglStores.h"
#include "hosting/PngChunks.h"

#if GIMP_MAJOR_VERSION >= 3
#include "gimp/gimp3/Api.h"
#else
#include "gimp/gimp2/Api.h"
#endif

namespace lumarine::gimp {

// Makes the layer of an opened image in the image, of the shape given, and answers a reference
// to its buffer; null when GIMP could not.
GeglBuffer* AddBackgroundLayer(ImageId image, const LayerShape& shape);

// The image's unit becomes millimetres (a pHYs in metres).
void SetUnitToMillimetres(ImageId image);

GimpImageBaseType BaseTypeOfImage(ImageId image);

// A parasite's data and its size.
gconstpointer ParasiteData(const GimpParasite* parasite, guint32* size);

// The context's background colour, perceptual (sRGB's curve) values 0..1: red, green and blue, or
// for a gray image its luminance in the first.
void BackgroundColour(bool gray, double colour[3]);

// The Exif, XMP and IPTC data of the image as GIMP's own PNG export writes them by default, as
// chunks, as the export's choices keep them.
std::vector<hosting::PngChunkData> MetadataChunks(ImageId image, const ExportChoices& choices);

}  // namespace lumarine::gimp

#endif
