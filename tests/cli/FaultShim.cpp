// Loaded into lumarine with LD_PRELOAD by the tests, it makes the faults of a real disk that a
// test cannot make on demand: a read that fails with EIO, a write that fails with ENOSPC while the
// disk has room (as when another job's temporary was removed since), a file rewritten between
// the module's two passes. Only files whose path begins with LUMARINE_FAULT_PATH are touched;
// LUMARINE_FAULT says what happens to them:
//   read-eio=N    a read of the file's bytes from offset N on fails with EIO (one that begins
//                 before N stops at N), so that the host's look at the signature still passes
//   write-enospc  every write fails with ENOSPC
//   rewrite=N     the Nth rewind of the file (a seek to its start) first cuts it to half its size
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {

enum class Fault { none, readEio, writeNoSpace, rewrite };

struct Plan {
    Fault fault = Fault::none;
    long long at = 0;
    const char* path = nullptr;
};

const Plan& ThePlan()
{
    static const Plan plan = [] {
        Plan p;
        const char* fault = getenv("LUMARINE_FAULT");
        p.path = getenv("LUMARINE_FAULT_PATH");
        if (fault == nullptr || p.path == nullptr || p.path[0] == 0) return p;
        if (strncmp(fault, "read-eio=", 9) == 0) {
            p.fault = Fault::readEio;
            p.at = atoll(fault + 9);
        } else if (strcmp(fault, "write-enospc") == 0) {
            p.fault = Fault::writeNoSpace;
        } else if (strncmp(fault, "rewrite=", 8) == 0) {
            p.fault = Fault::rewrite;
            p.at = atoll(fault + 8);
        }
        return p;
    }();
    return plan;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The path that fd leads to, when the plan is about it.
bool Planned(int fd, Fault fault, char* path = nullptr)
{
    const Plan& plan = ThePlan();
    if (plan.fault != fault) return false;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int saved = errno;
    const ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (n <= 0) return false;
    target[n] = 0;
    if (strncmp(target, plan.path, strlen(plan.path)) != 0) return false;
    if (path != nullptr) strcpy(path, target);
    return true;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using SeekFn = off_t (*)(int, off_t, int);

// How much of a read of n bytes at `offset` may go through before the planned EIO; -1 for none.
ssize_t ReadAllowed(int fd, size_t n, off_t offset)
{
    if (!Planned(fd, Fault::readEio)) return static_cast<ssize_t>(n);
    const long long at = ThePlan().at;
    if (offset >= at) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(offset + static_cast<off_t>(n) > at ? at - offset : static_cast<long long>(n));
}

ssize_t PlannedRead(int fd, void* buffer, size_t n)
{
    static const ReadFn next = Next<ReadFn>("read");
    if (ThePlan().fault == Fault::readEio) {
        static const SeekFn seek = Next<SeekFn>("lseek");
        const off_t offset = seek(fd, 0, SEEK_CUR);
        if (offset >= 0) {
            const ssize_t allowed = ReadAllowed(fd, n, offset);
            if (allowed < 0) return -1;
            n = static_cast<size_t>(allowed);
        }
    }
    return next(fd, buffer, n);
}

ssize_t PlannedPread(int fd, void* buffer, size_t n, off_t offset)
{
    static const PreadFn next = Next<PreadFn>("pread");
    const ssize_t allowed = ReadAllowed(fd, n, offset);
    if (allowed < 0) return -1;
    return next(fd, buffer, static_cast<size_t>(allowed), offset);
}

off_t PlannedSeek(int fd, off_t offset, int whence)
{
    static const SeekFn next = Next<SeekFn>("lseek");
    static int rewinds = 0;
    char path[PATH_MAX];
    if (offset == 0 && whence == SEEK_SET && Planned(fd, Fault::rewrite, path) && ++rewinds == ThePlan().at) {
        const off_t end = next(fd, 0, SEEK_END);
        if (end > 0) truncate(path, end / 2);
    }
    return next(fd, offset, whence);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t n)
{
    return PlannedRead(fd, buffer, n);
}

ssize_t __read_chk(int fd, void* buffer, size_t n, size_t)
{
    return PlannedRead(fd, buffer, n);
}

ssize_t pread(int fd, void* buffer, size_t n, off_t offset)
{
    return PlannedPread(fd, buffer, n, offset);
}

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset)
{
    return PlannedPread(fd, buffer, n, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t n, off_t offset, size_t)
{
    return PlannedPread(fd, buffer, n, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t n, off_t offset, size_t)
{
    return PlannedPread(fd, buffer, n, offset);
}

ssize_t write(int fd, const void* buffer, size_t n)
{
    static const WriteFn next = Next<WriteFn>("write");
    if (Planned(fd, Fault::writeNoSpace)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, buffer, n);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static const WritevFn next = Next<WritevFn>("writev");
    if (Planned(fd, Fault::writeNoSpace)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, pieces, count);
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    return PlannedSeek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) noexcept
{
    return PlannedSeek(fd, offset, whence);
}

}  // extern "C"
