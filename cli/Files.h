// Files as the command-line host uses them: buffered input that can be sought when the file
// allows it, and output that reaches its name only when it is complete.
#ifndef LUMARINE_CLI_FILES_H
#define LUMARINE_CLI_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::cli {

// Text of an errno value, as strerror gives it, thread-safe.
std::string ErrnoText(int error);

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
    bool spoolToTemporary(std::string* error);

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
// target, which is renamed over the target on success and removed on failure, so that a failed
// run never leaves part of a file and never damages a file of the same name. For "-", and for a
// target that is a device or a pipe, the bytes are kept in an unlinked temporary file and copied
// there on success.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::string& target, std::string* error);
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    bool commit(std::string* error);
    void discard();

private:
    std::string target_;
    std::string temporary_;
    std::string renameTo_;  // the file that the temporary replaces
    std::string copyTo_;    // "-" or a device: copied there on commit
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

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

// Removes every temporary output still registered; safe to call from a signal handler.
void RemoveTemporariesNow();

std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// The path with its extension (from the last dot of the base name on) replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension);
bool IsTerminal(int fd);

}  // namespace lumarine::cli

#endif
