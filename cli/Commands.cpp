#include "cli/Commands.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "cli/Console.h"
#include "cli/Files.h"
#include "cli/Jobs.h"
#include "cli/Messages.h"
#include "cli/ModuleFile.h"

namespace lumarine::cli {

namespace {
void Complain(const std::string& text)
{
    std::fprintf(stderr, "lumarine: %s\n", text.c_str());
}

bool LoadModule(const Options& options, ModuleFile* module)
{
    const std::string path = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    std::string error;
    if (module->load(path, &error)) return true;
    Complain(error);
    return false;
}

int Threads(const Options& options)
{
    if (options.jobs > 0) return options.jobs;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Refuses what would go wrong before any work starts: several inputs into one named output, two
// inputs whose outputs would have the same name, stdin twice, binary data to a terminal.
bool CheckTargets(const Options& options, bool namesKnown, bool* usageError)
{
    *usageError = true;
    const std::vector<std::string>& inputs = options.arguments;
    if (!options.output.empty() && !options.directory.empty()) {
        Complain("-o and -d cannot be used together");
        return false;
    }
    if (!options.output.empty() && inputs.size() > 1) {
        Complain("-o names one output; use -d DIR for several inputs");
        return false;
    }
    size_t stdins = 0;
    for (const std::string& input : inputs) stdins += input == "-" ? 1 : 0;
    if (stdins > 1) {
        Complain("standard input (-) can be given only once");
        return false;
    }
    const bool toStdout = options.output == "-" || (options.output.empty() && options.directory.empty() && stdins == 1);
    if (toStdout && IsTerminal(STDOUT_FILENO)) {
        Complain("refusing to write image data to a terminal; use -o FILE, or redirect standard output");
        return false;
    }
    if (!options.directory.empty()) {
        std::string error;
        if (!CheckTarget(options.directory + "/x", &error)) {
            *usageError = false;
            Complain("cannot write into " + options.directory + ": " + error);
            return false;
        }
    }
    if (namesKnown) {
        std::set<std::string> seen;
        Target target{options.output, options.directory};
        for (const std::string& input : inputs) {
            const std::string output = SaveTargetFor(input, target);
            if (!seen.insert(output).second) {
                Complain("two inputs would both be saved as " + output);
                return false;
            }
        }
    } else {
        // An open's output name depends on the image's shape; only the part before the
        // extension is known beforehand.
        std::set<std::string> seen;
        for (const std::string& input : inputs) {
            std::string stem = options.directory.empty() ? input : options.directory + "/" + BaseName(input);
            stem = ReplaceExtension(stem, "");
            if (!seen.insert(stem).second && options.output.empty()) {
                Complain("two inputs would both be written as " + stem + ".*");
                return false;
            }
        }
    }
    *usageError = false;
    return true;
}

enum class Kind { save, open, info, filter };

int RunFiles(const Options& options, const std::atomic<bool>& cancel, Kind kind)
{
    if (options.arguments.empty()) {
        Complain(options.command + ": no input files (see lumarine " + options.command + " --help)");
        return kExitUsage;
    }
    if (kind == Kind::save || kind == Kind::open) {
        bool usage = false;
        if (!CheckTargets(options, kind == Kind::save, &usage)) return usage ? kExitUsage : kExitFailed;
    } else {
        size_t stdins = 0;
        for (const std::string& input : options.arguments) stdins += input == "-" ? 1 : 0;
        if (stdins > 1) {
            Complain("standard input (-) can be given only once");
            return kExitUsage;
        }
    }
    ModuleFile module;
    if (!LoadModule(options, &module)) return kExitFailed;

    const size_t count = options.arguments.size();
    Console console(!options.quiet && (kind == Kind::save || kind == Kind::open), count);
    JobContext context;
    context.module = &module;
    context.console = &console;
    context.quiet = options.quiet;
    context.forcePam = options.pam;
    context.cancel = &cancel;
    const Target target{options.output, options.directory};

    // Answers of info and filter go to standard output in the order of the files; the lines of
    // save and open report each file as it finishes.
    std::mutex lock;
    std::vector<JobOutcome> outcomes(count);
    std::vector<bool> ready(count, false);
    size_t nextToPrint = 0;
    std::atomic<size_t> failures{0};
    auto report = [&](size_t i, const JobOutcome& outcome) {
        if (!outcome.ok) ++failures;
        if (kind == Kind::save || kind == Kind::open) {
            if (!outcome.ok)
                console.error(outcome.line);
            else if (!options.quiet)
                console.error(outcome.line);
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        outcomes[i] = outcome;
        ready[i] = true;
        while (nextToPrint < count && ready[nextToPrint]) {
            const JobOutcome& o = outcomes[nextToPrint];
            if (o.ok)
                console.out(o.line);
            else
                console.error(o.line);
            ++nextToPrint;
        }
    };
    RunInParallel(count, Threads(options), [&](size_t i) {
        const std::string& input = options.arguments[i];
        JobOutcome outcome;
        switch (kind) {
        case Kind::save: outcome = SaveImage(context, i, input, target); break;
        case Kind::open: outcome = OpenImage(context, i, input, target); break;
        case Kind::info: outcome = DescribeImage(context, i, input); break;
        case Kind::filter: outcome = FilterImage(context, i, input); break;
        }
        console.jobFinished(i);
        report(i, outcome);
    });
    console.finish();
    if (failures > 0 && count > 1)
        Complain(std::to_string(failures.load()) + " of " + std::to_string(count) + " files failed");
    return failures > 0 ? kExitFailed : kExitOk;
}
}  // namespace

int RunSave(const Options& options, const std::atomic<bool>& cancel)
{
    return RunFiles(options, cancel, Kind::save);
}

int RunOpen(const Options& options, const std::atomic<bool>& cancel)
{
    return RunFiles(options, cancel, Kind::open);
}

int RunInfo(const Options& options, const std::atomic<bool>& cancel)
{
    return RunFiles(options, cancel, Kind::info);
}

int RunFilter(const Options& options, const std::atomic<bool>& cancel)
{
    return RunFiles(options, cancel, Kind::filter);
}

int RunAbout(const Options& options)
{
    ModuleFile module;
    if (!LoadModule(options, &module)) return kExitFailed;
    host::HostSession session(module.entry());
    size_t boxes = 0;
    session.onBox = [&boxes](const host::BoxShown& box) {
        ++boxes;
        if (box.hasCaption && !box.caption.empty()) std::printf("%s\n\n", TextFromModule(box.caption).c_str());
        std::string text = TextFromModule(box.text);
        for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
        std::printf("%s\n", text.c_str());
        return 1;
    };
    session.callAbout();
    std::fflush(stdout);
    if (boxes == 0) {
        Complain("the module showed no About box");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace lumarine::cli
