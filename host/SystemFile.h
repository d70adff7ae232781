// The system layer of the host's open file and of the module's fallback memory, one file per
// system (HostFilePosix.cpp, HostFileWindows.cpp). Internal to the host model.
#ifndef LUMARINE_HOST_SYSTEMFILE_H
#define LUMARINE_HOST_SYSTEMFILE_H

#include <cstdint>

namespace lumarine::host {

// The file's position, or -1 when the system cannot tell it.
int64_t SystemFilePosition(int file);
// Moves `count` bytes (count > 0) between the buffer and the file at its position; answers the
// bytes moved, fewer at the end of the file, or -1 when the system call fails.
int32_t SystemFileRead(int file, void* buffer, int32_t count);
int32_t SystemFileWrite(int file, const void* buffer, int32_t count);
// Moves the position (origin 0 from the start, 1 from here, 2 from the end); answers the new
// position or -1.
int32_t SystemFileSeek(int file, int32_t offset, int16_t origin);

// The module takes its fallback blocks from the system's zero-filled memory; the host gives them
// back the same way.
void ReleaseModuleBlock(void* block);

}  // namespace lumarine::host

#endif
