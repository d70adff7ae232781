// Files known by their identity, so that the inputs and outputs of one run are told apart however
// they are spelled.
#ifndef LUMARINE_CLI_FILEIDENTITY_H
#define LUMARINE_CLI_FILEIDENTITY_H

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

namespace lumarine::cli {

// A file's identity, by device and inode, so that two names of one file (another spelling, a
// hard or symbolic link) are known as one.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& o) const { return known && o.known && device == o.device && inode == o.inode; }
};
FileIdentity IdentityOfPath(const std::string& path);  // "-": standard input
FileIdentity IdentityOfDescriptor(int fd);
// The canonical paths of directories (realpath, or the path as given when it has none), each made
// once: many outputs share one directory. It may be shared between threads.
class DirectoryPaths {
public:
    std::string canonical(const std::string& dir);

private:
    std::mutex lock_;
    std::map<std::string, std::string> known_;
};
// A key that two spellings of one output share: its identity when it exists, else the canonical
// path of its directory and its name.
std::string OutputKey(const std::string& target, DirectoryPaths* directories);

}  // namespace lumarine::cli

#endif
