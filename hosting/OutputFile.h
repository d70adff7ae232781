// Output that reaches its name only when it is complete, and buffered writes to it.
#ifndef LUMARINE_HOSTING_OUTPUTFILE_H
#define LUMARINE_HOSTING_OUTPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumarine::hosting {

// The bytes go to a temporary file beside the target, which is flushed to the disk and then
// renamed over the target on success, and removed on failure, so that neither a failed run nor a
// crash or power loss at any moment leaves part of a file under the target's name or damages a
// file of that name. For standard output, and for a target that is a device or a pipe, the bytes
// are kept in an unlinked temporary file and copied there on success. Every target is a name in
// the file system, whatever its letters; a host that means standard output asks for it
// (createOnStandardOutput). Nothing here ends the program: a pipe whose reader has gone is a
// failure like any other, which readerGone() tells apart.
// What placing an output does to a file that has its name by then.
enum class ExistingFile {
    replaced,  // the output takes its place
    refused,   // the output fails and the file stays: its name was not the user's to give away
    kept,      // the same, as the user asked of every output; refused already when the output is made
};

// What an output does when the folder of an existing, writable target takes no new file (its
// permissions let the file be written, not the folder), so that no temporary can stand beside it.
enum class LockedFolder {
    refused,      // the output fails: "directory D is not writable"
    // The output is made whole in an unnamed temporary file where one can be made ($TMPDIR), then
    // copied over the file in place and flushed: the file keeps its inode, owner, mode and links.
    // This one case is not atomic: a failure or crash during the copy can leave the file cut
    // short or mixed. Room for the new size is taken before the first byte is written over, so
    // that a full disk mostly fails while the old file is still whole.
    overwritten,
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `existing`: what becomes of a file of the target's name (a device or a pipe is written, not
    // replaced). Unless it is replaced, a file that appears while the output is written is not
    // replaced either: the rename will not replace one.
    bool create(const std::string& target, std::string* error, ExistingFile existing = ExistingFile::replaced,
                LockedFolder locked = LockedFolder::refused);
    // The program's standard output, written in place as a stream, named "standard output".
    bool createOnStandardOutput(std::string* error);
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }  // "" for standard output
    // finish, and for a file: its data flushed, the rename, and its directory flushed.
    bool commit(std::string* error);
    // The bytes complete: a stream gets them now, and that ends the output as commit does; a
    // file's temporary starts on its way to the disk, to be placed by a CommitBatch.
    bool finish(std::string* error);
    // Whether finish left a temporary file to be renamed over the target (or copied over it).
    bool awaitsPlacing() const { return finished_ && fd_ >= 0 && (!temporary_.empty() || inPlace_); }
    // Whether the output goes over its target in place (LockedFolder::overwritten was needed).
    bool inPlace() const { return inPlace_; }
    // Whether finish failed because the stream's reader had closed it (EPIPE).
    bool readerGone() const { return readerGone_; }
    // Whether the output failed because a file held the target's name that `existing` did not let
    // it replace (there when the output was made, or come meanwhile); the host words the reason.
    bool nameTaken() const { return nameTaken_; }
    ExistingFile existing() const { return existing_; }
    void discard();

private:
    friend class CommitBatch;
    // Flushes the data of each, renames those whose data reached the disk, then flushes their
    // directories; errors[i] is "" for a file placed.
    static void PlaceAll(const std::vector<OutputFile*>& files, std::vector<std::string>* errors);
    static bool PlaceOne(OutputFile& f, std::string* error);
    static bool OverwriteInPlace(OutputFile& f, std::string* error);

    // Writes to `fd` (a stream), shown as `shown`; `owned`: closed when done.
    bool startStream(int fd, bool owned, const std::string& shown, std::string* error);

    bool finished_ = false;
    bool readerGone_ = false;
    bool nameTaken_ = false;

    std::string target_;
    std::string temporary_;  // the listed temporary beside the target, until it is placed
    std::string renameTo_;  // the file that the temporary replaces
    int replacedMode_ = -1;  // the permission bits of the file it replaces, if one exists
    ExistingFile existing_ = ExistingFile::replaced;
    std::string shownDestination_;  // a stream's name in messages
    int destination_ = -1;          // a stream (standard output, a device, a pipe): copied there on commit
    bool ownsDestination_ = false;
    int fd_ = -1;
    bool committed_ = false;
    bool inPlace_ = false;  // fd_ is an unnamed temporary, to be copied over renameTo_
};

// Buffered writes to a file descriptor. Bytes smaller than the buffer are gathered in it; a piece
// at least as large as the buffer goes out at once, behind what is buffered, in one writev (as
// stdio writes a large piece), so that it is never copied. A writer that makes its bytes (a
// converted row) can make them in the buffer itself: room(n), then commit(n).
class OutputStream {
public:
    static constexpr size_t kBufferSize = 64 * 1024;

    explicit OutputStream(int fd) : fd_(fd) {}
    bool write(const void* bytes, size_t n);
    // Space for the next n bytes, in the buffer, to fill and then commit; nullptr when n is not
    // below kBufferSize (write those bytes with write) or when the flush that made room failed
    // (ioError() tells).
    uint8_t* room(size_t n);
    void commit(size_t n) { used_ += n; }
    bool flush();
    int ioError() const { return errno_; }

private:
    int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    int errno_ = 0;
};

}  // namespace lumarine::hosting

#endif
