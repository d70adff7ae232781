/*
 * Keeps an image's rows in a nameless temporary file, each at its row number times the row size,
 * so rows can be written and read in any order without holding the image in memory. A failed
 * constructor leaves a negative descriptor and a reason in error_, and getRow and putRow then
 * answer false.
 */
#include "hosting/RowStores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "hosting/FileCalls.h"

namespace lumarine::hosting {

TemporaryRowStore::TemporaryRowStore(const host::ImageInfo& info) : info_(info)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir != nullptr && dir[0] != 0 ? dir : "/tmp";
    fd_ = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every file system supports O_TMPFILE, so a named file is made instead and unlinked at
    // once; its storage lasts until the descriptor is closed.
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
    // Widened before multiplying: row 20000 of 120000 bytes starts at 2,400,000,000, past a 32-bit
    // int.
    const off_t at = static_cast<off_t>(y) * static_cast<off_t>(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd_, row + done, bytes - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means that the file ends before the row does.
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
            // A write that makes no progress sets no errno, so it is reported as a full disk.
            error_ = "temporary file: " + ErrnoText(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    ++rowsPut_;
    return true;
}

}  // namespace lumarine::hosting
