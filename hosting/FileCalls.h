// The system's file calls as the hosts use them: the text of an error, a whole write, an unlinked
// temporary file, and whether a descriptor is a terminal.
#ifndef LUMARINE_HOSTING_FILECALLS_H
#define LUMARINE_HOSTING_FILECALLS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumarine::hosting {

// Text of an errno value, as strerror gives it, thread-safe.
std::string ErrnoText(int error);
// The cause of a write that failed with `error`, as the user can act on it: the file-size limit
// (ulimit -f) by its size when that limit is what EFBIG met, else the errno's text.
std::string WriteFailureText(int error);

// Writes all n bytes, going on after interrupted writes; false with the errno on failure.
bool WriteAll(int fd, const void* bytes, size_t n, int* error);
// Writes the n bytes at `first` and then the m bytes at `second` with writev, going on after
// short and interrupted writes; false with the errno on failure.
bool WriteAllOf(int fd, const void* first, size_t n, const void* second, size_t m, int* error);
// Reads exactly n bytes at offset `at` with pread, going on after short and interrupted reads;
// false at the end of the file or on an error.
bool ReadAllAt(int fd, uint8_t* out, size_t n, int64_t at);
// An unlinked temporary file in $TMPDIR (or /tmp), open for reading and writing.
int MakeAnonymousTemporary(std::string* error);

bool IsTerminal(int fd);

}  // namespace lumarine::hosting

#endif
