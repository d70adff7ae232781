// Files as the command-line host uses them: buffered input that can be sought when the file
// allows it, and output that reaches its name only when it is complete.
#ifndef LUMARINE_HOSTING_FILES_H
#define LUMARINE_HOSTING_FILES_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumarine::hosting {

// Text of an errno value, as strerror gives it, thread-safe.
std::string ErrnoText(int error);

// Writes all n bytes, going on after interrupted writes; false with the errno on failure.
bool WriteAll(int fd, const void* bytes, size_t n, int* error);
// An unlinked temporary file in $TMPDIR (or /tmp), open for reading and writing.
int MakeAnonymousTemporary(std::string* error);

// An input file, or standard input for "-", read through a buffer.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path, std::string* error);
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    bool seekable() const { return seekable_; }
    int64_t size() const { return size_; }  // -1 when unknown (a pipe)

    int get();   // the next byte, or -1 at the end or on an error
    int peek();
    // Reads exactly n bytes; false at the end of the file or on an error (see ioError()).
    bool readExact(uint8_t* out, size_t n);
    // Looks at the first bytes without consuming them (at most the buffer's size).
    size_t peekBytes(uint8_t* out, size_t n);
    bool seek(int64_t offset);
    int64_t position() const { return bufferStart_ + static_cast<int64_t>(at_); }
    int ioError() const { return errno_; }  // errno of a failed read, 0 when none

    // Copies what is left of a file that cannot be sought (a pipe) into an unlinked temporary
    // file and continues from that, so that a reader that rewinds (the module does) can read it.
    // `limit` >= 0 copies no more than that many bytes (what a reader may ask for).
    bool spoolToTemporary(std::string* error, int64_t limit = -1);
    // Continues from `fd`, a seekable file that holds this input from its start (made by the
    // caller from what it read); the input takes it over.
    void continueFrom(int fd);

private:
    bool fill();

    std::string name_;
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    int64_t size_ = -1;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    int errno_ = 0;
};

// Output that reaches its name only when complete: the bytes go to a temporary file beside the
// target, which is flushed to the disk and then renamed over the target on success, and removed
// on failure, so that neither a failed run nor a crash or power loss at any moment leaves part of
// a file under the target's name or damages a file of that name. For "-", and for a target that
// is a device or a pipe, the bytes are kept in an unlinked temporary file and copied there on
// success.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // noClobber: refuse to replace an existing file (a device or a pipe is written, not replaced).
    bool create(const std::string& target, std::string* error, bool noClobber = false);
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    // finish, and for a file: its data flushed, the rename, and its directory flushed.
    bool commit(std::string* error);
    // The bytes complete: a stream gets them now, and that ends the output as commit does; a
    // file's temporary starts on its way to the disk, to be placed by a CommitBatch.
    bool finish(std::string* error);
    // Whether finish left a temporary file to be renamed over the target.
    bool awaitsPlacing() const { return finished_ && fd_ >= 0 && !temporary_.empty(); }
    void discard();

private:
    friend class CommitBatch;
    // Flushes the data of each, renames those whose data reached the disk, then flushes their
    // directories; errors[i] is "" for a file placed.
    static void PlaceAll(const std::vector<OutputFile*>& files, std::vector<std::string>* errors);

    bool finished_ = false;

    std::string target_;
    std::string temporary_;
    std::string renameTo_;  // the file that the temporary replaces
    std::string shownDestination_;  // a stream's name in messages
    int destination_ = -1;          // a stream (standard output, a device, a pipe): copied there on commit
    bool ownsDestination_ = false;
    int fd_ = -1;
    void* slot_ = nullptr;
    bool committed_ = false;
};

