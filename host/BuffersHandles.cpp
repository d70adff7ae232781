// The buffer and handle suites as the host keeps them: each buffer and handle the module holds,
// with its locks, and the faults of HostSetup at each call.
#include "host/HostModel.h"

#include "host/SessionParts.h"

namespace lumarine::host {

// Keeps the module's buffers and handles as Blocks owned by two maps: buffers under a running
// number, handles under the address of their Block. Memory is reached by locking, and the lock
// count kept in the Block decides whether a handle may be resized and whether advanceState accepts
// a block in a buffer. Misuse such as unlocking something not locked is noted in the record, while
// the configured faults make a call fail on chosen counts. Buffer changes also reset the lookup
// shortcut shared with advanceState.
HostSession::Block* HostSession::findBuffer(BufferID id)
{
    const auto found = buffers_.find(id);
    return found == buffers_.end() ? nullptr : found->second.get();
}

// The pointer is only looked up as a key, not followed, so a value that is not in the map gives
// null.
HostSession::Block* HostSession::findHandle(void* handle) const
{
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second.get();
}

ResultCode HostSession::allocateBuffer(int32_t size, BufferID* id)
{
    const int64_t n = countCall(HostCall::allocateBuffer);
    if (id == nullptr) return formatBadParameters;
    *id = 0;
    if (setup.failAllocate.hits(n)) return setup.allocateError;
    if (size < 0) return memFullErr;
    auto buffer = std::make_unique<Block>();
    buffer->bytes.assign(static_cast<size_t>(size), 0xCD);  // not zero: the module must fill what it uses
    const BufferID assigned = nextBuffer_++;
    lastBlockBuffer_ = nullptr;
    buffers_[assigned] = std::move(buffer);
    *id = assigned;
    return noErr;
}

void* HostSession::lockBuffer(BufferID id)
{
    const int64_t n = countCall(HostCall::lockBuffer);
    Block* buffer = findBuffer(id);
    if (buffer == nullptr) {
        record.violations.push_back("lock of an unknown buffer");
        return nullptr;
    }
    // An injected failure skips lock(), so the lock count stays as it was and the module owes no
    // unlock for it.
    return setup.failBufferLock.hits(n) ? nullptr : buffer->lock();
}

void HostSession::unlockBuffer(BufferID id)
{
    countCall(HostCall::unlockBuffer);
    Block* buffer = findBuffer(id);
    if (buffer == nullptr || !buffer->unlock()) record.violations.push_back("unlock of a buffer that is not locked");
}

void HostSession::freeBuffer(BufferID id)
{
    countCall(HostCall::freeBuffer);
    // The shortcut may point at the Block about to be destroyed, and advanceState would read
    // through it on its next call.
    lastBlockBuffer_ = nullptr;
    if (buffers_.erase(id) == 0) record.violations.push_back("free of an unknown buffer");
}

void* HostSession::newHandle(int32_t size)
{
    const int64_t n = countCall(HostCall::newHandle);
    if (setup.failHandleNew.hits(n) || size < 0) return nullptr;
    auto handle = std::make_unique<Block>();
    handle->bytes.assign(static_cast<size_t>(size), 0);
    // Taken before the move, which leaves the unique_ptr empty.
    void* key = handle.get();
    handles_[key] = std::move(handle);
    return key;
}

void HostSession::disposeHandle(void* handle)
{
    countCall(HostCall::disposeHandle);
    if (handle == nullptr) return;
    if (handles_.erase(handle) == 0) record.violations.push_back("dispose of an unknown handle");
}

int32_t HostSession::handleSize(void* handle)
{
    countCall(HostCall::getHandleSize);
    Block* h = findHandle(handle);
    // An unknown handle and an empty one both answer 0.
    return h == nullptr ? 0 : static_cast<int32_t>(h->bytes.size());
}

ResultCode HostSession::setHandleSize(void* handle, int32_t size)
{
    countCall(HostCall::setHandleSize);
    Block* h = findHandle(handle);
    if (h == nullptr || size < 0) return formatBadParameters;
    if (h->locks > 0) return memFullErr;  // a locked block cannot move
    // Existing bytes are kept up to the new size and added ones are zero. The data may move, but
    // the Block does not, so the handle's value stays valid.
    h->bytes.resize(static_cast<size_t>(size), 0);
    return noErr;
}

void* HostSession::lockHandle(void* handle)
{
    const int64_t n = countCall(HostCall::lockHandle);
    Block* h = findHandle(handle);
    if (h == nullptr) {
        record.violations.push_back("lock of an unknown handle");
        return nullptr;
    }
    return setup.failHandleLock.hits(n) ? nullptr : h->lock();
}

void HostSession::unlockHandle(void* handle)
{
    countCall(HostCall::unlockHandle);
    Block* h = findHandle(handle);
    if (h == nullptr || !h->unlock()) record.violations.push_back("unlock of a handle that is not locked");
}

// Gives a copy, and is not counted as a host call, so looking at a handle does not shift the
// counts the faults go by.
std::vector<uint8_t> HostSession::handleBytes(void* handle) const
{
    Block* h = findHandle(handle);
    return h == nullptr ? std::vector<uint8_t>{} : h->bytes;
}

}  // namespace lumarine::host
