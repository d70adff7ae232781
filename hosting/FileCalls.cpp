/*
 * Wraps POSIX descriptor calls so that callers see a transfer as whole or failed. The write loops
 * advance past what the kernel took and hand a failure back as an errno value, which
 * WriteFailureText or ErrnoText turns into words. The positioned read reports only success or
 * failure, and the temporary file's error comes back as a finished sentence.
 */
#include "hosting/FileCalls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumarine::hosting {

bool WriteAll(int fd, const void* bytes, size_t n, int* error)
{
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t put = ::write(fd, at, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        at += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool WriteAllOf(int fd, const void* first, size_t n, const void* second, size_t m, int* error)
{
    struct iovec pieces[2] = {{const_cast<void*>(first), n}, {const_cast<void*>(second), m}};
    // An empty first piece is skipped at the start; with both empty, one zero-length writev ends
    // the loop.
    struct iovec* at = n != 0 ? pieces : pieces + 1;
    int count = n != 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t put = ::writev(fd, at, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        size_t done = static_cast<size_t>(put);
        // Drops the pieces written whole, then trims the one cut short: with n = 10, m = 5 and put
        // = 12, the first goes, done falls to 2, and the second resumes at its byte 2 with 3 left.
        while (count > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    return true;
}

int MakeAnonymousTemporary(std::string* error)
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && dir[0] != 0 ? dir : "/tmp";
    int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Reached when the unnamed open fails, as on a file system without O_TMPFILE; a named file is
    // made and its name removed at once.
    std::string pattern = base + "/lumarine-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file in " + base + ": " + ErrnoText(errno);
        return -1;
    }
    ::unlink(name.data());
    return fd;
}

std::string ErrnoText(int error)
{
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? text : "unknown error";
}

std::string WriteFailureText(int error)
{
    struct rlimit limit {};
    // EFBIG can also come from the file system's own maximum, so the limit is named only when one
    // is set.
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) + " bytes was reached";
    return ErrnoText(error);
}

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool ReadAllAt(int fd, uint8_t* out, size_t n, int64_t at)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes; `out` may then be partly filled.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace lumarine::hosting
