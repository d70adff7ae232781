// The host model: a host of file format modules that speaks the module protocol, holds a
// document, offers the callback suites, and can be set up to fail the way real hosts do. It runs
// the selector sequences of an open and of a save, or single selectors, and records what a test
// or a host program needs to see.
//
// The session's parts, one file each: HostSession.cpp (calls and sequences), SuiteProcs.cpp (the
// C-callable suite procedures), BuffersHandles.cpp, BlockExchange.cpp (advanceState),
// Descriptors.cpp, HostFile.cpp with HostFilePosix.cpp or HostFileWindows.cpp (the open file).
#ifndef LUMARINE_HOST_HOSTMODEL_H
#define LUMARINE_HOST_HOSTMODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Document.h"
#include "host/HostRecord.h"
#include "host/HostSetup.h"
#include "protocol/EntryPoint.h"
#include "protocol/HostInterface.h"

namespace lumarine::host {

// Host-side code for a block that advanceState cannot move (the module described a block that
// does not lie within the image or within the buffer it gave).
constexpr ResultCode kHostBadBlock = -50;  // paramErr
// Host-side code for a row that the document could not give or keep.
constexpr ResultCode kHostRowFailed = -36;  // ioErr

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
    // The errno of the last read or write of the open file that the system refused, 0 when none
    // was: kept here, by the call that met it, since a host told only the module's code can no
    // longer learn the cause (another thread's file calls, or the space freed since, hide it).
    int fileError() const { return fileError_; }
    // The bytes of a handle of this host (the descriptors it was handed, say).
    std::vector<uint8_t> handleBytes(void* handle) const;

    // Releases the module's record in the slot, as a host does when it unloads the module.
    void releaseModuleRecord();

    // The session on whose behalf the current thread is calling the module (null outside a call).
    static HostSession* current();

    // ---- The host's services called directly, as the module calls them through its suites
    // (with the same counts and faults): for tests of the host model itself and for hooks that
    // route a system's calls to the session.
    void* newHandle(int32_t size);
    void disposeHandle(void* handle);
    void* lockHandle(void* handle);
    void unlockHandle(void* handle);
    ResultCode allocateBuffer(int32_t size, BufferID* id);
    void* lockBuffer(BufferID id);
    void freeBuffer(BufferID id);
    ResultCode advanceState();
    int32_t fileWrite(const void* buffer, int32_t count);
    int32_t fileSeek(int32_t offset, int16_t origin);
    int showBox(intptr_t owner, const char* text, const char* caption, uint32_t style);
    // ---- End of the direct calls.

private:
    friend struct SuiteProcs;  // SuiteProcs.cpp
    friend struct FileHooks;   // the module's system hooks on POSIX systems

    struct Block;
    struct WriteToken;
    struct ReadToken;

    // HostSession.cpp
    int64_t countCall(HostCall call) { return record.calls[call]++; }
    void refreshSuites();  // SuiteProcs.cpp

    // BuffersHandles.cpp
    Block* findBuffer(BufferID id);
    Block* findHandle(void* handle) const;
    void unlockBuffer(BufferID id);
    int32_t handleSize(void* handle);
    ResultCode setHandleSize(void* handle, int32_t size);

    // BlockExchange.cpp
    void progress(int32_t done, int32_t total);

    // Descriptors.cpp
    void* openWriteDescriptor();
    ResultCode putItem(void* token, DescriptorKeyID key, uint32_t type, int64_t value);
    ResultCode closeWriteDescriptor(void* token, PIDescriptorHandle* descriptor);
    void* openReadDescriptor(PIDescriptorHandle descriptor);
    ResultCode closeReadDescriptor(void* token);
    bool getKey(void* token, DescriptorKeyID* key, uint32_t* type);
    ResultCode getValue(void* token, int64_t* value);

    // HostFile.cpp and the system's host file
    int32_t fileRead(void* buffer, int32_t count);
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

    std::map<BufferID, std::unique_ptr<Block>> buffers_;
    // The buffer that held the module's last block, tried first for the next one (a module hands
    // every row of an image from the same buffer). Forgotten whenever a buffer is freed.
    const Block* lastBlockBuffer_ = nullptr;
    BufferID nextBuffer_ = 1;
    std::map<void*, std::unique_ptr<Block>> handles_;
    std::map<void*, std::unique_ptr<WriteToken>> writeTokens_;
    std::map<void*, std::unique_ptr<ReadToken>> readTokens_;
    std::vector<uint8_t> scratchRow_;
    int64_t bytesRead_ = 0;
    int64_t bytesWritten_ = 0;
    int fileError_ = 0;
    int16_t currentSelector_ = -1;
};

}  // namespace lumarine::host

#endif
