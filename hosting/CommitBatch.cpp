/*
 * Gathers output files and places them together through OutputFile::PlaceAll, once maxFiles_ are
 * pending or the oldest has waited maxWait_. A batch found full or overdue by add is placed on the
 * calling thread; otherwise a watcher thread, started on demand, places it when due. lock_ guards
 * the pending list and the counters but is released while files are placed, and flush waits until
 * placing_ is 0.
 */
#include "hosting/CommitBatch.h"

#include <algorithm>

namespace lumarine::hosting {

CommitBatch::CommitBatch(size_t maxFiles, std::chrono::milliseconds maxWait)
    : maxFiles_(std::max<size_t>(1, maxFiles)), maxWait_(maxWait)
{
}

CommitBatch::~CommitBatch()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // The watcher can stop with files still pending; once it is joined, they are placed here.
    flush();
}

void CommitBatch::add(std::shared_ptr<OutputFile> file, Done done)
{
    std::vector<Entry> ready;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (pending_.empty()) oldest_ = now;
        pending_.push_back(Entry{std::move(file), std::move(done)});
        if (pending_.size() >= maxFiles_ || now - oldest_ >= maxWait_) {
            ready.swap(pending_);
            // Counted under the same lock as the swap, so flush cannot find a batch neither
            // pending nor being placed.
            ++placing_;
        } else if (!watcher_.joinable()) {
            watcher_ = std::thread([this] { watch(); });
        }
    }
    changed_.notify_all();
    if (!ready.empty()) placed(ready);
}

// A done callback run from here must not call flush: placing_ drops only after Place returns, so
// that wait would never end.
void CommitBatch::placed(std::vector<Entry>& ready)
{
    Place(ready);
    {
        std::lock_guard<std::mutex> guard(lock_);
        --placing_;
    }
    changed_.notify_all();
}

void CommitBatch::watch()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(guard);
            continue;
        }
        // A later batch may have begun by the time the wait ends: its own oldest file counts.
        const auto due = oldest_ + maxWait_;
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(guard, due);
            continue;
        }
        std::vector<Entry> ready;
        ready.swap(pending_);
        ++placing_;
        guard.unlock();
        placed(ready);
        guard.lock();
    }
}

void CommitBatch::flush()
{
    std::vector<Entry> ready;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ready.swap(pending_);
    }
    Place(ready);
    // Files that another thread is placing are told before flush returns, as if it placed them.
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return placing_ == 0; });
}

void CommitBatch::Place(std::vector<Entry>& entries)
{
    if (entries.empty()) return;
    std::vector<OutputFile*> files;
    for (Entry& e : entries) files.push_back(e.file.get());
    std::vector<std::string> errors;
    OutputFile::PlaceAll(files, &errors);
    for (size_t i = 0; i < entries.size(); ++i) {
        // A file that failed loses its temporary here, before it is told.
        if (!errors[i].empty()) entries[i].file->discard();
        entries[i].file.reset();
        if (entries[i].done) entries[i].done(errors[i].empty(), errors[i]);
    }
}

}  // namespace lumarine::hosting
