/*
 * Reads inputs through a buffer, and writes outputs so that a target's name gets its new content
 * whole or not at all. An OutputFile resolves its target and collects the content in a temporary
 * beside it; finish, the flush and the rename then follow in that order. Targets that cannot be
 * replaced, such as pipes, get a copy from an unlinked temporary instead. CommitBatch gathers
 * finished files and passes them to PlaceAll together. Named temporaries also stand in a
 * process-wide list, which the code that ends the program on a signal walks to remove them.
 */
#include "hosting/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumarine::hosting {

namespace {
// Also the most that peekBytes can show at once, and the size from which readExact passes the
// buffer by.
constexpr size_t kInputBuffer = 64 * 1024;
constexpr size_t kOutputBuffer = 64 * 1024;

// Temporary outputs, for a signal handler that must remove them without taking a lock: a list that
// only grows, whose entries are reused. An entry's path is read only while it is in use (2); a
// thread that takes a free entry (0) marks it as being filled (1) before it changes the path.
struct TemporaryEntry {
    std::atomic<int> state{0};
    char* path = nullptr;
    TemporaryEntry* next = nullptr;
};
std::atomic<TemporaryEntry*> gTemporaries{nullptr};

// Reuses a free entry before it adds one, since entries are not taken out of the list. The slot
// returned goes to ReleaseTemporary.
void* RegisterTemporary(const std::string& path)
{
    for (TemporaryEntry* entry = gTemporaries.load(); entry != nullptr; entry = entry->next) {
        int expected = 0;
        if (!entry->state.compare_exchange_strong(expected, 1)) continue;
        std::free(entry->path);
        entry->path = ::strdup(path.c_str());
        entry->state.store(entry->path != nullptr ? 2 : 0);
        return entry->path != nullptr ? entry : nullptr;
    }
    auto* entry = new TemporaryEntry;
    entry->path = ::strdup(path.c_str());
    entry->state.store(2);
    // A failed exchange loads the current head into entry->next, so the empty loop retries with
    // the right link. The entry is filled before it is linked in, as a walker may reach it at
    // once.
    entry->next = gTemporaries.load();
    while (!gTemporaries.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

// Marks the entry free but keeps its string, which a walker that has just seen state 2 may still
// be reading; the string is freed when the entry is next taken.
void ReleaseTemporary(void* slot)
{
    if (slot != nullptr) static_cast<TemporaryEntry*>(slot)->state.store(0);
}

// A temporary exists on the disk a moment before it is in the list. So that a signal's removal
// never runs in that moment, a thread makes and lists a temporary with the program's handled
// signals blocked (the handler cannot run on it meanwhile) and counted in gCreating; the handler
// first sets gRemoving, which stops new creations, then waits for gCreating to fall to 0.
std::atomic<int> gCreating{0};
std::atomic<bool> gRemoving{false};

class CreatingTemporary {
public:
    CreatingTemporary()
    {
        sigset_t handled;
        sigemptyset(&handled);
        // Blocked before the count goes up: a handler running on this thread with the count at 1
        // would wait forever for a decrement that this very thread has to make.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, signal);
        ::pthread_sigmask(SIG_BLOCK, &handled, &before_);
        ++gCreating;
        // Counts first and looks second, while RemoveTemporariesNow sets gRemoving first and reads
        // the count second. Whichever comes later sees the other, so either this creation is given
        // up or the removal waits for it.
        if (gRemoving.load()) release();
    }
    ~CreatingTemporary() { release(); }
    CreatingTemporary(const CreatingTemporary&) = delete;
    CreatingTemporary& operator=(const CreatingTemporary&) = delete;
    // False once the program is removing its temporaries and ending: make none.
    bool allowed() const { return counted_; }

private:
    void release()
    {
        if (!counted_) return;
        counted_ = false;
        // Counted out before the signals are let through: one held back meanwhile is delivered
        // right at the unblocking, and its handler waits for the count to reach 0.
        --gCreating;
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    sigset_t before_;
    // True while this object stands in gCreating with the signals blocked; it makes a second
    // release, from the destructor, do nothing.
    bool counted_ = true;
};

mode_t CurrentUmask()
{
    // umask can only be read by setting it; this runs once, before any job starts.
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}
}  // namespace

bool WriteAll(int fd, const void* bytes, size_t n, int* error)
{
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t put = ::write(fd, at, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        at += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

int MakeAnonymousTemporary(std::string* error)
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && dir[0] != 0 ? dir : "/tmp";
    // O_TMPFILE makes a file that has no name, where the file system supports it. Otherwise a
    // named one is made below and unlinked at once; either way its space is given back when the
    // last descriptor closes.
    int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = base + "/lumarine-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file in " + base + ": " + ErrnoText(errno);
        return -1;
    }
    ::unlink(name.data());
    return fd;
}
std::string ErrnoText(int error)
{
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? text : "unknown error";
}

InputFile::~InputFile()
{
    // Standard input is read but not owned, so it stays open.
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string* error)
{
    name_ = path;
    if (path == "-") {
        fd_ = STDIN_FILENO;
        owned_ = false;
        name_ = "standard input";
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return false;
    }
    // The current offset counts, not 0: standard input may be a file that another program has
    // partly read. A pipe fails this call. Whatever is not a regular file is held to be
    // unseekable, with -1 for its unknown size.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    seekable_ = S_ISREG(st.st_mode) && at >= 0;
    size_ = seekable_ ? static_cast<int64_t>(st.st_size) : -1;
    bufferStart_ = seekable_ ? static_cast<int64_t>(at) : 0;
    buffer_.resize(kInputBuffer);
    return true;
}

// Keeps the reader's invariant: buffer_[0] lies at offset bufferStart_, the next byte to give is
// at at_, and the descriptor stands at bufferStart_ + end_. False means the end of the input or an
// error, which errno_ tells apart. While unread bytes are left the call does nothing, so none are
// lost.
bool InputFile::fill()
{
    if (at_ < end_) return true;
    bufferStart_ += static_cast<int64_t>(end_);
    at_ = end_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        end_ = static_cast<size_t>(got);
        return got > 0;
    }
}

int InputFile::get()
{
    if (at_ >= end_ && !fill()) return -1;
    return buffer_[at_++];
}

int InputFile::peek()
{
    if (at_ >= end_ && !fill()) return -1;
    return buffer_[at_];
}

// Shows bytes without consuming them. Fewer than n come back at the end of the input, after an
// error, or when n is larger than the buffer.
size_t InputFile::peekBytes(uint8_t* out, size_t n)
{
    // Keep what is buffered and read more behind it until n bytes are there or the file ends.
    if (at_ > 0 && at_ < end_) {
        // Makes room behind the unread bytes. With at_ = 100, end_ = 300 and bufferStart_ = 0, 200
        // bytes move to the front, bufferStart_ becomes 100 and end_ 200, so the position stays
        // 100. A seek back to before 100 can then no longer be met from the buffer.
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        bufferStart_ += static_cast<int64_t>(at_);
        end_ -= at_;
        at_ = 0;
    } else if (at_ >= end_) {
        bufferStart_ += static_cast<int64_t>(end_);
        at_ = end_ = 0;
    }
    n = std::min(n, buffer_.size());
    while (end_ < n) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            break;
        }
        if (got == 0) break;
        end_ += static_cast<size_t>(got);
    }
    const size_t have = std::min(n, end_);
    std::memcpy(out, buffer_.data(), have);
    return have;
}

