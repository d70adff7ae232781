// How the plug-in ends when GIMP ends it in the middle of an export: by a signal (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT), by GIMP's quit message, or by its pipe to GIMP closed when GIMP has gone. In
// each case no temporary file of the export is left beside its target.
#ifndef LUMARINE_GIMP_PLUGINEND_H
#define LUMARINE_GIMP_PLUGINEND_H

namespace lumarine::gimp {

// Called on the plug-in's main thread at the start of each run, before GEGL starts its threads
// (which take over the thread's signal mask); later calls do nothing. The signals above go to one
// thread that waits for them, removes the temporaries and ends the plug-in by the signal; libgimp
// ends the plug-in with exit() on a quit message or a closed pipe, and the temporaries are removed
// then too.
void RemoveTemporariesWhenEnded();

}  // namespace lumarine::gimp

#endif
