// The module's calls on the host's open file, with the faults of HostSetup: one rule for where an
// injected fault cuts a transfer, whatever the system below.
#include "host/HostModel.h"

#include <algorithm>
#include <cerrno>

#include "host/SystemFile.h"

namespace lumarine::host {

namespace {
// How much of a transfer of `count` bytes at `position` may move before the injected file fault,
// and whether the call then fails (a failing file) or just stops there (a short one). A position
// that the system cannot tell is not cut.
struct FaultCut {
    int32_t allowed;
    bool failAfter;
};

// The file's position is asked for only when a fault is planned: it would cost a system call
// before every read and write of the module.
FaultCut CutAtFault(const HostSetup& setup, int file, int32_t count)
{
    if (setup.failFileAtByte < 0) return {count, false};
    const int64_t position = SystemFilePosition(file);
    if (position < 0 || position + count <= setup.failFileAtByte) return {count, false};
    return {static_cast<int32_t>(std::max<int64_t>(0, setup.failFileAtByte - position)), !setup.fileShort};
}

// A read or write of `count` bytes under the fault's cut: `move` transfers the bytes that may go
// through (never none: a write of no bytes truncates a Windows file), `*moved` counts them.
// A transfer that the system refuses leaves its errno in `*error`.
template <typename Move>
int32_t CutTransfer(const HostSetup& setup, int file, int32_t count, int64_t* moved, int* error, Move move)
{
    if (count < 0) return -1;
    const FaultCut cut = CutAtFault(setup, file, count);
    if (cut.failAfter && cut.allowed == 0) return -1;
    const int32_t done = cut.allowed > 0 ? move(cut.allowed) : 0;
    if (done < 0) {
        *error = errno;
        return -1;
    }
    *moved += done;
    return cut.failAfter ? -1 : done;
}
}  // namespace

int32_t HostSession::fileRead(void* buffer, int32_t count)
{
    if (setup.failFileRead.hits(countCall(HostCall::fileRead))) return -1;
    return CutTransfer(setup, file_.fd, count, &bytesRead_, &fileError_,
                       [&](int32_t n) { return SystemFileRead(file_.fd, buffer, n); });
}

int32_t HostSession::fileWrite(const void* buffer, int32_t count)
{
    countCall(HostCall::fileWrite);
    return CutTransfer(setup, file_.fd, count, &bytesWritten_, &fileError_,
                       [&](int32_t n) { return SystemFileWrite(file_.fd, buffer, n); });
}

int32_t HostSession::fileSeek(int32_t offset, int16_t origin)
{
    const int64_t n = countCall(HostCall::fileSeek);
    if (setup.failSeek.hits(n)) return -1;
    return SystemFileSeek(file_.fd, offset, origin);
}

}  // namespace lumarine::host