// Uses up the buffer first, then chooses by what is left. With 1000 bytes buffered and n = 100000,
// 1000 are copied and the other 99000, being at least 65536, are read straight into `out`; a rest
// below 65536 goes through fill. After a false, the bytes read so far are consumed.
bool InputFile::readExact(uint8_t* out, size_t n)
{
    while (n > 0) {
        if (at_ >= end_) {
            // Large reads go straight into the caller's row.
            if (n >= buffer_.size()) {
                // This read goes round the buffer, so bufferStart_ has to move past the old
                // content here and by `got` below; otherwise later offsets would be wrong.
                bufferStart_ += static_cast<int64_t>(end_);
                at_ = end_ = 0;
                const ssize_t got = ::read(fd_, out, n);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    errno_ = errno;
                    return false;
                }
                if (got == 0) return false;
                bufferStart_ += got;
                out += got;
                n -= static_cast<size_t>(got);
                continue;
            }
            if (!fill()) return false;
        }
        const size_t take = std::min(n, end_ - at_);
        std::memcpy(out, buffer_.data() + at_, take);
        at_ += take;
        out += take;
        n -= take;
    }
    return true;
}

bool InputFile::seek(int64_t offset)
{
    // The end counts as inside: with bufferStart_ and end_ both 65536, offsets 65536 to 131072
    // need no system call, and at 131072 the next get refills. For a pipe this is also the one way
    // back, as far as its bytes are still buffered.
    if (offset >= bufferStart_ && offset <= bufferStart_ + static_cast<int64_t>(end_)) {
        at_ = static_cast<size_t>(offset - bufferStart_);
        return true;
    }
    if (!seekable_) {
        // Forward only, by reading.
        if (offset < position()) return false;
        while (position() < offset) {
            if (get() < 0) return false;
        }
        return true;
    }
    if (::lseek(fd_, offset, SEEK_SET) < 0) {
        errno_ = errno;
        return false;
    }
    // Nothing is read yet, so an offset past the end of the file succeeds here and shows at the
    // next fill.
    bufferStart_ = offset;
    at_ = end_ = 0;
    return true;
}

