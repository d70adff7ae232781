// The temporary files that outputs are written to beside their targets, listed while they stand
// under their own names, so that a program that must end at once (on a signal) removes them
// first. A temporary is made and listed in one step under the list's lock: none exists unlisted.
#ifndef LUMARINE_HOSTING_TEMPORARIES_H
#define LUMARINE_HOSTING_TEMPORARIES_H

#include <string>

namespace lumarine::hosting {

// Makes a new file from `path`, a mkstemp pattern (ending in XXXXXX) that becomes the file's
// name, and lists it. Answers its descriptor (close-on-exec), or -1 with errno set: ECANCELED
// once RemoveListedTemporaries has run.
int CreateListedTemporary(std::string* path);
// The file no longer stands under its temporary name: renamed over its target, or removed.
void UnlistTemporary(const std::string& path);
// Removes every listed temporary and makes no more: for a program that is about to end. It takes
// the list's lock, so it runs in an ordinary thread, never in a signal handler.
void RemoveListedTemporaries();

}  // namespace lumarine::hosting

#endif