// Finished outputs placed together, so that many small files share the waits for the disk: the
// writeback of each starts when it is finished (OutputFile::finish); a batch then waits for all
// their data, renames each whose data reached the disk over its target, and flushes each
// directory once. No target is replaced before its new content is on the disk; a file is told
// done only once its name is on the disk too. A batch is placed when it holds `maxFiles` files,
// when its oldest has waited `maxWait`, or by flush().
class CommitBatch {
public:
    // Called once per file, when it is placed (ok) or has failed (the error names the target).
    using Done = std::function<void(bool ok, const std::string& error)>;
    explicit CommitBatch(size_t maxFiles = 64, std::chrono::milliseconds maxWait = std::chrono::milliseconds(250));
    ~CommitBatch();
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // Takes an output that awaits placing; `done` may run on this thread before add returns.
    void add(std::shared_ptr<OutputFile> file, Done done);
    // Places every file added so far.
    void flush();

private:
    struct Entry {
        std::shared_ptr<OutputFile> file;
        Done done;
    };
    static void Place(std::vector<Entry>& entries);

    std::mutex lock_;
    std::vector<Entry> pending_;
    std::chrono::steady_clock::time_point oldest_;
    size_t maxFiles_;
    std::chrono::milliseconds maxWait_;
};

// Where an output name leads. Symbolic links are followed to the file they name; a name that
// leads to an open descriptor of this program (/dev/stdout, /dev/fd/N, /proc/self/fd/N) or to
// something that is not a regular file (a terminal, a pipe, a device) is a stream, written in
// place; anything else is a file, replaced by renaming a finished temporary over it.
struct ResolvedTarget {
    enum class Kind { file, descriptor, device };
    Kind kind = Kind::file;
    std::string file;  // file: the path after following links; device: the path to open
    int fd = -1;       // descriptor: the program's own descriptor
    bool exists = false;
    dev_t device = 0;  // of an existing file
    ino_t inode = 0;
};
bool ResolveTarget(const std::string& target, ResolvedTarget* out, std::string* error);

// A file's identity, by device and inode, so that two names of one file (another spelling, a
// hard or symbolic link) are known as one.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& o) const { return known && o.known && device == o.device && inode == o.inode; }
};
FileIdentity IdentityOfPath(const std::string& path);  // "-": standard input
FileIdentity IdentityOfDescriptor(int fd);
// The canonical paths of directories (realpath, or the path as given when it has none), each made
// once: many outputs share one directory. It may be shared between threads.
class DirectoryPaths {
public:
    std::string canonical(const std::string& dir);

private:
    std::mutex lock_;
    std::map<std::string, std::string> known_;
};
// A key that two spellings of one output share: its identity when it exists, else the canonical
// path of its directory and its name.
std::string OutputKey(const std::string& target, DirectoryPaths* directories);

// A closer reason for a failed write to `fd`: the file-size limit (ulimit -f) reached, or the disk
// full; "" when neither is seen.
std::string WhyWriteFailed(int fd);

// Creates a directory and its parents, as `mkdir -p` does.
bool MakeDirectories(const std::string& path, std::string* error);

// Whether a target can be written: not a directory, not a file that is read-only, in a directory
// that exists. Gives the reason when it cannot.
bool CheckTarget(const std::string& target, std::string* error);

// Buffered writes to a file descriptor.
class OutputStream {
public:
    explicit OutputStream(int fd) : fd_(fd) {}
    bool write(const void* bytes, size_t n);
    bool flush();
    int ioError() const { return errno_; }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    int errno_ = 0;
};

// Removes every temporary output still registered, however many; safe to call from a signal
// handler.
void RemoveTemporariesNow();
// A write to a closed pipe: removes the temporaries and ends the program by SIGPIPE, quietly, as
// the peers end (a shell sees status 141).
[[noreturn]] void DieOfBrokenPipe();
// Ends the program by `signal` with its default action, after removing the temporaries.
[[noreturn]] void DieBySignal(int signal);

std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// The path with its extension (from the last dot of the base name on) replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension);
bool IsTerminal(int fd);

}  // namespace lumarine::hosting

#endif
