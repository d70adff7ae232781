/*
 * Reads input through one buffer per file and builds output in temporary files that reach their
 * target only on commit. InputFile keeps the unread bytes between at_ and end_, and its methods
 * move bufferStart_ along so that position() stays right. An OutputFile is created, written
 * through its descriptor and then committed; without a commit, its destructor discards it. Named
 * temporaries are also entered in a global slot table, which lets RemoveTemporariesNow unlink them
 * without an OutputFile at hand.
 */
#include "cli/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumarine::cli {

namespace {
constexpr size_t kInputBuffer = 64 * 1024;
constexpr size_t kOutputBuffer = 64 * 1024;

// Temporary outputs by slot, for a signal handler that must remove them without taking a lock.
constexpr int kSlots = 512;
// A slot's path is written before its flag is set, so a handler that finds the flag set reads a
// finished string. The lock only keeps two registering threads from choosing the same slot.
char gTemporaryPaths[kSlots][PATH_MAX];
std::atomic<bool> gSlotUsed[kSlots];
std::mutex gSlotLock;

// Answers -1 when the path is too long or all 512 slots are taken. The output still works then,
// but RemoveTemporariesNow does not know of it.
int RegisterTemporary(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> lock(gSlotLock);
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotUsed[i].load()) continue;
        std::memcpy(gTemporaryPaths[i], path.c_str(), path.size() + 1);
        gSlotUsed[i].store(true);
        return i;
    }
    return -1;
}

void ReleaseTemporary(int slot)
{
    if (slot >= 0) gSlotUsed[slot].store(false);
}

mode_t CurrentUmask()
{
    // umask can only be read by setting it; this runs once, before any job starts.
    static const mode_t mask = [] {
        // The mask belongs to the whole process, so a file made by another thread between these
        // two calls would get 022 instead.
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

// write may take only part of the bytes: if 4 of 10 go out, the pointer moves by 4 and the loop
// tries the remaining 6. On failure some bytes may already have been written.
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
    // O_TMPFILE makes a file that has no name. Where that is refused, a named file is made and
    // unlinked at once, so in both cases the file disappears when its descriptor is closed.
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
}  // namespace

std::string ErrnoText(int error)
{
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? text : "unknown error";
}

InputFile::~InputFile()
{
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
    // Standard input redirected from a file may already stand past its start, so positions count
    // from where the descriptor is now and not from 0.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    seekable_ = S_ISREG(st.st_mode) && at >= 0;
    size_ = seekable_ ? static_cast<int64_t>(st.st_size) : -1;
    bufferStart_ = seekable_ ? static_cast<int64_t>(at) : 0;
    buffer_.resize(kInputBuffer);
    return true;
}

// Refills only when everything buffered is consumed. Adding end_ to bufferStart_ while at_ returns
// to 0 keeps position() unchanged: start 0 with at_ 65536 becomes start 65536 with at_ 0. False
// means the end of the file or an error, and only an error sets errno_.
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

size_t InputFile::peekBytes(uint8_t* out, size_t n)
{
    // Keep what is buffered and read more behind it until n bytes are there or the file ends.
    if (at_ > 0 && at_ < end_) {
        // Moves the unread bytes to the front to make room behind them. With at_ 10 and end_ 30,
        // 20 bytes move and bufferStart_ grows by 10, so position() stays the same.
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
            // A failed read still hands over the bytes that are there; the caller sees a short
            // count and finds the cause in ioError().
            break;
        }
        if (got == 0) break;
        end_ += static_cast<size_t>(got);
    }
    const size_t have = std::min(n, end_);
    std::memcpy(out, buffer_.data(), have);
    return have;
}

