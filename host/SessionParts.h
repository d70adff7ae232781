// The session's own records of what it gave the module: buffers, handles and descriptor tokens.
// Internal to the host model.
#ifndef LUMARINE_HOST_SESSIONPARTS_H
#define LUMARINE_HOST_SESSIONPARTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/HostModel.h"

namespace lumarine::host {

struct HostSession::Buffer {
    std::vector<uint8_t> bytes;
    int locks = 0;
};

struct HostSession::HostHandle {
    std::vector<uint8_t> bytes;
    int locks = 0;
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
