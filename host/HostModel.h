// The host model: a host of file format modules that speaks the module protocol, holds a
// document, offers the callback suites, and can be set up to fail the way real hosts do. It runs
// the selector sequences of an open and of a save, or single selectors, and records what a test
// or a host program needs to see.
#ifndef LUMARINE_HOST_HOSTMODEL_H
#define LUMARINE_HOST_HOSTMODEL_H

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Document.h"
#include "module/protocol/HostInterface.h"
#include "module/protocol/EntryPoint.h"

namespace lumarine::host {

// Host-side code for a block that advanceState cannot move (the module described a block that
// does not lie within the image or within the buffer it gave).
constexpr ResultCode kHostBadBlock = -50;  // paramErr
// Host-side code for a row that the document could not give or keep.
constexpr ResultCode kHostRowFailed = -36;  // ioErr

// A countdown for "fail at the Nth call": -1 never fails; n fails the call with index n (from 0).
struct FailAt {
    int64_t index = -1;
    bool hits(int64_t call) const { return index >= 0 && call == index; }
};

// The procedures that the host leaves out of a suite it offers (a null pointer in their place).
struct BufferProcsMissing {
    bool allocate = false, lock = false, unlock = false, free = false, space = false;
};
struct HandleProcsMissing {
    bool newHandle = false, dispose = false, getSize = false, setSize = false, lock = false, unlock = false,
         recoverSpace = false, disposeRegular = false;
};
struct ReadDescriptorProcsMissing {
    bool openRead = false, closeRead = false, getKey = false, getInteger = false, getFloat = false,
         getUnitFloat = false, getBoolean = false, getText = false, getAlias = false, getEnumerated = false,
         getClass = false, getSimpleReference = false, getObject = false, getCount = false, getString = false,
         getPinnedInteger = false, getPinnedFloat = false, getPinnedUnitFloat = false;
};
struct WriteDescriptorProcsMissing {
    bool openWrite = false, closeWrite = false, putInteger = false, putFloat = false, putUnitFloat = false,
         putBoolean = false, putText = false, putAlias = false, putEnumerated = false, putClass = false,
         putSimpleReference = false, putObject = false, putCount = false, putString = false, putScopedClass = false,
         putScopedObject = false;
};

// How the host is set up, including the ways it fails. Changing it between calls takes effect at
// the next call.
struct HostSetup {
    // Buffer suite.
    bool offerBufferProcs = true;
    int16_t bufferProcsVersion = kCurrentBufferProcsVersion;
    int16_t numBufferProcs = kCurrentBufferProcsCount;
    BufferProcsMissing bufferProcMissing;
    FailAt failAllocate;
    ResultCode allocateError = memFullErr;
    FailAt failBufferLock;  // the lock answers no address

    // Handle suite.
    bool offerHandleProcs = true;
    int16_t handleProcsVersion = kCurrentHandleProcsVersion;
    int16_t numHandleProcs = kCurrentHandleProcsCount;
    HandleProcsMissing handleProcMissing;
    FailAt failHandleNew;
    FailAt failHandleLock;

    // Callbacks.
    bool offerAdvanceState = true;
    FailAt failAdvanceState;
    ResultCode advanceStateError = userCanceledErr;
    bool offerProgressProc = true;

    // Scripting descriptor suites.
    bool offerDescriptorParameters = true;
    int16_t descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    bool offerReadDescriptorProcs = true;
    bool offerWriteDescriptorProcs = true;
    int16_t readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    int16_t numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    int16_t writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    ReadDescriptorProcsMissing readDescriptorProcMissing;
    WriteDescriptorProcsMissing writeDescriptorProcMissing;
    bool openWriteDescriptorGivesNull = false;
    bool closeWriteDescriptorGivesNull = false;

    // The open file. A read or write that reaches byte failFileAtByte fails (or, with fileShort,
    // stops short there); a seek fails when failSeek hits its call.
    int64_t failFileAtByte = -1;
    bool fileShort = false;
    FailAt failSeek;

    // Parameter block values the host offers.
    int32_t maxData = 1 << 20;
    int32_t imageRsrcSize = 0;
    intptr_t ownerWindow = 0x1234;

    // Whether every advanceState block and progress call is kept in the HostRecord. A host program
    // that converts large images turns it off, so that its memory does not grow with the height.
    bool recordEveryCall = true;
};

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
    int64_t count(HostCall call) const { return calls[call]; }
};

// The open file, as the host opened it for the module: a POSIX file descriptor that the host
// owns, with the faults of HostSetup applied to the module's calls on it.
struct HostFile {
    int fd = -1;
    bool owned = false;
    std::string path;
};

class HostSession {
public:
    explicit HostSession(PluginMainProc entry);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    HostSetup setup;
    HostRecord record;

    // Box and progress observers for host programs (the boxes are recorded either way).
    std::function<int(const BoxShown&)> onBox;
    std::function<void(int32_t done, int32_t total)> onProgress;

