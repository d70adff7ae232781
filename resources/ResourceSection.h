// The module's resources as linked into it: the bytes of its ".lumarine_rsrc" section, generated
// at build time from the definitions (see ResourceDirectory.h for the layout). The module reads
// its string table from here, so that it shows exactly the texts that a host finds in the file.
#ifndef LUMARINE_RESOURCES_RESOURCESECTION_H
#define LUMARINE_RESOURCES_RESOURCESECTION_H

#include <stdint.h>

extern const unsigned char kResourceSection[];
extern const uint32_t kResourceSectionSize;

#endif
