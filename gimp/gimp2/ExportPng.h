// The export of file-lumarine-png-save: GIMP's export machinery makes of the image what the
// module takes (one layer, gray or RGB, with or without alpha), the drawable's rows are read from
// its GEGL buffer as the module asks for them, and the file reaches its name only when complete.
#ifndef LUMARINE_GIMP_GIMP2_EXPORTPNG_H
#define LUMARINE_GIMP_GIMP2_EXPORTPNG_H

#include <libgimp/gimp.h>

#include <string>

#include "gimp/ExportChunks.h"
#include "gimp/Transfer.h"

namespace lumarine::gimp {

// file-png's choices as the user last saved them (the "png-save-defaults" parasite that GIMP's
// own PNG export keeps, which file-png-set-defaults and its dialog write), else its built-in ones.
ExportChoices SavedPngChoices();

// Exports the drawable of the image to `filename`, with the chunks GIMP's own PNG export writes
// under `choices`. On failure the reason is in `error`, no part
// of a file is left, and a file of that name is as it was.
ExportOutcome ExportPng(gint32 image, gint32 drawable, const std::string& filename, GimpRunMode runMode,
                        const ExportChoices& choices, std::string* error);

}  // namespace lumarine::gimp

#endif