    // The document that the module reads from on save and writes into on open.
    void setDocument(std::shared_ptr<PixelStore> store);
    std::shared_ptr<PixelStore> document() const { return document_; }
    // On open, makes the store for the shape that the header pass told; by default a Document.
    std::function<std::shared_ptr<PixelStore>(const ImageInfo&)> makeStore;

    // The open file. The host keeps the descriptor open until the session ends or another file
    // is set.
    void useFile(int fd, bool takeOwnership);
    bool openFileForReading(const std::string& path);
    bool createFileForWriting(const std::string& path);
    void useMemoryFile(const std::vector<uint8_t>& contents);  // an anonymous file with these bytes
    std::vector<uint8_t> fileContents() const;
    const HostFile& file() const { return file_; }

    // The parameter block and the module's slot, as they stand between calls.
    FormatRecord& format() { return format_; }
    intptr_t dataSlot() const { return dataSlot_; }
    PIDescriptorParameters& descriptorParameters() { return descriptorParameters_; }
    // The image as the parameter block describes it now (after a header pass: as the module told).
    ImageInfo infoFromFormat() const;

    // One selector call. Refreshes the suites from `setup` first.
    ResultCode call(int16_t selector);
    ResultCode callAbout();
    // Runs `work` as a module call of this session would run, so that the module's boxes and
    // file calls reach this session: for tests that call the module's routines directly.
    void runAsCurrent(const std::function<void()>& work);

    // The host's sequences. Each answers the first failure, or noErr.
    ResultCode runOpen(bool askFilterFirst = false);
    ResultCode runSave();

    // Bookkeeping the host can check after a call.
    size_t liveBuffers() const;
    size_t lockedBuffers() const;
    size_t liveHandles() const;
    int64_t fileBytesRead() const { return bytesRead_; }
    int64_t fileBytesWritten() const { return bytesWritten_; }

    // Releases the module's record in the slot, as a host does when it unloads the module.
    void releaseModuleRecord();

    // The session on whose behalf the current thread is calling the module (null outside a call).
    static HostSession* current();

    // Host procedure implementations (reached through the suites).
    struct Impl;

private:
    friend struct Impl;
    void refreshSuites();
    void closeFile();

    PluginMainProc entry_;
    FormatRecord format_{};
    BufferProcs bufferProcs_{};
    HandleProcs handleProcs_{};
    ReadDescriptorProcs readDescriptorProcs_{};
    WriteDescriptorProcs writeDescriptorProcs_{};
    PIDescriptorParameters descriptorParameters_{};
    PlatformData platformData_{};
    AboutRecord about_{};
    intptr_t dataSlot_ = 0;
    HostFile file_;
    std::shared_ptr<PixelStore> document_;

    struct Buffer;
    struct HostHandle;
    std::map<BufferID, std::unique_ptr<Buffer>> buffers_;
    BufferID nextBuffer_ = 1;
    std::map<void*, std::unique_ptr<HostHandle>> handles_;
    struct WriteToken;
    std::map<void*, std::unique_ptr<WriteToken>> writeTokens_;
    struct ReadToken;
    std::map<void*, std::unique_ptr<ReadToken>> readTokens_;
    std::vector<uint8_t> scratchRow_;
    int64_t bytesRead_ = 0;
    int64_t bytesWritten_ = 0;
    int16_t currentSelector_ = -1;

public:
    // Internal to the host model; public so that the suite procedures can reach them.
    Buffer* findBuffer(BufferID id);
    HostHandle* findHandle(void* handle);
    ResultCode advanceStateImpl();
    int32_t fileRead(void* buffer, int32_t count);
    int32_t fileWrite(const void* buffer, int32_t count);
    int32_t fileSeek(int32_t offset, int16_t origin);
    void* newHandle(int32_t size);
    void disposeHandle(void* handle);
    int32_t handleSize(void* handle);
    ResultCode setHandleSize(void* handle, int32_t size);
    void* lockHandle(void* handle);
    void unlockHandle(void* handle);
    // The bytes of a handle of this host (the descriptors it was handed, say).
    std::vector<uint8_t> handleBytes(void* handle);
    ResultCode allocateBuffer(int32_t size, BufferID* id);
    void* lockBuffer(BufferID id);
    void unlockBuffer(BufferID id);
    void freeBuffer(BufferID id);
    void* openWriteDescriptor();
    ResultCode putItem(void* token, DescriptorKeyID key, uint32_t type, int64_t value);
    ResultCode closeWriteDescriptor(void* token, PIDescriptorHandle* descriptor);
    void* openReadDescriptor(PIDescriptorHandle descriptor);
    ResultCode closeReadDescriptor(void* token);
    bool getKey(void* token, DescriptorKeyID* key, uint32_t* type);
    ResultCode getValue(void* token, int64_t* value);
    int showBox(intptr_t owner, const char* text, const char* caption, uint32_t style);
    void progress(int32_t done, int32_t total);
    int64_t count(HostCall call) { return record.calls[call]++; }
};

}  // namespace lumarine::host

#endif
