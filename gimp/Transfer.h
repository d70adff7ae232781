// An open and an export through the module, for either GIMP version: the module file found and
// checked, the session wired to GIMP's messages and progress bar, the rows moved between the
// module and GEGL buffers, and the exported file placed only when complete. Each version's glue
// makes the image and layer of an open and hands over the drawable of an export.
#ifndef LUMARINE_GIMP_TRANSFER_H
#define LUMARINE_GIMP_TRANSFER_H

#include <gegl.h>

#include <functional>
#include <string>
#include <vector>

#include "gimp/GeglStores.h"

namespace lumarine::gimp {

// The name of a file as GIMP shows it (UTF-8).
std::string DisplayName(const std::string& filename);

// Makes the image and its one layer for an opened file and answers a reference to the layer's
// buffer; null with the reason in `error` when GIMP could not.
using MakeLayer = std::function<GeglBuffer*(const LayerShape& shape, std::string* error)>;

// Opens `filename` through the module into the layer that makeLayer makes. Answers false with the
// whole message in `error` ("Could not open 'NAME' through Lumarine: ..."); the caller then
// deletes the image it made, if any.
bool OpenThroughModule(const std::string& filename, const MakeLayer& makeLayer, std::string* error);

enum class ExportOutcome { exported, cancelled, failed };

// The drawable of an export as GIMP's export machinery made it: one layer, gray or RGB.
struct ExportSource {
    GeglBuffer* buffer = nullptr;  // taken over by the export
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;
    bool alpha = false;
    bool eightBit = false;     // an 8-bit precision: exported at 8 bits
    bool sixteenBit = false;   // a 16-bit integer precision: at 16 bits
    bool linear = false;       // linear samples, made perceptual on reading
    // What the image carries that the module does not write ("its ICC profile", ...).
    std::vector<std::string> notSaved;
};

// The one message of an export about what the file does not keep, "" when it keeps everything:
// deeper precisions at 16 bits, linear samples as perceptual ones, and `notSaved`.
std::string ExportNote(const ExportSource& source);

// Exports the drawable to `filename`. On failure the whole message is in `error`, no part of a
// file is left, and a file of that name is as it was.
ExportOutcome ExportThroughModule(const std::string& filename, ExportSource source, std::string* error);

}  // namespace lumarine::gimp

#endif
