// The session's own records of what it gave the module: buffers, handles and descriptor tokens.
// Internal to the host model.
#ifndef LUMARINE_HOST_SESSIONPARTS_H
#define LUMARINE_HOST_SESSIONPARTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/HostModel.h"

namespace lumarine::host {

// A buffer or a handle: bytes of the host's that the module locks to reach them.
struct HostSession::Block {
    std::vector<uint8_t> bytes;
    int locks = 0;

    // A block of no bytes still has an address.
    void* lock()
    {
        ++locks;
        return bytes.empty() ? static_cast<void*>(this) : bytes.data();
    }
    // False when the block is not locked.
    bool unlock()
    {
        if (locks == 0) return false;
        --locks;
        return true;
    }
};

struct HostSession::WriteToken {
    std::vector<DescriptorPut> items;
};

struct HostSession::ReadToken {
    std::vector<DescriptorPut> items;
    size_t next = 0;
    bool valueTaken = true;
};

}  // namespace lumarine::host

#endif
