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

NetpbmSinkStore::NetpbmSinkStore(int fd, const host::ImageInfo& info, const NetpbmForm& form, const std::string& shown)
    : info_(info), form_(form), rowSize_(FileRowSize(info, form)), out_(fd), shown_(shown)
{
    const std::string header = HeaderText(form_, info_.width, info_.height);
    if (!out_.write(header.data(), header.size())) {
        failed_ = true;
        error_ = shown_ + " cannot be written: " + WriteFailureText(out_.ioError());
    }
}

bool NetpbmSinkStore::putRow(int32_t y, const uint8_t* row)
{
    if (failed_) return false;
    if (y != nextRow_) {
        // A stream cannot go back; the module delivers rows from the top down.
        failed_ = true;
        error_ = shown_ + " row " + std::to_string(y) + " arrived out of order (expected " + std::to_string(nextRow_) + ")";
        return false;
    }
    // The row is made in the output's buffer, where it fits there; a larger one is made on its
    // own and goes out as it is, behind the buffered bytes.
    uint8_t* at = out_.room(rowSize_);
    if (at != nullptr) {
        FileRowFromHost(info_, form_, row, at);
        out_.commit(rowSize_);
    } else if (out_.ioError() == 0) {
        FileRowFromHost(info_, form_, row, &fileRow_);
        out_.write(fileRow_.data(), fileRow_.size());
    }
    if (out_.ioError() != 0) {
        failed_ = true;
        error_ = shown_ + " cannot be written: " + WriteFailureText(out_.ioError());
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
        error_ = shown_ + " cannot be written: " + WriteFailureText(out_.ioError());
        return false;
    }
    return nextRow_ == info_.height;
}

}  // namespace lumarine::cli
