// Finished outputs placed together, so that many small files share the waits for the disk: the
// writeback of each starts when it is finished (OutputFile::finish); a batch then waits for all
// their data, renames each whose data reached the disk over its target, and flushes each
// directory once. No target is replaced before its new content is on the disk; a file is told
// done only once its name is on the disk too. A batch is placed when it holds `maxFiles` files,
// when its oldest has waited `maxWait`, or by flush().
#ifndef LUMARINE_HOSTING_COMMITBATCH_H
#define LUMARINE_HOSTING_COMMITBATCH_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/OutputFile.h"

namespace lumarine::hosting {

class CommitBatch {
public:
    // Called once per file, when it is placed (ok) or has failed (the error names the target).
    using Done = std::function<void(bool ok, const std::string& error)>;
    explicit CommitBatch(size_t maxFiles = 64, std::chrono::milliseconds maxWait = std::chrono::milliseconds(250));
    ~CommitBatch();
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // Takes an output that awaits placing; `done` may run on this thread before add returns.
    void add(std::shared_ptr<OutputFile> file, Done done);
    // Places every file added so far.
    void flush();

private:
    struct Entry {
        std::shared_ptr<OutputFile> file;
        Done done;
    };
    static void Place(std::vector<Entry>& entries);

    std::mutex lock_;
    std::vector<Entry> pending_;
    std::chrono::steady_clock::time_point oldest_;
    size_t maxFiles_;
    std::chrono::milliseconds maxWait_;
};

}  // namespace lumarine::hosting

#endif
