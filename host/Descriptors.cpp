// The scripting descriptor suites: the items the module puts, kept in a host handle, and read
// back one key at a time.
#include "host/HostModel.h"

#include <cstring>

#include "host/SessionParts.h"

namespace lumarine::host {

// Carries scripting items through two kinds of token. A write token gathers the puts until closing
// it packs them into a new handle; opening that handle for reading unpacks them into a read token,
// which getKey and getValue then walk in the order they were put. Tokens are owned by the
// session's maps and known to the module only by address, so a closed or foreign token is refused
// by lookup.
void* HostSession::openWriteDescriptor()
{
    countCall(HostCall::openWriteDescriptor);
    if (setup.openWriteDescriptorGivesNull) return nullptr;
    auto token = std::make_unique<WriteToken>();
    void* key = token.get();
    writeTokens_[key] = std::move(token);
    return key;
}

ResultCode HostSession::putItem(void* token, DescriptorKeyID key, uint32_t type, int64_t value)
{
    countCall(HostCall::putDescriptorItem);
    const auto found = writeTokens_.find(token);
    if (found == writeTokens_.end()) {
        record.violations.push_back("put into an unknown descriptor");
        return formatBadParameters;
    }
    const DescriptorPut put{key, type, value};
    found->second->items.push_back(put);
    // The session's own list outlives the token, which closing destroys.
    record.puts.push_back(put);
    return noErr;
}

// A descriptor is kept in a host handle as its items, 16 bytes each: key, type, value.
ResultCode HostSession::closeWriteDescriptor(void* token, PIDescriptorHandle* descriptor)
{
    countCall(HostCall::closeWriteDescriptor);
    const auto found = writeTokens_.find(token);
    if (found == writeTokens_.end()) {
        record.violations.push_back("close of an unknown descriptor");
        return formatBadParameters;
    }
    // Copied because the erase destroys the token's list. The token is gone from here on, even
    // when the close then fails for want of a place to put the descriptor.
    const std::vector<DescriptorPut> items = found->second->items;
    writeTokens_.erase(found);
    if (descriptor == nullptr) return formatBadParameters;
    if (setup.closeWriteDescriptorGivesNull) {
        *descriptor = nullptr;
        return noErr;
    }
    // Built directly rather than through newHandle, so it neither counts as such a call nor meets
    // its faults. The module sees an ordinary handle: three items make one of 48 bytes.
    auto handle = std::make_unique<Block>();
    for (const DescriptorPut& item : items) {
        uint8_t bytes[16];
        std::memcpy(bytes, &item.key, 4);
        std::memcpy(bytes + 4, &item.type, 4);
        std::memcpy(bytes + 8, &item.value, 8);
        handle->bytes.insert(handle->bytes.end(), bytes, bytes + 16);
    }
    void* key = handle.get();
    handles_[key] = std::move(handle);
    *descriptor = key;
    return noErr;
}

void* HostSession::openReadDescriptor(PIDescriptorHandle descriptor)
{
    countCall(HostCall::openReadDescriptor);
    Block* h = findHandle(descriptor);
    if (h == nullptr) return nullptr;
    auto token = std::make_unique<ReadToken>();
    // A tail shorter than 16 bytes is ignored: 40 bytes give two items. The token holds copies, so
    // reading does not depend on the handle afterwards.
    for (size_t at = 0; at + 16 <= h->bytes.size(); at += 16) {
        DescriptorPut item{};
        std::memcpy(&item.key, h->bytes.data() + at, 4);
        std::memcpy(&item.type, h->bytes.data() + at + 4, 4);
        std::memcpy(&item.value, h->bytes.data() + at + 8, 8);
        token->items.push_back(item);
    }
    void* key = token.get();
    readTokens_[key] = std::move(token);
    return key;
}

ResultCode HostSession::closeReadDescriptor(void* token)
{
    countCall(HostCall::closeReadDescriptor);
    return readTokens_.erase(token) != 0 ? noErr : formatBadParameters;
}

bool HostSession::getKey(void* token, DescriptorKeyID* key, uint32_t* type)
{
    const auto found = readTokens_.find(token);
    if (found == readTokens_.end()) return false;
    ReadToken& t = *found->second;
    // Steps past an item whose value was not fetched; getValue has already stepped when it was.
    // After key A, a second getKey therefore gives B whether or not A's value was read.
    if (!t.valueTaken) t.next++;
    if (t.next >= t.items.size()) return false;
    if (key != nullptr) *key = t.items[t.next].key;
    if (type != nullptr) *type = t.items[t.next].type;
    t.valueTaken = false;
    return true;
}

ResultCode HostSession::getValue(void* token, int64_t* value)
{
    const auto found = readTokens_.find(token);
    // A value can be read once per getKey: a second read finds valueTaken set and is refused.
    if (found == readTokens_.end() || found->second->valueTaken || found->second->next >= found->second->items.size())
        return formatBadParameters;
    ReadToken& t = *found->second;
    *value = t.items[t.next].value;
    t.valueTaken = true;
    t.next++;
    return noErr;
}

}  // namespace lumarine::host
