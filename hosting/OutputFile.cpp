#include "hosting/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosting/FileCalls.h"
#include "hosting/Paths.h"
#include "hosting/Targets.h"
#include "hosting/Temporaries.h"

namespace lumarine::hosting {

namespace {
constexpr size_t kOutputBuffer = 64 * 1024;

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

OutputFile::~OutputFile()
{
    discard();
}

namespace {
// Whether `file` exists and may be written while its folder may not take a new file: the one case
// that an output can only write over in place.
bool OnlyTheFileIsWritable(const std::string& file)
{
    if (::access(file.c_str(), W_OK) != 0) return false;
    return ::access((DirectoryOf(file) + "/.").c_str(), W_OK) != 0 && errno == EACCES;
}
}  // namespace

bool OutputFile::create(const std::string& target, std::string* error, ExistingFile existing, LockedFolder locked)
{
    target_ = target;
    existing_ = existing;
    ResolvedTarget resolved;
    if (!ResolveTarget(target, &resolved, error)) return false;
    if (resolved.kind == ResolvedTarget::Kind::descriptor) return startStream(resolved.fd, false, target, error);
    if (resolved.kind == ResolvedTarget::Kind::device) {
        // A device or a pipe cannot be replaced by renaming; what is written reaches it, whole,
        // when the work has succeeded.
        const int fd = ::open(resolved.file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        return startStream(fd, true, target, error);
    }
    if (resolved.exists && existing == ExistingFile::kept) {
        nameTaken_ = true;
        *error = "exists and is kept";
        return false;
    }
    if (!CheckTarget(resolved.file, error)) {
        if (locked != LockedFolder::overwritten || !resolved.exists || existing != ExistingFile::replaced ||
            !OnlyTheFileIsWritable(resolved.file))
            return false;
        error->clear();
        fd_ = MakeAnonymousTemporary(error);
        if (fd_ < 0) return false;
        renameTo_ = resolved.file;
        inPlace_ = true;
        return true;
    }
    renameTo_ = resolved.file;
    if (resolved.exists) replacedMode_ = resolved.mode;
    // A short name of fixed length, so that a target name of up to NAME_MAX bytes has a
    // temporary beside it.
    std::string name = DirectoryOf(renameTo_) + "/.lumarine-XXXXXX";
    fd_ = CreateListedTemporary(&name);
    if (fd_ < 0) {
        const int failure = errno;
        *error = failure == ECANCELED ? "the program is ending"
                                      : "cannot create a file in " + DirectoryOf(renameTo_) + ": " + ErrnoText(failure);
        return false;
    }
    temporary_ = name;
    // mkstemp makes the file private; the result gets the mode of the file it replaces, or the
    // mode a new file would get.
    const mode_t mode = replacedMode_ >= 0 ? static_cast<mode_t>(replacedMode_) : (0666 & ~CurrentUmask());
    ::fchmod(fd_, mode);
    return true;
}

bool OutputFile::createOnStandardOutput(std::string* error)
{
    existing_ = ExistingFile::replaced;
    return startStream(STDOUT_FILENO, false, "standard output", error);
}

bool OutputFile::startStream(int fd, bool owned, const std::string& shown, std::string* error)
{
    destination_ = fd;
    ownsDestination_ = owned;
    shownDestination_ = shown;
    if (IsTerminal(destination_)) {
        *error = "is a terminal; image data is not written to a terminal";
        return false;
    }
    fd_ = MakeAnonymousTemporary(error);
    return fd_ >= 0;
}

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
                readerGone_ = writeError == EPIPE;
                *error = shownDestination_ + ": " + WriteFailureText(writeError);
                copied = false;
            }
        }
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

// Renames the temporary to the target. Where the target may not be replaced, the rename does not
// replace a file that took the name meanwhile (renameat2's RENAME_NOREPLACE; where the file system
// lacks it, a hard link, which never replaces either, and then a look before the rename).
bool OutputFile::PlaceOne(OutputFile& f, std::string* error)
{
    const char* from = f.temporary_.c_str();
    const char* to = f.renameTo_.c_str();
    int failure = 0;
    if (f.existing_ == ExistingFile::replaced) {
        if (::rename(from, to) != 0) failure = errno;
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        failure = errno;
        if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
            failure = 0;
            if (::link(from, to) == 0) {
                ::unlink(from);
            } else if (errno == EEXIST) {
                failure = EEXIST;
            } else {
                struct stat st {};
                if (::lstat(to, &st) == 0) failure = EEXIST;
                else if (::rename(from, to) != 0) failure = errno;
            }
        }
    }
    if (failure == 0) return true;
    if (failure == EEXIST && f.existing_ != ExistingFile::replaced) {
        f.nameTaken_ = true;
        *error = f.renameTo_ + " came into being while the output was written, and is " +
                 (f.existing_ == ExistingFile::kept ? "kept" : "not replaced");
        return false;
    }
    *error = "cannot rename the finished file to " + f.renameTo_ + ": " + ErrnoText(failure);
    return false;
}