// Takes ownership of fd and reads it from its start. Offsets count anew from there: after
// spoolToTemporary, 0 is the first byte that had not been consumed.
void InputFile::continueFrom(int fd)
{
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = fd;
    owned_ = true;
    seekable_ = true;
    size_ = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    bufferStart_ = 0;
    at_ = end_ = 0;
}

// A negative limit copies to the end of the stream. Otherwise at most `limit` bytes are kept,
// buffered ones included: with limit 100000 and 60000 buffered, those are written first and at
// most 40000 more are taken from the descriptor.
bool InputFile::spoolToTemporary(std::string* error, int64_t limit)
{
    if (seekable_) return true;
    const int temp = MakeAnonymousTemporary(error);
    if (temp < 0) return false;
    int writeError = 0;
    int64_t left = limit >= 0 ? limit : INT64_MAX;
    // What has been buffered but not consumed comes first, then the rest of the stream.
    const size_t buffered = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(end_ - at_)));
    if (buffered > 0 && !WriteAll(temp, buffer_.data() + at_, buffered, &writeError)) {
        *error = "cannot keep " + name_ + " in a temporary file: " + ErrnoText(writeError);
        ::close(temp);
        return false;
    }
    left -= static_cast<int64_t>(buffered);
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer_.size())));
        // The buffer can serve as copy space now, as its unread bytes are already in the
        // temporary; continueFrom marks it empty at the end.
        const ssize_t got = ::read(fd_, buffer_.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText(errno);
            ::close(temp);
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(temp, buffer_.data(), static_cast<size_t>(got), &writeError)) {
            *error = "cannot keep " + name_ + " in a temporary file: " + ErrnoText(writeError);
            ::close(temp);
            return false;
        }
        left -= got;
    }
    continueFrom(temp);
    return true;
}

// Judges by the state found after a write has failed, so it names a likely cause. An empty answer
// means that neither the size limit nor a full disk explains it.
std::string WhyWriteFailed(int fd)
{
    struct stat st {};
    struct rlimit limit {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(limit.rlim_cur))
        return "the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) + " bytes was reached";
    struct statvfs fs {};
    if (fd >= 0 && ::fstatvfs(fd, &fs) == 0 && fs.f_bavail == 0) return "the disk is full";
    return "";
}

bool CheckTarget(const std::string& target, std::string* error)
{
    if (target == "-") return true;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "is a directory";
            return false;
        }
        // A rename needs write permission on the directory alone, so without this test a
        // write-protected file would be replaced.
        if (::access(target.c_str(), W_OK) != 0) {
            *error = "exists and is not writable";
            return false;
        }
    }
    const std::string dir = DirectoryOf(target);
    if (::stat(dir.c_str(), &st) != 0) {
        *error = "directory " + dir + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = dir + " is not a directory";
        return false;
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        *error = "directory " + dir + " is not writable";
        return false;
    }
    return true;
}

OutputFile::~OutputFile()
{
    discard();
}

