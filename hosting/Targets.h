// Where an output name leads, and whether it can be written.
#ifndef LUMARINE_HOSTING_TARGETS_H
#define LUMARINE_HOSTING_TARGETS_H

#include <sys/types.h>

#include <string>

namespace lumarine::hosting {

// Symbolic links are followed to the file they name; a name that leads to an open descriptor of
// this program (/dev/stdout, /dev/fd/N, /proc/self/fd/N) or to something that is not a regular
// file (a terminal, a pipe, a device) is a stream, written in place; anything else is a file,
// replaced by renaming a finished temporary over it.
struct ResolvedTarget {
    enum class Kind { file, descriptor, device };
    Kind kind = Kind::file;
    std::string file;  // file: the path after following links; device: the path to open
    int fd = -1;       // descriptor: the program's own descriptor
    bool exists = false;
    dev_t device = 0;  // of an existing file
    ino_t inode = 0;
    mode_t mode = 0;   // its permission bits
};
bool ResolveTarget(const std::string& target, ResolvedTarget* out, std::string* error);
// Whether an output name leads to a stream (a device, a pipe, a descriptor), which is written, not
// replaced, and cannot be read back. Standard output is no name here: a host asks for it.
bool IsStreamTarget(const std::string& target);

// Whether a target can be written: not a directory, not a file that is read-only, in a directory
// that exists. Gives the reason when it cannot.
bool CheckTarget(const std::string& target, std::string* error);

}  // namespace lumarine::hosting

#endif
