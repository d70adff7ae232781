// Input as the hosts read it: a file by its name, or standard input when a host asks for it,
// through a buffer, sought when the file allows it, and a stream (a pipe) kept in a temporary file
// as far as a reader may need it.
#ifndef LUMARINE_HOSTING_INPUTFILE_H
#define LUMARINE_HOSTING_INPUTFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumarine::hosting {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file of that name, whatever the name: standard input is asked for by its own call.
    bool open(const std::string& path, std::string* error);
    // The program's standard input, named "standard input"; it stays open when the input ends.
    bool openStandardInput(std::string* error);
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
    // Takes `fd` as the input, after the checks that every input passes.
    bool start(int fd, bool owned, std::string* error);
    bool fill();

    std::string name_;
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    int64_t size_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferSize_ = 0;
    size_t at_ = 0;
    size_t end_ = 0;
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    int errno_ = 0;
};

}  // namespace lumarine::hosting

#endif