// Goes one of two ways. Standard output, an open descriptor, a device or a pipe sets destination_,
// and the content waits in an unlinked temporary until finish copies it. A regular or new file
// sets renameTo_ and gets a named temporary in the same directory, since a rename cannot cross
// file systems. After a false, the destructor closes what had been opened.
bool OutputFile::create(const std::string& target, std::string* error, bool noClobber)
{
    target_ = target;
    if (target == "-") {
        destination_ = STDOUT_FILENO;
        shownDestination_ = "standard output";
    } else {
        ResolvedTarget resolved;
        if (!ResolveTarget(target, &resolved, error)) return false;
        if (resolved.kind == ResolvedTarget::Kind::descriptor) {
            destination_ = resolved.fd;
            shownDestination_ = target;
        } else if (resolved.kind == ResolvedTarget::Kind::device) {
            // A device or a pipe cannot be replaced by renaming; what is written reaches it, whole,
            // when the work has succeeded.
            destination_ = ::open(resolved.file.c_str(), O_WRONLY | O_CLOEXEC);
            if (destination_ < 0) {
                *error = ErrnoText(errno);
                return false;
            }
            // Standard output and a descriptor named by the target are not this object's to close;
            // one opened here is.
            ownsDestination_ = true;
            shownDestination_ = target;
        } else {
            if (resolved.exists && noClobber) {
                *error = "exists, and --no-clobber keeps existing files";
                return false;
            }
            if (!CheckTarget(resolved.file, error)) return false;
            // The resolved name, not the given one: a symbolic link stays in place and the file it
            // leads to is replaced.
            renameTo_ = resolved.file;
        }
    }
    if (destination_ >= 0) {
        if (IsTerminal(destination_)) {
            *error = "is a terminal; image data is not written to a terminal";
            return false;
        }
        fd_ = MakeAnonymousTemporary(error);
        return fd_ >= 0;
    }
    // A short name of fixed length, so that a target name of up to NAME_MAX bytes has a
    // temporary beside it.
    std::string pattern = DirectoryOf(renameTo_) + "/.lumarine-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    {
        // Lives until the temporary is in the list, so that a signal comes either before the file
        // exists or when it can be found and removed.
        CreatingTemporary creating;
        if (!creating.allowed()) {
            *error = "the program is ending";
            return false;
        }
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            *error = "cannot create a file in " + DirectoryOf(renameTo_) + ": " + ErrnoText(errno);
            return false;
        }
        temporary_ = name.data();
        slot_ = RegisterTemporary(temporary_);
    }
    // mkstemp makes the file private; the result gets the mode of the file it replaces, or the
    // mode a new file would get.
    struct stat st {};
    // A replaced file passes on its permission bits. A new one under a umask of 022 gets 0666 &
    // ~022 = 0644.
    const mode_t mode = ::stat(renameTo_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    ::fchmod(fd_, mode);
    return true;
}

// For a destination this is the whole job: the temporary is copied from its start and the file
// counts as committed. For a file to be renamed it just starts the writeback and leaves fd_ open,
// as PlaceAll needs it for the flush.
bool OutputFile::finish(std::string* error)
{
    if (fd_ < 0) {
        *error = "no output file";
        return false;
    }
    if (finished_) return true;
    if (destination_ >= 0) {
        std::vector<uint8_t> buffer(kOutputBuffer);
        if (::lseek(fd_, 0, SEEK_SET) < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        bool copied = true;
        while (copied) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                *error = ErrnoText(errno);
                copied = false;
                break;
            }
            if (got == 0) break;
            int writeError = 0;
            if (!WriteAll(destination_, buffer.data(), static_cast<size_t>(got), &writeError)) {
                // A write gives EPIPE when SIGPIPE has not already ended the program. The reader
                // is gone, so the program ends as by that signal, after removing its temporaries.
                if (writeError == EPIPE) DieOfBrokenPipe();
                *error = shownDestination_ + ": " + ErrnoText(writeError);
                copied = false;
            }
        }
        // The close runs even when the copy failed, but its error is told only if there is none
        // yet. The fields are reset below so that discard does not close the same number again,
        // which might by then belong to another file.
        if (ownsDestination_ && ::close(destination_) != 0 && copied) {
            *error = shownDestination_ + ": " + ErrnoText(errno);
            copied = false;
        }
        ownsDestination_ = false;
        destination_ = -1;
        if (!copied) return false;
        ::close(fd_);
        fd_ = -1;
        committed_ = true;
        finished_ = true;
        return true;
    }
    // The disk starts on the data now, while the next file is made; placing waits for it. Where
    // the call is not supported, the flush before the rename does all the work.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    finished_ = true;
    return true;
}

