// The module as the plug-in uses it: the module file found beside the plug-in (or named by
// LUMARINE_MODULE) and checked by its property list as lumarine checks it, and host sessions whose
// warning boxes become GIMP messages and whose progress calls drive GIMP's progress bar.
#ifndef LUMARINE_GIMP_MODULESESSION_H
#define LUMARINE_GIMP_MODULESESSION_H

#include <memory>
#include <string>

#include "hosting/ModuleFile.h"
#include "hosting/PngTransfer.h"

namespace lumarine::gimp {

// Where the plug-in looks for the module file after $LUMARINE_MODULE (hosting::FindModuleFile):
// Lumarine.so in the plug-in's own folder, then the installed module (lib/lumarine/ of the prefix
// whose GIMP plug-in folder holds the plug-in), then lib/lumarine/ under the configured install
// prefix; found nowhere, the error names the plug-in's folder and LUMARINE_MODULE.
hosting::ModuleLookup PlugInModuleLookup();

// Loads the module file; on failure says why ("cannot use the module: ..."), for a message that
// names Lumarine already.
bool LoadModule(hosting::ModuleFile* module, std::string* error);

// What the session of one open or export does: boxes are shown with gimp_message; progress moves
// the bar that gimp_progress_init started.
hosting::SessionCallbacks GimpCallbacks();

// The module's About box (selector 0) as UTF-8 text: its caption, a blank line, its text. Empty
// when the module showed no box.
std::string AboutText(const hosting::ModuleFile& module);

}  // namespace lumarine::gimp

#endif
