// The names of the host calls, for messages.
#include "host/HostRecord.h"

#include <ostream>

namespace lumarine::host {

// Turns HostCall values into text and prints a CallCounts as one line that lists just the
// procedures called. The stream operator walks the enumeration by number and takes each word from
// Name, so an enumerator without a case here would print as "?".
const char* Name(HostCall call)
{
    switch (call) {
    case HostCall::allocateBuffer: return "allocateBuffer";
    case HostCall::lockBuffer: return "lockBuffer";
    case HostCall::unlockBuffer: return "unlockBuffer";
    case HostCall::freeBuffer: return "freeBuffer";
    case HostCall::bufferSpace: return "bufferSpace";
    case HostCall::newHandle: return "newHandle";
    case HostCall::disposeHandle: return "disposeHandle";
    case HostCall::getHandleSize: return "getHandleSize";
    case HostCall::setHandleSize: return "setHandleSize";
    case HostCall::lockHandle: return "lockHandle";
    case HostCall::unlockHandle: return "unlockHandle";
    case HostCall::recoverSpace: return "recoverSpace";
    case HostCall::advanceState: return "advanceState";
    case HostCall::progress: return "progress";
    case HostCall::messageBox: return "messageBox";
    case HostCall::openWriteDescriptor: return "openWriteDescriptor";
    case HostCall::putDescriptorItem: return "putDescriptorItem";
    case HostCall::closeWriteDescriptor: return "closeWriteDescriptor";
    case HostCall::openReadDescriptor: return "openReadDescriptor";
    case HostCall::closeReadDescriptor: return "closeReadDescriptor";
    case HostCall::fileRead: return "fileRead";
    case HostCall::fileWrite: return "fileWrite";
    case HostCall::fileSeek: return "fileSeek";
    }
    // Reached only by a value that matches no case, such as a number cast from past fileSeek;
    // callers still get a printable string, not null.
    return "?";
}

std::ostream& operator<<(std::ostream& out, const CallCounts& counts)
{
    // Stays empty until a count has been written, so no comma leads the line; with no calls
    // counted, nothing is printed.
    const char* separator = "";
    // The cast needs the enumerators to run from 0 without gaps and fileSeek to stay last, since
    // kHostCallCount is computed from it.
    for (size_t i = 0; i < kHostCallCount; ++i) {
        const auto call = static_cast<HostCall>(i);
        if (counts[call] == 0) continue;
        out << separator << Name(call) << ' ' << counts[call];
        separator = ", ";
    }
    return out;
}

}  // namespace lumarine::host
