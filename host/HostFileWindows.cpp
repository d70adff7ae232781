// The host's open file on Windows: an HFILE that the host owns. The module receives it as the data
// fork and calls _lread, _lwrite and _llseek on it itself, so the faults of HostSetup reach only
// the host's own calls (HostFile.cpp, over the system calls below), never the module's; a Windows
// host cannot stand between the module and its file the way the Linux hooks let a host do.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/HostModel.h"
#include "host/SystemFile.h"

namespace lumarine::host {

namespace {
// A Win32 HFILE is the file's kernel handle, narrowed to an int.
HFILE ToHFile(HANDLE handle)
{
    return static_cast<HFILE>(HandleToLong(handle));
}

HANDLE ToHandle(int file)
{
    return LongToHandle(file);
}

constexpr UINT kFileFailed = static_cast<UINT>(HFILE_ERROR);

bool OpenPath(const std::string& path, DWORD access, DWORD disposition, HFILE* file)
{
    const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    *file = ToHFile(handle);
    return true;
}
}  // namespace

// The Windows module's fallback blocks are fixed global memory.
void ReleaseModuleBlock(void* block)
{
    if (block != nullptr) GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

void HostSession::closeFile()
{
    if (file_.owned && file_.fd >= 0) _lclose(static_cast<HFILE>(file_.fd));
    file_ = HostFile{};
}

void HostSession::useFile(int fd, bool takeOwnership)
{
    if (file_.owned && file_.fd >= 0 && file_.fd != fd) _lclose(static_cast<HFILE>(file_.fd));
    file_.fd = fd;
    file_.owned = takeOwnership;
    file_.path.clear();
    fileError_ = 0;
}

bool HostSession::openFileForReading(const std::string& path)
{
    HFILE file = HFILE_ERROR;
    if (!OpenPath(path, GENERIC_READ, OPEN_EXISTING, &file)) return false;
    useFile(file, true);
    file_.path = path;
    return true;
}

bool HostSession::createFileForWriting(const std::string& path)
{
    HFILE file = HFILE_ERROR;
    if (!OpenPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, &file)) return false;
    useFile(file, true);
    file_.path = path;
    return true;
}

void HostSession::useMemoryFile(const std::vector<uint8_t>& contents)
{
    // Windows has no anonymous file that takes an HFILE: a temporary file that the system deletes
    // when the host closes it stands in.
    char directory[MAX_PATH + 1] = {};
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH) return;
    if (GetTempFileNameA(directory, "lmr", 0, path) == 0) return;
    const HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return;
    }
    size_t done = 0;
    while (done < contents.size()) {
        DWORD put = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 30));
        if (!WriteFile(handle, contents.data() + done, wanted, &put, nullptr) || put == 0) break;
        done += put;
    }
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    useFile(ToHFile(handle), true);
}

std::vector<uint8_t> HostSession::fileContents() const
{
    std::vector<uint8_t> bytes;
    if (file_.fd < 0) return bytes;
    const HANDLE handle = ToHandle(file_.fd);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || size.QuadPart <= 0) return bytes;
    // Reading moves the file's one position; the host puts it back where the module left it.
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return bytes;
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN)) return bytes;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!ReadFile(handle, bytes.data() + done, wanted, &got, nullptr) || got == 0) break;
        done += got;
    }
    bytes.resize(done);
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return bytes;
}

int64_t SystemFilePosition(int file)
{
    const LONG position = _llseek(static_cast<HFILE>(file), 0, FILE_CURRENT);
    return position == HFILE_ERROR ? -1 : position;
}

int32_t SystemFileRead(int file, void* buffer, int32_t count)
{
    const UINT got = _lread(static_cast<HFILE>(file), buffer, static_cast<UINT>(count));
    // _lread and _lwrite set no errno; the session keeps one for a failed call.
    if (got == kFileFailed) errno = EIO;
    return got == kFileFailed ? -1 : static_cast<int32_t>(got);
}

int32_t SystemFileWrite(int file, const void* buffer, int32_t count)
{
    const UINT put = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), static_cast<UINT>(count));
    if (put == kFileFailed) errno = EIO;
    return put == kFileFailed ? -1 : static_cast<int32_t>(put);
}

int32_t SystemFileSeek(int file, int32_t offset, int16_t origin)
{
    const LONG at = _llseek(static_cast<HFILE>(file), offset, origin);
    return at == HFILE_ERROR ? -1 : static_cast<int32_t>(at);
}

}  // namespace lumarine::host