bool OutputFile::OverwriteInPlace(OutputFile& f, std::string* error)
{
    const int from = f.fd_;
    f.fd_ = -1;
    auto fail = [&](const std::string& why) {
        ::close(from);
        *error = why;
        return false;
    };
    const off_t size = ::lseek(from, 0, SEEK_END);
    if (size < 0 || ::lseek(from, 0, SEEK_SET) < 0) return fail("cannot read the finished file: " + ErrnoText(errno));
    const int to = ::open(f.renameTo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) return fail("cannot write " + f.renameTo_ + ": " + ErrnoText(errno));
    auto failBoth = [&](const std::string& why) {
        ::close(to);
        return fail(why);
    };
    // The room first, without changing the file: a disk too full for it fails here, while the old
    // file is whole. A file system that cannot reserve it meets a full disk in the copy instead.
    if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return failBoth("cannot write " + f.renameTo_ + ": " + ErrnoText(errno) + "; the file is as it was");
    std::vector<uint8_t> buffer(kOutputBuffer);
    off_t copied = 0;
    while (copied < size) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return failBoth("cannot read the finished file: " + ErrnoText(got < 0 ? errno : EIO));
        int writeError = 0;
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(got), &writeError)) {
            return failBoth("cannot write " + f.renameTo_ + ": " + WriteFailureText(writeError) +
                            "; the file may be damaged");
        }
        copied += got;
    }
    if (::ftruncate(to, size) != 0 || (::fsync(to) != 0 && errno != EINVAL))
        return failBoth("cannot write " + f.renameTo_ + ": " + ErrnoText(errno) + "; the file is damaged");
    ::close(from);
    if (::close(to) != 0) {
        *error = "cannot write " + f.renameTo_ + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

void OutputFile::PlaceAll(const std::vector<OutputFile*>& files, std::vector<std::string>* errors)
{
    errors->assign(files.size(), "");
    // A file's data reaches the disk before the rename gives it the target's name: renamed
    // unflushed, it could be found empty or cut short under that name after a power loss, in
    // place of the file it replaced. One after another, the flushes of files whose writeback has
    // already started mostly find their data written and share the file system's journal commits.
    for (size_t i = 0; i < files.size(); ++i) {
        OutputFile& f = *files[i];
        if (f.inPlace_) continue;  // its temporary is read, not kept: the file is flushed instead
        if (::fsync(f.fd_) != 0 && errno != EINVAL) (*errors)[i] = "cannot write " + f.renameTo_ + ": " + ErrnoText(errno);
        if (::close(f.fd_) != 0 && (*errors)[i].empty()) (*errors)[i] = "cannot write " + f.renameTo_ + ": " + ErrnoText(errno);
        f.fd_ = -1;
    }
    std::vector<std::string> directories;
    std::vector<size_t> directoryOf(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        OutputFile& f = *files[i];
        if (!(*errors)[i].empty()) continue;
        if (f.inPlace_) {
            // No name changes: the folder has nothing to flush.
            if (OverwriteInPlace(f, &(*errors)[i])) f.committed_ = true;
            continue;
        }
        if (!PlaceOne(f, &(*errors)[i])) continue;
        UnlistTemporary(f.temporary_);
        f.temporary_.clear();
        f.committed_ = true;
        const std::string dir = DirectoryOf(f.renameTo_);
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
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i]->inPlace_ && (*errors)[i].empty() && !directoryErrors[directoryOf[i]].empty())
            (*errors)[i] = directoryErrors[directoryOf[i]];
}

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ownsDestination_ && destination_ >= 0) ::close(destination_);
    ownsDestination_ = false;
    destination_ = -1;
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
        UnlistTemporary(temporary_);
    }
    temporary_.clear();
}

bool OutputStream::write(const void* bytes, size_t n)
{
    if (errno_ != 0) return false;
    if (n >= kBufferSize) {
        const bool ok = WriteAllOf(fd_, buffer_.get(), used_, bytes, n, &errno_);
        used_ = 0;
        return ok;
    }
    uint8_t* at = room(n);
    if (at == nullptr) return false;
    if (n != 0) std::memcpy(at, bytes, n);
    commit(n);
    return true;
}

uint8_t* OutputStream::room(size_t n)
{
    if (errno_ != 0 || n >= kBufferSize) return nullptr;
    if (buffer_ == nullptr) buffer_.reset(new uint8_t[kBufferSize]);
    if (used_ + n > kBufferSize && !flush()) return nullptr;
    return buffer_.get() + used_;
}

bool OutputStream::flush()
{
    if (errno_ != 0) return false;
    if (used_ == 0) return true;
    const bool ok = WriteAll(fd_, buffer_.get(), used_, &errno_);
    used_ = 0;
    return ok;
}

}  // namespace lumarine::hosting