// Places one file without a batch, at the price of a data flush and a directory flush of its own.
bool OutputFile::commit(std::string* error)
{
    if (!finish(error)) return false;
    if (!awaitsPlacing()) return true;
    std::vector<std::string> errors;
    PlaceAll({this}, &errors);
    if (errors[0].empty()) return true;
    *error = errors[0];
    return false;
}

// Goes over the files in passes: flush and close, then rename, then flush the directories. An
// error is kept at the file's own index and takes that file out of the later passes, while the
// others go on. Each file must have been finished and still have its descriptor open.
void OutputFile::PlaceAll(const std::vector<OutputFile*>& files, std::vector<std::string>* errors)
{
    errors->assign(files.size(), "");
    // A file's data reaches the disk before the rename gives it the target's name: renamed
    // unflushed, it could be found empty or cut short under that name after a power loss, in
    // place of the file it replaced. One after another, the flushes of files whose writeback has
    // already started mostly find their data written and share the file system's journal commits.
    for (size_t i = 0; i < files.size(); ++i) {
        OutputFile& f = *files[i];
        // EINVAL says that this kind of file cannot be flushed, not that data was lost, so it does
        // not count as a failure.
        if (::fsync(f.fd_) != 0 && errno != EINVAL) (*errors)[i] = "cannot write " + f.renameTo_ + ": " + ErrnoText(errno);
        // Closed before the rename, because a network file system may report a failed write at
        // close. The file is closed even when its flush failed, and the first error is the one
        // kept.
        if (::close(f.fd_) != 0 && (*errors)[i].empty()) (*errors)[i] = "cannot write " + f.renameTo_ + ": " + ErrnoText(errno);
        f.fd_ = -1;
    }
    std::vector<std::string> directories;
    std::vector<size_t> directoryOf(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        OutputFile& f = *files[i];
        if (!(*errors)[i].empty()) continue;
        if (::rename(f.temporary_.c_str(), f.renameTo_.c_str()) != 0) {
            (*errors)[i] = "cannot rename the finished file to " + f.renameTo_ + ": " + ErrnoText(errno);
            continue;
        }
        // Released after the rename, since a signal before it must still find the path. For one
        // that comes between the two, the unlink merely fails on a name that is gone.
        ReleaseTemporary(f.slot_);
        f.slot_ = nullptr;
        f.committed_ = true;
        const std::string dir = DirectoryOf(f.renameTo_);
        // Files in a/, a/ and b/ give two directories and the indexes 0, 0 and 1, hence two
        // flushes instead of three. Directories are compared by spelling; two spellings of one
        // just cost another flush.
        const auto at = std::find(directories.begin(), directories.end(), dir);
        directoryOf[i] = static_cast<size_t>(at - directories.begin());
        if (at == directories.end()) directories.push_back(dir);
    }
    // The renames reach the disk with their directories: a file told saved is there after a crash.
    std::vector<std::string> directoryErrors(directories.size());
    for (size_t d = 0; d < directories.size(); ++d) {
        const int fd = ::open(directories[d].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL))
            directoryErrors[d] = "cannot flush the directory " + directories[d] + ": " + ErrnoText(errno);
        if (fd >= 0) ::close(fd);
    }
    // Such a file is reported as failed though its new content already has the target's name;
    // committed_ stays true, so discard leaves it there. The file's own error is tested first,
    // because a failed file has index 0 even when `directories` is empty.
    for (size_t i = 0; i < files.size(); ++i)
        if ((*errors)[i].empty() && !directoryErrors[directoryOf[i]].empty()) (*errors)[i] = directoryErrors[directoryOf[i]];
}

// A maxFiles of 0 is taken as 1, which places each file as it is added.
CommitBatch::CommitBatch(size_t maxFiles, std::chrono::milliseconds maxWait)
    : maxFiles_(std::max<size_t>(1, maxFiles)), maxWait_(maxWait)
{
}

// Pending files are placed here, so their `done` may run during destruction, and whatever it
// refers to must still exist.
CommitBatch::~CommitBatch()
{
    flush();
}

void CommitBatch::add(std::shared_ptr<OutputFile> file, Done done)
{
    std::vector<Entry> ready;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        // The wait counts from the first file of a batch; later ones do not put it off.
        if (pending_.empty()) oldest_ = now;
        pending_.push_back(Entry{std::move(file), std::move(done)});
        // Swapped out under the lock but placed after it is let go: other threads can add files
        // during the waits for the disk, and a `done` may itself call add without a deadlock. When
        // the batch is not due, `ready` stays empty and Place returns at once.
        if (pending_.size() >= maxFiles_ || now - oldest_ >= maxWait_) ready.swap(pending_);
    }
    Place(ready);
}

