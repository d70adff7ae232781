// An open and an export through the module, for either GIMP version: the module file found and
// checked, the session wired to GIMP's messages and progress bar, the rows moved between the
// module and GEGL buffers, and the exported file placed only when complete. Each version's glue
// makes the image and layer of an open and hands over the drawable of an export.
#ifndef LUMARINE_GIMP_TRANSFER_H
#define LUMARINE_GIMP_TRANSFER_H

#include <gegl.h>
#include <libgimp/gimp.h>

#include <functional>
#include <string>
#include <vector>

#include "gimp/GeglStores.h"
#include "hosting/PngChunks.h"
#include "hosting/PngMetadata.h"

namespace lumarine::gimp {

// The name of a file as GIMP shows it (UTF-8).
std::string DisplayName(const std::string& filename);

// Makes the image and its one layer for an opened file and answers a reference to the layer's
// buffer; null with the reason in `error` when GIMP could not. The file's metadata comes along,
// for the colour profile, which is the image's before its layer is made; the glue sets
// `shape->linear` when the profile makes the image linear.
using MakeLayer =
    std::function<GeglBuffer*(LayerShape* shape, const hosting::PngMetadata& metadata, std::string* error)>;

// Opens `filename` through the module into the layer that makeLayer makes, with the alpha of a
// colour key added. Answers false with the whole message in `error` ("Could not open 'NAME'
// through Lumarine: ..."); the caller then deletes the image it made, if any. `metadata` receives
// what the file says beside its pixels, for the glue to attach.
bool OpenThroughModule(const std::string& filename, const MakeLayer& makeLayer, hosting::PngMetadata* metadata,
                       std::string* error);

// What GIMP's own PNG loader makes of a file's metadata, for either version's glue to attach.
struct OpenedMetadata {
    std::string comment;  // the "gimp-comment" parasite (UTF-8), "" for none
    bool resolution = false;
    double xResolution = 0, yResolution = 0;  // pixels an inch
    bool millimetres = false;                 // the image's unit: a pHYs in metres
    std::string gamma;        // GIMP 2.10's "gamma" parasite (the file gamma as text), "" for none
    std::string profileName;  // the "icc-profile-name" parasite, "" for none
};
// `currentX` and `currentY` are the new image's resolution, which a pHYs of unknown unit only
// stretches to its aspect ratio.
OpenedMetadata MetadataForGimp(const hosting::PngMetadata& metadata, double currentX, double currentY);

// Says on standard error, as GIMP's own loader has libpng do, which chunks were not taken.
void TellSkippedChunks(const std::string& filename, const hosting::PngMetadata& metadata);

enum class ExportOutcome { exported, cancelled, failed };

// The drawable of an export as GIMP's export machinery made it: one layer, gray or RGB.
struct ExportSource {
    GeglBuffer* buffer = nullptr;  // taken over by the export
    bool layerless = false;        // the image has no layer to export
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;
    bool indexed = false;  // still indexed after the machinery: the module does not write it
    bool alpha = false;
    bool eightBit = false;     // an 8-bit precision: exported at 8 bits
    bool sixteenBit = false;   // a 16-bit integer precision: at 16 bits
    bool linear = false;       // linear samples, made perceptual on reading
    // What the image carries that the file does not keep ("its 16-bit samples", ...).
    std::vector<std::string> notSaved;
    // The chunks that GIMP's own PNG export writes beside the pixels (gimp/ExportChunks.h),
    // inserted after IHDR once the module's file is complete.
    std::vector<hosting::PngChunkData> chunks;
    // Fully transparent pixels keep their colour; else it becomes 0, as file-png makes it.
    bool saveTransparent = false;
};

// The export of a drawable of `width` x `height` in an image of `baseType` and `precision`: 8 bits
// for GIMP's 8-bit precisions, 16 bits for every other; linear samples made perceptual on reading.
ExportSource ExportSourceOf(GimpImageBaseType baseType, GimpPrecision precision, int32_t width, int32_t height,
                            bool alpha);

// The colours of fully transparent pixels of a row in the host's layout (alpha the last plane)
// become 0, as GIMP's own PNG export makes them unless asked to keep them: such a file
// compresses better, and shows the same.
void ClearTransparentColours(const host::ImageInfo& info, uint8_t* row);

// The one message of an export about what the file does not keep, "" when it keeps everything:
// deeper precisions at 16 bits, linear samples as perceptual ones, and `notSaved`.
std::string ExportNote(const ExportSource& source);

// Exports the drawable to `filename`, with source.chunks after its IHDR. On failure the whole message is in `error` ("Could not
// export 'NAME' through Lumarine: ..."), no part of a file is left, and a file of that name is as
// it was; a source without a layer or still indexed is refused before the module is loaded.
ExportOutcome ExportThroughModule(const std::string& filename, ExportSource source, std::string* error);

}  // namespace lumarine::gimp

#endif