bool InputFile::readExact(uint8_t* out, size_t n)
{
    while (n > 0) {
        if (at_ >= end_) {
            // Large reads go straight into the caller's row.
            if (n >= buffer_.size()) {
                // The buffer is used up, so it is emptied and bufferStart_ alone carries the
                // position while bytes bypass it. A request shorter than the buffer, or the tail
                // of a large one, goes through fill() instead.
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

// An offset inside the buffer, or exactly at its end, only moves at_. That works for a pipe too,
// which can therefore step back as far as its buffer reaches, but no further.
bool InputFile::seek(int64_t offset)
{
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
    bufferStart_ = offset;
    // The buffered bytes belong to the old offset; emptying the buffer makes the next read fetch
    // from the new one.
    at_ = end_ = 0;
    return true;
}

// Offsets start again at 0 with the first unconsumed byte, so positions taken before this call no
// longer apply. The switch to the temporary happens only after the whole stream has been copied; a
// failure part way has already used up some of the input.
bool InputFile::spoolToTemporary(std::string* error)
{
    if (seekable_) return true;
    const int temp = MakeAnonymousTemporary(error);
    if (temp < 0) return false;
    int writeError = 0;
    // What has been buffered but not consumed comes first, then the rest of the stream.
    if (end_ > at_ && !WriteAll(temp, buffer_.data() + at_, end_ - at_, &writeError)) {
        *error = "cannot keep standard input in a temporary file: " + ErrnoText(writeError);
        ::close(temp);
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText(errno);
            ::close(temp);
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(temp, buffer_.data(), static_cast<size_t>(got), &writeError)) {
            *error = "cannot keep standard input in a temporary file: " + ErrnoText(writeError);
            ::close(temp);
            return false;
        }
    }
    // Standard input is not owned and stays open, while the temporary that takes its place is
    // owned and closed by the destructor.
    if (owned_) ::close(fd_);
    fd_ = temp;
    owned_ = true;
    seekable_ = true;
    size_ = ::lseek(temp, 0, SEEK_END);
    ::lseek(temp, 0, SEEK_SET);
    bufferStart_ = 0;
    at_ = end_ = 0;
    return true;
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
        if (::access(target.c_str(), W_OK) != 0) {
            *error = "exists and is not writable";
            return false;
        }
    }
    // The directory must be writable as well as the file, because a replacement is made beside the
    // target and renamed over it.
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

bool OutputFile::create(const std::string& target, std::string* error)
{
    target_ = target;
    if (target == "-") {
        copyTo_ = "-";
        fd_ = MakeAnonymousTemporary(error);
        return fd_ >= 0;
    }
    if (!CheckTarget(target, error)) return false;
    struct stat existing {};
    std::string replaced = target;
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe cannot be replaced by renaming; what is written reaches it, whole,
            // when the work has succeeded.
            copyTo_ = target;
            fd_ = MakeAnonymousTemporary(error);
            return fd_ >= 0;
        }
        // Through a symbolic link the file it names is replaced, not the link.
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) != nullptr) replaced = resolved;
    }
    renameTo_ = replaced;
    // The temporary sits in the directory of the file it replaces, since rename cannot cross file
    // systems. For "out/a.png" the pattern is "out/.a.png.lumarine-XXXXXX".
    std::string pattern = DirectoryOf(replaced) + "/." + BaseName(replaced) + ".lumarine-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot create a file in " + DirectoryOf(target) + ": " + ErrnoText(errno);
        return false;
    }
    temporary_ = name.data();
    slot_ = RegisterTemporary(temporary_);
    // mkstemp makes the file private; the result gets the mode of the file it replaces, or the
    // mode a new file would get.
    struct stat st {};
    // With a umask of 022 a new file gets 0666 & ~022 = 0644; a file being replaced passes on its
    // own permission bits.
    const mode_t mode = ::stat(replaced.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    ::fchmod(fd_, mode);
    return true;
}

// Finishes in one of two ways: copy to a stream or device, or rename over the target. Unless it
// succeeds, committed_ stays false and discard() still has the temporary to clean up.
bool OutputFile::commit(std::string* error)
{
    if (fd_ < 0) {
        *error = "no output file";
        return false;
    }
    if (!copyTo_.empty()) {
        std::vector<uint8_t> buffer(kOutputBuffer);
        // Writing left the offset at the end of the temporary, so it must go back to the start or
        // nothing would be copied.
        if (::lseek(fd_, 0, SEEK_SET) < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        int destination = STDOUT_FILENO;
        if (copyTo_ != "-") {
            destination = ::open(copyTo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (destination < 0) {
                *error = copyTo_ + ": " + ErrnoText(errno);
                return false;
            }
        }
        const std::string shown = copyTo_ == "-" ? "standard output" : copyTo_;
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
            if (!WriteAll(destination, buffer.data(), static_cast<size_t>(got), &writeError)) {
                *error = shown + ": " + ErrnoText(writeError);
                copied = false;
            }
        }
        // Closing can report a late write error, which counts only if the copy had gone well, so
        // that the first error is the one shown. Standard output is left open.
        if (destination != STDOUT_FILENO && ::close(destination) != 0 && copied) {
            *error = shown + ": " + ErrnoText(errno);
            copied = false;
        }
        if (!copied) return false;
        ::close(fd_);
        fd_ = -1;
        committed_ = true;
        return true;
    }
    // The data goes to disk before the rename, so that a crash does not leave the target's name on
    // a file with missing contents. EINVAL means that this file cannot be synced, and is let pass.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        *error = ErrnoText(errno);
        return false;
    }
    if (::close(fd_) != 0) {
        // The descriptor is given up even when close fails, so that discard() does not close a
        // number that may since belong to another file.
        fd_ = -1;
        *error = ErrnoText(errno);
        return false;
    }
    fd_ = -1;
    if (::rename(temporary_.c_str(), renameTo_.c_str()) != 0) {
        *error = "cannot rename the finished file to " + renameTo_ + ": " + ErrnoText(errno);
        return false;
    }
    // The slot is released only after the rename, when the temporary name is gone; until then a
    // signal handler can still remove the file.
    ReleaseTemporary(slot_);
    slot_ = -1;
    committed_ = true;
    return true;
}

// Runs from the destructor too, and may be called repeatedly: each step resets what it used. After
// a commit it removes nothing, because committed_ is set.
void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    ReleaseTemporary(slot_);
    slot_ = -1;
}

// Buffered bytes go out first when the new ones would not fit: 60000 held plus 10000 passes 65536.
// A block of 65536 or more then skips the buffer, and the order is still kept. The first error
// sticks, and later calls fail at once. There is no flush on destruction, so the caller must call
// flush() before committing the file.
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
    buffer_.clear();
    return ok;
}

// Takes no lock and allocates nothing, since the interrupted thread may be holding either the slot
// lock or the allocator's. The flags stay set.
void RemoveTemporariesNow()
{
    for (int i = 0; i < kSlots; ++i)
        if (gSlotUsed[i].load()) ::unlink(gTemporaryPaths[i]);
}

// "out/a.png" gives "out", "/a.png" gives "/", and a plain "a.png" gives ".", so the result can
// always be opened or joined as a directory.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path that ends in a slash has an empty base name.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension is passed with its dot: "a.tar.gz" with ".png" gives "a.tar.png". A dot in a
// directory name does not count, so "v1.2/scan" becomes "v1.2/scan.png".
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

}  // namespace lumarine::cli
