// What a host model session saw of the module: boxes, progress, descriptor items, blocks, the
// calls made to each host procedure and the protocol faults it noticed.
#ifndef LUMARINE_HOST_HOSTRECORD_H
#define LUMARINE_HOST_HOSTRECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "protocol/HostInterface.h"

namespace lumarine::host {

struct BoxShown {
    intptr_t owner = 0;
    std::string text;
    bool hasCaption = false;
    std::string caption;
    uint32_t style = 0;
};

struct ProgressCall {
    int32_t done;
    int32_t total;
};

struct DescriptorPut {
    DescriptorKeyID key;
    uint32_t type;  // a four-character type code: 'bool', 'long', ...
    int64_t value;
};

struct BlockSeen {
    HostRect rect;
    int16_t loPlane, hiPlane, colBytes;
    int32_t rowBytes, planeBytes;
};

// The host procedures whose calls the host counts.
enum class HostCall : uint8_t {
    allocateBuffer, lockBuffer, unlockBuffer, freeBuffer, bufferSpace,
    newHandle, disposeHandle, getHandleSize, setHandleSize, lockHandle, unlockHandle, recoverSpace,
    advanceState, progress, messageBox,
    openWriteDescriptor, putDescriptorItem, closeWriteDescriptor, openReadDescriptor, closeReadDescriptor,
    fileRead, fileWrite, fileSeek,
};
constexpr size_t kHostCallCount = static_cast<size_t>(HostCall::fileSeek) + 1;
const char* Name(HostCall call);

// Calls made to each host procedure.
class CallCounts {
public:
    int64_t& operator[](HostCall call) { return counts_[static_cast<size_t>(call)]; }
    int64_t operator[](HostCall call) const { return counts_[static_cast<size_t>(call)]; }
    bool operator==(const CallCounts& other) const { return counts_ == other.counts_; }
    bool operator!=(const CallCounts& other) const { return counts_ != other.counts_; }

private:
    std::array<int64_t, kHostCallCount> counts_{};
};
// The counts that are not zero, by name: "lockHandle 2, unlockHandle 2".
std::ostream& operator<<(std::ostream& out, const CallCounts& counts);

// What the host saw during the calls, for tests and for host programs.
struct HostRecord {
    std::vector<BoxShown> boxes;
    std::vector<ProgressCall> progress;
    std::vector<DescriptorPut> puts;
    std::vector<BlockSeen> blocks;   // one per advanceState call
    CallCounts calls;
    std::vector<std::string> violations;  // protocol faults the host noticed in the module
    // Exceptions of the host's own code (a store, the file) stopped at the callback that the
    // module called, and answered as that callback's failure (host/CallbackBoundary.h).
    std::vector<std::string> callbackExceptions;
    int64_t count(HostCall call) const { return calls[call]; }
};

}  // namespace lumarine::host

#endif
