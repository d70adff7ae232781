// The work of each subcommand on one file, and the runner that does many files in parallel. Each
// job has its own host session (parameter block, suites, data slot), so that jobs on different
// threads never share the module's state.
#ifndef LUMARINE_CLI_JOBS_H
#define LUMARINE_CLI_JOBS_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/FileIdentity.h"
#include "hosting/CommitBatch.h"
#include "hosting/OutputFile.h"
#include "cli/Netpbm.h"
#include "hosting/ModuleFile.h"
#include "host/HostModel.h"

namespace lumarine::cli {

struct JobContext {
    const hosting::ModuleFile* module = nullptr;
    Console* console = nullptr;
    bool quiet = false;
    NetpbmKind form = NetpbmKind::automatic;  // open: by --format or the output's extension
    bool dropAlpha = false;
    bool keyAlpha = false;  // a colour key becomes an alpha channel (--alpha)
    bool force = false;      // an existing file of a name made from the input's may be replaced
    bool noClobber = false;  // no existing file is replaced; one kept is not a failure
    bool inPlace = false;    // an output may replace its own input
    bool strict = false;   // a save that would not keep all of its input fails
    bool json = false;     // info answers in JSON
    std::vector<FileIdentity> inputs;  // of every job's input, by job
    // Set by the first interrupt: the running jobs cancel at their next row.
    const std::atomic<bool>* cancel = nullptr;
    // Where finished output files go to be placed together; none: each is placed by its job.
    hosting::CommitBatch* commits = nullptr;
};

struct JobOutcome {
    bool ok = false;
    std::string line;     // what to show for the file (errors go to standard error)
    std::string warning;  // a line for standard error even when the job succeeded
    std::string json;     // info --json: the file's object
    // A finished output handed to the context's CommitBatch: the outcome holds only once it is placed.
    std::shared_ptr<hosting::OutputFile> pending;
    // ok, and nothing written: the output exists and --no-clobber keeps it.
    bool kept = false;
    // The line tells the cause that libpng's lines of the job would hide or repeat (a write or a
    // read that failed, a file that changed, a refusal that names the fault, a cancel): they are
    // not shown.
    bool causeTold = false;
};

// Where a job writes: a given path, "-", or (empty) a name made from the input's.
struct Target {
    std::string path;       // given output, or empty
    std::string directory;  // -d DIR, or empty
};

JobOutcome SaveImage(const JobContext& context, size_t job, const std::string& input, const Target& target);
JobOutcome OpenImage(const JobContext& context, size_t job, const std::string& input, const Target& target);
JobOutcome DescribeImage(const JobContext& context, size_t job, const std::string& input);
JobOutcome FilterImage(const JobContext& context, size_t job, const std::string& input);

// Why an output was not placed, in lumarine's words: a file that took its name meanwhile and is
// kept names the option that keeps it (--no-clobber).
std::string PlacingFailure(const hosting::OutputFile& out, const std::string& error);

// A session for job `job`, its boxes shown as lines naming `file` and its progress on the console.
std::unique_ptr<host::HostSession> MakeJobSession(const JobContext& context, size_t job, const std::string& file);

// Runs work(0) ... work(count - 1) on up to `threads` threads.
void RunInParallel(size_t count, int threads, const std::function<void(size_t)>& work);

// The default output of a save: the input's name with ".png", in `directory` when one is given.
std::string SaveTargetFor(const std::string& input, const Target& target);

}  // namespace lumarine::cli

#endif
