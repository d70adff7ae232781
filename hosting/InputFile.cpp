/*
 * Reads bytes from a descriptor through one buffer, in which at_ is the next byte to hand out and
 * end_ the end of what was read. Reading and seeking rest on one rule: the descriptor stands at
 * bufferStart_ + end_, so whoever empties the buffer must first add end_ to bufferStart_. An input
 * has to be opened before it is read, since opening makes the buffer. A pipe can be read forward
 * only, until spooling swaps its descriptor for a temporary file's.
 */
#include "hosting/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosting/FileCalls.h"

namespace lumarine::hosting {

namespace {
constexpr size_t kInputBuffer = 64 * 1024;
}  // namespace

InputFile::~InputFile()
{
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string* error)
{
    name_ = path;
    // No name is special here: "-" opens a file called "-".
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    return start(fd, true, error);
}

bool InputFile::openStandardInput(std::string* error)
{
    name_ = "standard input";
    return start(STDIN_FILENO, false, error);
}

bool InputFile::start(int fd, bool owned, std::string* error)
{
    // The descriptor and its ownership are recorded before the checks, so that when one of them
    // fails the destructor still closes an owned descriptor.
    fd_ = fd;
    owned_ = owned;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return false;
    }
    // Standard input redirected from a file may already stand past its start, so the present
    // offset becomes bufferStart_ and position() gives true file offsets. A pipe counts from 0
    // instead. The test for a regular file is needed too, because some devices accept lseek
    // without having contents to rewind.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    seekable_ = S_ISREG(st.st_mode) && at >= 0;
    size_ = seekable_ ? static_cast<int64_t>(st.st_size) : -1;
    bufferStart_ = seekable_ ? static_cast<int64_t>(at) : 0;
    // Not zeroed: a small file touches the pages it is read into and no more.
    buffer_.reset(new uint8_t[kInputBuffer]);
    bufferSize_ = kInputBuffer;
    return true;
}

bool InputFile::fill()
{
    if (at_ < end_) return true;
    bufferStart_ += static_cast<int64_t>(end_);
    at_ = end_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get(), bufferSize_);
        if (got < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        end_ = static_cast<size_t>(got);
        // The end of the input also gives false but leaves errno_ as it was, which is how a caller
        // tells it from a failed read.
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
        // Moving the unread bytes to the front makes room behind them, and the position must not
        // change. With bufferStart_ 0, at_ 10 and end_ 100, the result is bufferStart_ 10, at_ 0
        // and end_ 90, still position 10.
        std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
        bufferStart_ += static_cast<int64_t>(at_);
        end_ -= at_;
        at_ = 0;
    } else if (at_ >= end_) {
        bufferStart_ += static_cast<int64_t>(end_);
        at_ = end_ = 0;
    }
    n = std::min(n, bufferSize_);
    // A pipe may give fewer bytes than asked for, so one read is not enough.
    while (end_ < n) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, bufferSize_ - end_);
        if (got < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            break;
        }
        if (got == 0) break;
        end_ += static_cast<size_t>(got);
    }
    const size_t have = std::min(n, end_);
    std::memcpy(out, buffer_.get(), have);
    return have;
}

bool InputFile::readExact(uint8_t* out, size_t n)
{
    // Buffered bytes go out first, to keep the order. For n = 100000 with 1000 bytes buffered,
    // those are copied, then 99000 are asked for directly; if 65536 arrive, the remaining 33464
    // are fewer than the buffer holds and go through fill(). On false, the bytes already taken
    // stay consumed.
    while (n > 0) {
        if (at_ >= end_) {
            // Large reads go straight into the caller's row.
            if (n >= bufferSize_) {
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
        std::memcpy(out, buffer_.get() + at_, take);
        at_ += take;
        out += take;
        n -= take;
    }
    return true;
}

bool InputFile::seek(int64_t offset)
{
    // An offset inside the buffer needs no system call, so even a pipe can go back this far. The
    // end itself counts as inside: at_ then equals end_ and the next read refills.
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
    at_ = end_ = 0;
    return true;
}

void InputFile::continueFrom(int fd)
{
    // Standard input is not owned, so it stays open when it is replaced.
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = fd;
    owned_ = true;
    seekable_ = true;
    size_ = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    bufferStart_ = 0;
    at_ = end_ = 0;
}

bool InputFile::spoolToTemporary(std::string* error, int64_t limit)
{
    if (seekable_) return true;
    const int temp = MakeAnonymousTemporary(error);
    if (temp < 0) return false;
    int writeError = 0;
    int64_t left = limit >= 0 ? limit : INT64_MAX;
    // What has been buffered but not consumed comes first, then the rest of the stream.
    const size_t buffered = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(end_ - at_)));
    if (buffered > 0 && !WriteAll(temp, buffer_.get() + at_, buffered, &writeError)) {
        *error = "cannot keep " + name_ + " in a temporary file: " + ErrnoText(writeError);
        ::close(temp);
        return false;
    }
    left -= static_cast<int64_t>(buffered);
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(bufferSize_)));
        const ssize_t got = ::read(fd_, buffer_.get(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText(errno);
            ::close(temp);
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(temp, buffer_.get(), static_cast<size_t>(got), &writeError)) {
            *error = "cannot keep " + name_ + " in a temporary file: " + ErrnoText(writeError);
            ::close(temp);
            return false;
        }
        left -= got;
    }
    // Position 0 is now the first byte that was unconsumed when spooling began, not the start of
    // the original stream.
    continueFrom(temp);
    return true;
}

}  // namespace lumarine::hosting
