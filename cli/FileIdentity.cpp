/*
 * Turns input paths, descriptors and output targets into values that can be compared. An input
 * becomes a device and inode pair, while an output becomes a string key whose form tells how it
 * was found. Only an output that does not exist yet needs the directory cache, so that is where
 * the caller's DirectoryPaths is used.
 */
#include "cli/FileIdentity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosting/Paths.h"
#include "hosting/Targets.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

FileIdentity IdentityOfDescriptor(int fd)
{
    FileIdentity id;
    struct stat st {};
    // Anything but a regular file stays unknown, and an unknown identity equals nothing, not even
    // itself.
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

std::string DirectoryPaths::canonical(const std::string& dir)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto known = known_.find(dir);
        if (known != known_.end()) return known->second;
    }
    // realpath runs outside the lock, so two threads may resolve the same directory; emplace then
    // keeps the first entry.
    char resolved[PATH_MAX];
    const std::string path = ::realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
    std::lock_guard<std::mutex> guard(lock_);
    known_.emplace(dir, path);
    return path;
}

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

}  // namespace lumarine::cli
