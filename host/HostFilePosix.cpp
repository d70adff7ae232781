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
#include "host/CallbackBoundary.h"
#include "host/SystemFile.h"
#include "protocol/SystemHooks.h"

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

int SeekOrigin(int16_t origin)
{
    return origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
}
}  // namespace

// The module's file calls: those on the calling session's open file go through the session, with
// its faults; any other file is the system's.
struct FileHooks {
    static HostSession* SessionOf(FileRef file)
    {
        HostSession* session = HostSession::current();
        return session != nullptr && file == session->file().fd ? session : nullptr;
    }

    static int32_t Read(FileRef file, void* buffer, int32_t count)
    {
        if (HostSession* session = SessionOf(file))
            return RunAtCallback<int32_t>(-1, [&] { return session->fileRead(buffer, count); });
        const ssize_t got = ::read(static_cast<int>(file), buffer, static_cast<size_t>(std::max(count, 0)));
        return got < 0 ? -1 : static_cast<int32_t>(got);
    }

    static int32_t Write(FileRef file, const void* buffer, int32_t count)
    {
        if (HostSession* session = SessionOf(file))
            return RunAtCallback<int32_t>(-1, [&] { return session->fileWrite(buffer, count); });
        const ssize_t put = ::write(static_cast<int>(file), buffer, static_cast<size_t>(std::max(count, 0)));
        return put < 0 ? -1 : static_cast<int32_t>(put);
    }

    static int32_t Seek(FileRef file, int32_t offset, int16_t origin)
    {
        if (HostSession* session = SessionOf(file))
            return RunAtCallback<int32_t>(-1, [&] { return session->fileSeek(offset, origin); });
        const off_t at = ::lseek(static_cast<int>(file), offset, SeekOrigin(origin));
        return at < 0 ? -1 : static_cast<int32_t>(at);
    }
};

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
    fileError_ = 0;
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

int64_t SystemFilePosition(int file)
{
    return ::lseek(file, 0, SEEK_CUR);
}

int32_t SystemFileRead(int file, void* buffer, int32_t count)
{
    return MoveAll(count, [&](int32_t at, size_t n) { return ::read(file, static_cast<char*>(buffer) + at, n); });
}

int32_t SystemFileWrite(int file, const void* buffer, int32_t count)
{
    return MoveAll(count, [&](int32_t at, size_t n) { return ::write(file, static_cast<const char*>(buffer) + at, n); });
}

int32_t SystemFileSeek(int file, int32_t offset, int16_t origin)
{
    const off_t at = ::lseek(file, offset, SeekOrigin(origin));
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

}  // namespace lumarine::host

// The module's system services on Linux come through the host program: message boxes reach the
// session that is calling, and the session's open file carries its injected faults.
extern "C" __attribute__((visibility("default"))) const LumarineSystemHookTable* LumarineSystemHooks()
{
    using namespace lumarine::host;
    static const LumarineSystemHookTable table = {BoxHook, FileHooks::Read, FileHooks::Write, FileHooks::Seek};
    return &table;
}
