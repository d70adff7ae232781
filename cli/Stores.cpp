#include "cli/Stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hosting/FileCalls.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

bool NetpbmSourceStore::getRow(int32_t y, uint8_t* row)
{
    if (!reader_.readHostRow(y, row, &error_)) return false;
    ++rowsServed_;
    return true;
}

NetpbmSinkStore::NetpbmSinkStore(int fd, const host::ImageInfo& info, const NetpbmForm& form)
    : info_(info), form_(form), out_(fd)
{
    const std::string header = HeaderText(form_, info_.width, info_.height);
    if (!out_.write(header.data(), header.size())) {
        failed_ = true;
        error_ = "cannot be written: " + ErrnoText(out_.ioError());
    }
}

bool NetpbmSinkStore::putRow(int32_t y, const uint8_t* row)
{
    if (failed_) return false;
    if (y != nextRow_) {
        // A stream cannot go back; the module delivers rows from the top down.
        failed_ = true;
        error_ = "row " + std::to_string(y) + " arrived out of order (expected " + std::to_string(nextRow_) + ")";
        return false;
    }
    // The row is made in the output's buffer, where it fits there; a larger one is made on its
    // own and goes out as it is, behind the buffered bytes.
    const size_t size = FileRowSize(info_, form_);
    uint8_t* at = out_.room(size);
    if (at != nullptr) {
        FileRowFromHost(info_, form_, row, at);
        out_.commit(size);
    } else if (out_.ioError() == 0) {
        FileRowFromHost(info_, form_, row, &fileRow_);
        out_.write(fileRow_.data(), fileRow_.size());
    }
    if (out_.ioError() != 0) {
        failed_ = true;
        error_ = "cannot be written: " + ErrnoText(out_.ioError());
        return false;
    }
    ++nextRow_;
    return true;
}

bool NetpbmSinkStore::finish()
{
    if (failed_) return false;
    if (!out_.flush()) {
        failed_ = true;
        error_ = "cannot be written: " + ErrnoText(out_.ioError());
        return false;
    }
    return nextRow_ == info_.height;
}

TemporaryRowStore::TemporaryRowStore(const host::ImageInfo& info) : info_(info)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir != nullptr && dir[0] != 0 ? dir : "/tmp";
    fd_ = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string pattern = base + "/lumarine-rows-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.data());
    }
    if (fd_ < 0) error_ = "cannot make a temporary file in " + base + ": " + ErrnoText(errno);
}

TemporaryRowStore::~TemporaryRowStore()
{
    if (fd_ >= 0) ::close(fd_);
}

bool TemporaryRowStore::getRow(int32_t y, uint8_t* row)
{
    if (fd_ < 0 || y < 0 || y >= info_.height) return false;
    const size_t bytes = info_.rowBytes();
    const off_t at = static_cast<off_t>(y) * static_cast<off_t>(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd_, row + done, bytes - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error_ = got < 0 ? "temporary file: " + ErrnoText(errno) : "temporary file: row " + std::to_string(y) + " missing";
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool TemporaryRowStore::putRow(int32_t y, const uint8_t* row)
{
    if (fd_ < 0 || y < 0 || y >= info_.height) return false;
    const size_t bytes = info_.rowBytes();
    const off_t at = static_cast<off_t>(y) * static_cast<off_t>(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put = ::pwrite(fd_, row + done, bytes - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = "temporary file: " + ErrnoText(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    ++rowsPut_;
    return true;
}

}  // namespace lumarine::cli
