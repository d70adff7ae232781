/*
 * Follows an output name link by link to tell whether it ends at a file to replace, at a
 * descriptor of this process or at something written in place. The walk is done by hand because a
 * link in /proc has to be caught before its text is taken for a path. The check for writability
 * stands apart from the walk and asks the system about the name as given.
 */
#include "hosting/Targets.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "hosting/FileCalls.h"
#include "hosting/Paths.h"

namespace lumarine::hosting {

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
    // Only the folder is resolved, as resolving the link itself would lead on to the open file. In
    // process 1234, /proc/self/fd becomes /proc/1234/fd, while another process's folder does not
    // match.
    if (::realpath(DirectoryOf(link).c_str(), resolved) == nullptr) return -1;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
    const std::string base = BaseName(link);
    // At most nine digits, so that atoi cannot overflow an int.
    if (resolved != own || base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int fd = std::atoi(base.c_str());
    // F_GETFD fails on a number that is not open.
    return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}
}  // namespace

bool ResolveTarget(const std::string& target, ResolvedTarget* out, std::string* error)
{
    *out = ResolvedTarget{};
    std::string path = target;
    for (int hops = 0;; ++hops) {
        // Ends a loop such as a link to itself: a chain of 40 links passes, one of 41 fails.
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
        // Must come before readlink: the text of such a link may be like "pipe:[4711]", which is
        // no path.
        if (InProcFileSystem(DirectoryOf(path))) {
            const int fd = OwnDescriptorOf(path);
            if (fd >= 0) {
                out->kind = ResolvedTarget::Kind::descriptor;
                out->fd = fd;
                return true;
            }
            // Not a descriptor of this process, so the link's own name is kept to be opened.
            out->kind = ResolvedTarget::Kind::device;
            out->file = path;
            return true;
        }
        // readlink writes no closing NUL, so the string below is built from the returned length.
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), text.data(), PATH_MAX);
        if (length < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        const std::string next(text.data(), static_cast<size_t>(length));
        // A relative link counts from the link's folder, not the working directory: /tmp/a
        // pointing to b/c gives /tmp/b/c.
        path = !next.empty() && next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    out->file = path;
    struct stat st {};
    // A target that is not there yet is no error: it stays a file with exists false.
    if (::stat(path.c_str(), &st) != 0) return true;
    out->exists = true;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    out->mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        *error = "is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) out->kind = ResolvedTarget::Kind::device;
    return true;
}

bool IsStreamTarget(const std::string& target)
{
    ResolvedTarget resolved;
    std::string error;
    // A name that cannot be resolved counts as no stream.
    return ResolveTarget(target, &resolved, &error) && resolved.kind != ResolvedTarget::Kind::file;
}

bool CheckTarget(const std::string& target, std::string* error)
{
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
    // A writable directory is the common case, and one call ("/." fails for anything but a
    // directory); the others are told apart after.
    const std::string dir = DirectoryOf(target);
    // Asked for an existing writable file too, since renaming a temporary over it needs write
    // access to the directory.
    if (::access((dir + "/.").c_str(), W_OK) == 0) return true;
    if (::stat(dir.c_str(), &st) != 0) {
        *error = "directory " + dir + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = dir + " is not a directory";
        return false;
    }
    *error = "directory " + dir + " is not writable";
    return false;
}

}  // namespace lumarine::hosting
