// The host's open file on a POSIX system: a file descriptor that the host owns, and the hooks
// through which the module's file calls and message boxes reach the calling session.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/HostModel.h"
#include "module/protocol/SystemHooks.h"

namespace lumarine::host {

namespace {
int BoxHook(intptr_t owner, const char* text, const char* caption, uint32_t style)
{
    HostSession* session = HostSession::current();
    if (session == nullptr) {
        std::fprintf(stderr, "%s%s%s\n", caption != nullptr ? caption : "", caption != nullptr ? ": " : "",
                     text != nullptr ? text : "");
        return 1;
    }
    return session->showBox(owner, text, caption, style);
}

bool IsSessionFile(FileRef file)
{
    return HostSession::current() != nullptr && file == HostSession::current()->file().fd;
}

int SeekOrigin(int16_t origin)
{
    return origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
}

int32_t ReadHook(FileRef file, void* buffer, int32_t count)
{
    if (IsSessionFile(file)) return HostSession::current()->fileRead(buffer, count);
    const ssize_t got = ::read(static_cast<int>(file), buffer, static_cast<size_t>(std::max(count, 0)));
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t WriteHook(FileRef file, const void* buffer, int32_t count)
{
    if (IsSessionFile(file)) return HostSession::current()->fileWrite(buffer, count);
    const ssize_t put = ::write(static_cast<int>(file), buffer, static_cast<size_t>(std::max(count, 0)));
    return put < 0 ? -1 : static_cast<int32_t>(put);
}

int32_t SeekHook(FileRef file, int32_t offset, int16_t origin)
{
    if (IsSessionFile(file)) return HostSession::current()->fileSeek(offset, origin);
    const off_t at = ::lseek(static_cast<int>(file), offset, SeekOrigin(origin));
    return at < 0 ? -1 : static_cast<int32_t>(at);
}
}  // namespace

// The Linux module's fallback blocks come from calloc.
void ReleaseModuleBlock(void* block)
{
    std::free(block);
}

void HostSession::closeFile()
{
    if (file_.owned && file_.fd >= 0) ::close(file_.fd);
    file_ = HostFile{};
}

void HostSession::useFile(int fd, bool takeOwnership)
{
    if (file_.owned && file_.fd >= 0 && file_.fd != fd) ::close(file_.fd);
    file_.fd = fd;
    file_.owned = takeOwnership;
    file_.path.clear();
}

bool HostSession::openFileForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    useFile(fd, true);
    file_.path = path;
    return true;
}

bool HostSession::createFileForWriting(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    useFile(fd, true);
    file_.path = path;
    return true;
}

void HostSession::useMemoryFile(const std::vector<uint8_t>& contents)
{
    const int fd = ::memfd_create("lumarine-host-file", MFD_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t put = ::write(fd, contents.data() + done, contents.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    useFile(fd, true);
}

std::vector<uint8_t> HostSession::fileContents() const
{
    std::vector<uint8_t> bytes;
    if (file_.fd < 0) return bytes;
    struct stat st {};
    if (::fstat(file_.fd, &st) != 0 || st.st_size <= 0) return bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(file_.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

namespace {
// How much of a transfer starting at `position` may move before the host's injected file fault,
// and whether the call then fails (a failing file) or just stops there (a short one).
struct FaultCut {
    int32_t allowed;
    bool failAfter;
};

// The file's position is asked for only when a fault is planned: it would cost a system call
// before every read and write of the module.
FaultCut CutAtFault(const HostSetup& setup, int fd, int32_t count)
{
    if (setup.failFileAtByte < 0) return {count, false};
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || position + count <= setup.failFileAtByte) return {count, false};
    return {static_cast<int32_t>(std::max<int64_t>(0, setup.failFileAtByte - position)), !setup.fileShort};
}

// Moves `wanted` bytes with `step` (read or write at an offset into the caller's buffer), going
// on after interruptions and partial transfers; stops at the end of the file. -1 on a failure.
template <typename Step>
int32_t MoveAll(int32_t wanted, Step step)
{
    int32_t done = 0;
    while (done < wanted) {
        const ssize_t moved = step(done, static_cast<size_t>(wanted - done));
        if (moved < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (moved == 0) break;
        done += static_cast<int32_t>(moved);
    }
    return done;
}
}  // namespace

int32_t HostSession::fileRead(void* buffer, int32_t count)
{
    this->count("fileRead");
    if (count < 0) return -1;
    const FaultCut cut = CutAtFault(setup, file_.fd, count);
    if (cut.failAfter && cut.allowed == 0) return -1;
    const int32_t done = MoveAll(cut.allowed, [&](int32_t at, size_t n) {
        return ::read(file_.fd, static_cast<char*>(buffer) + at, n);
    });
    if (done < 0) return -1;
    bytesRead_ += done;
    return cut.failAfter ? -1 : done;
}

int32_t HostSession::fileWrite(const void* buffer, int32_t count)
{
    this->count("fileWrite");
    if (count < 0) return -1;
    const FaultCut cut = CutAtFault(setup, file_.fd, count);
    if (cut.failAfter && cut.allowed == 0) return -1;
    const int32_t done = MoveAll(cut.allowed, [&](int32_t at, size_t n) {
        return ::write(file_.fd, static_cast<const char*>(buffer) + at, n);
    });
    if (done < 0) return -1;
    bytesWritten_ += done;
    return cut.failAfter ? -1 : done;
}

int32_t HostSession::fileSeek(int32_t offset, int16_t origin)
{
    const int64_t n = record.calls["fileSeek"]++;
    if (setup.failSeek.hits(n)) return -1;
    const off_t at = ::lseek(file_.fd, offset, SeekOrigin(origin));
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

}  // namespace lumarine::host

// The module's system services on Linux come through the host program: message boxes reach the
// session that is calling, and the session's open file carries its injected faults.
extern "C" __attribute__((visibility("default"))) const LumarineSystemHookTable* LumarineSystemHooks()
{
    using namespace lumarine::host;
    static const LumarineSystemHookTable table = {BoxHook, ReadHook, WriteHook, SeekHook};
    return &table;
}