void CommitBatch::flush()
{
    std::vector<Entry> ready;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready.swap(pending_);
    }
    Place(ready);
}

void CommitBatch::Place(std::vector<Entry>& entries)
{
    if (entries.empty()) return;
    std::vector<OutputFile*> files;
    for (Entry& e : entries) files.push_back(e.file.get());
    std::vector<std::string> errors;
    OutputFile::PlaceAll(files, &errors);
    for (size_t i = 0; i < entries.size(); ++i) {
        // A file that failed loses its temporary here, before it is told.
        if (!errors[i].empty()) entries[i].file->discard();
        // The batch's share in the file is given up before `done` runs, so the callback does not
        // find it still held here.
        entries[i].file.reset();
        if (entries[i].done) entries[i].done(errors[i].empty(), errors[i]);
    }
}

// Can run again, or after a create that failed halfway, because whatever is given up is also
// reset. A committed file keeps its result.
void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ownsDestination_ && destination_ >= 0) ::close(destination_);
    ownsDestination_ = false;
    destination_ = -1;
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    // Comes after the unlink, so that a signal in between still finds the path in the list.
    ReleaseTemporary(slot_);
    slot_ = nullptr;
}

namespace {
// Whether `dir` is in /proc, whose fd folders hold links that name open files, not paths.
bool InProcFileSystem(const std::string& dir)
{
    struct statfs fs {};
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The program's own descriptor that a /proc link names (/proc/self/fd/N, /proc/PID/fd/N of this
// process), or -1.
int OwnDescriptorOf(const std::string& link)
{
    char resolved[PATH_MAX];
    if (::realpath(DirectoryOf(link).c_str(), resolved) == nullptr) return -1;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
    const std::string base = BaseName(link);
    // Comparing the resolved folder turns away the descriptors of other processes. At most nine
    // digits are taken so that atoi cannot overflow: 999999999 fits an int.
    if (resolved != own || base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int fd = std::atoi(base.c_str());
    return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}
}  // namespace

// Follows the links by hand, because a link in /proc has to be recognised before it is followed.
// For /dev/stdout, the first hop reads /proc/self/fd/1; the second finds that in /proc, and the
// answer is descriptor 1.
bool ResolveTarget(const std::string& target, ResolvedTarget* out, std::string* error)
{
    *out = ResolvedTarget{};
    std::string path = target;
    for (int hops = 0;; ++hops) {
        // Links that lead in a circle would otherwise keep the loop running forever.
        if (hops > 40) {
            *error = "has too many levels of symbolic links";
            return false;
        }
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0) {
            // A missing directory on the way is told by CheckTarget.
            if (errno != ENOENT && errno != ENOTDIR) {
                *error = ErrnoText(errno);
                return false;
            }
            break;  // a new file (perhaps where a dangling link points)
        }
        if (!S_ISLNK(link.st_mode)) break;
        if (InProcFileSystem(DirectoryOf(path))) {
            const int fd = OwnDescriptorOf(path);
            if (fd >= 0) {
                out->kind = ResolvedTarget::Kind::descriptor;
                out->fd = fd;
                return true;
            }
            // Another process's descriptor, for example. The text of such a link need not be a
            // path (a pipe's is not), so the link itself is kept, to be opened through /proc.
            out->kind = ResolvedTarget::Kind::device;
            out->file = path;
            return true;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), text.data(), PATH_MAX);
        if (length < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        const std::string next(text.data(), static_cast<size_t>(length));
        // A relative link counts from its own directory: out/a with the text b/c leads to out/b/c.
        path = !next.empty() && next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    out->file = path;
    struct stat st {};
    // Nothing there yet is a success: the answer is a path without device and inode.
    if (::stat(path.c_str(), &st) != 0) return true;
    out->exists = true;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) out->kind = ResolvedTarget::Kind::device;
    return true;
}

// Device and inode name a file whatever path led to it, so two hard links compare equal. Pipes,
// terminals and failed calls get no identity.
FileIdentity IdentityOfDescriptor(int fd)
{
    FileIdentity id;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

FileIdentity IdentityOfPath(const std::string& path)
{
    if (path == "-") return IdentityOfDescriptor(STDIN_FILENO);
    FileIdentity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// realpath runs outside the lock, so a slow disk does not hold up other threads. Two may then
// resolve the same directory, and emplace keeps the first result. A directory that cannot be
// resolved stands as it was spelled.
std::string DirectoryPaths::canonical(const std::string& dir)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto known = known_.find(dir);
        if (known != known_.end()) return known->second;
    }
    char resolved[PATH_MAX];
    const std::string path = ::realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
    std::lock_guard<std::mutex> guard(lock_);
    known_.emplace(dir, path);
    return path;
}

// Lets two spellings of one target be recognised by equal keys, with prefixes that keep the kinds
// apart. An existing file goes by device and inode. A new one has neither, so its directory is
// made canonical: in /work, a.png and ./a.png both give path:/work/a.png.
std::string OutputKey(const std::string& target, DirectoryPaths* directories)
{
    if (target == "-") return "-";
    ResolvedTarget resolved;
    std::string error;
    if (!ResolveTarget(target, &resolved, &error)) return "?" + target;
    if (resolved.kind == ResolvedTarget::Kind::descriptor) return "fd:" + std::to_string(resolved.fd);
    if (resolved.exists) return "id:" + std::to_string(resolved.device) + ":" + std::to_string(resolved.inode);
    return "path:" + directories->canonical(DirectoryOf(resolved.file)) + "/" + BaseName(resolved.file);
}

bool MakeDirectories(const std::string& path, std::string* error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = path + " exists and is not a directory";
        return false;
    }
    const std::string parent = DirectoryOf(path);
    // Parents come first: for a/b/c the calls go down to a, whose parent "." ends them, and then
    // a, a/b and a/b/c are made in turn.
    if (parent != path && parent != "." && parent != "/" && !MakeDirectories(parent, error)) return false;
    // EEXIST is no failure, as another thread or process may have made the directory since the
    // stat above.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot create directory " + path + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Makes room before it adds: with 60000 bytes buffered and 10000 more, the 60000 are written and
// the 10000 kept. A piece of 65536 bytes or more goes straight out, and by then the buffer is
// empty, so the order holds. After an error, later calls fail without writing.
bool OutputStream::write(const void* bytes, size_t n)
{
    if (errno_ != 0) return false;
    if (buffer_.size() + n > kOutputBuffer && !flush()) return false;
    if (n >= kOutputBuffer) return WriteAll(fd_, bytes, n, &errno_);
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), at, at + n);
    return true;
}

