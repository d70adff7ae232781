// Finished outputs placed together, so that many small files share the waits for the disk: the
// writeback of each starts when it is finished (OutputFile::finish); a batch then waits for all
// their data, renames each whose data reached the disk over its target, and flushes each
// directory once. No target is replaced before its new content is on the disk; a file is told
// done only once its name is on the disk too. A batch is placed when it holds `maxFiles` files,
// when its oldest has waited `maxWait` (a thread of the batch's own watches the time, so that a
// finished file is placed even while no other one comes), or by flush().
#ifndef LUMARINE_HOSTING_COMMITBATCH_H
#define LUMARINE_HOSTING_COMMITBATCH_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosting/OutputFile.h"

namespace lumarine::hosting {

class CommitBatch {
public:
    // Called once per file, when it is placed (ok) or has failed (the error names the target); on
    // the thread that adds a file, that flushes, or the batch's own.
    using Done = std::function<void(bool ok, const std::string& error)>;
    explicit CommitBatch(size_t maxFiles = 64, std::chrono::milliseconds maxWait = std::chrono::milliseconds(250));
    ~CommitBatch();
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // Takes an output that awaits placing; `done` may run on this thread before add returns.
    void add(std::shared_ptr<OutputFile> file, Done done);
    // Places every file added so far, and waits for those being placed on other threads.
    void flush();

private:
    struct Entry {
        std::shared_ptr<OutputFile> file;
        Done done;
    };
    static void Place(std::vector<Entry>& entries);
    // The batch's thread: places the files of a batch whose oldest has waited long enough.
    void watch();
    // Places a batch taken from pending_ (counted in placing_), and counts it out.
    void placed(std::vector<Entry>& ready);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> pending_;
    std::chrono::steady_clock::time_point oldest_;
    size_t maxFiles_;
    std::chrono::milliseconds maxWait_;
    size_t placing_ = 0;  // batches being placed outside the lock
    bool stopping_ = false;
    std::thread watcher_;  // started with the first file
};

}  // namespace lumarine::hosting

#endif
