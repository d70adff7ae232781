#include "hosting/Temporaries.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

namespace lumarine::hosting {

namespace {
struct Listed {
    std::mutex lock;
    // A name may come back: a file removed lets mkstemp choose its name again for another.
    std::multiset<std::string> paths;
    bool closed = false;
};

// Never destroyed: a signal's removal may come while the program's statics are being torn down.
Listed& List()
{
    static Listed* const list = new Listed;
    return *list;
}
}  // namespace

int CreateListedTemporary(std::string* path)
{
    Listed& list = List();
    std::vector<char> name(path->begin(), path->end());
    name.push_back(0);
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.closed) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *path = name.data();
    list.paths.insert(*path);
    return fd;
}

void UnlistTemporary(const std::string& path)
{
    Listed& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    const auto at = list.paths.find(path);
    if (at != list.paths.end()) list.paths.erase(at);
}

void RemoveListedTemporaries()
{
    Listed& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    list.closed = true;
    for (const std::string& path : list.paths) ::unlink(path.c_str());
    list.paths.clear();
}

}  // namespace lumarine::hosting