bool OutputStream::flush()
{
    if (errno_ != 0) return false;
    if (buffer_.empty()) return true;
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size(), &errno_);
    // Emptied even after a failure: part may have been written, and errno_ stops further writes
    // anyway.
    buffer_.clear();
    return ok;
}

// Keeps to atomics and unlink, which a signal handler may use. Once gRemoving is set and the count
// is 0, no entry is being filled, so the paths stay unchanged during the walk.
void RemoveTemporariesNow()
{
    gRemoving.store(true);
    while (gCreating.load() > 0) {
    }
    for (TemporaryEntry* entry = gTemporaries.load(); entry != nullptr; entry = entry->next)
        if (entry->state.load() == 2) ::unlink(entry->path);
}

// Restores the default action and raises the signal again, so that the parent process sees a death
// by signal and not an ordinary exit. Should the signal not end the program, the exit code follows
// the shell's custom: 128 + 15 = 143 for SIGTERM.
void DieBySignal(int signal)
{
    RemoveTemporariesNow();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    // A signal is normally blocked while its own handler runs; without the unblocking, the raise
    // would stay pending.
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void DieOfBrokenPipe()
{
    DieBySignal(SIGPIPE);
}

// Works on the text alone: a/b gives "a", b gives ".", and /b gives "/", so the result can be
// opened as a directory.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path that ends in a slash gives an empty name.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `extension` brings its own dot: a.tar.gz with .png gives a.tar.png. A dot in a directory's name
// does not count, so v1.2/pic becomes v1.2/pic.png.
std::string ReplaceExtension(const std::string& path, const std::string& extension)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= baseStart) return path + extension;
    return path.substr(0, dot) + extension;
}

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

}  // namespace lumarine::hosting
