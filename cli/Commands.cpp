#include "cli/Commands.h"

#include <unistd.h>

#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/FileIdentity.h"
#include "cli/Folders.h"
#include "hosting/CommitBatch.h"
#include "hosting/FileCalls.h"
#include "hosting/Paths.h"
#include "hosting/Targets.h"
#include "cli/Jobs.h"
#include "hosting/Messages.h"
#include "cli/Netpbm.h"
#include "cli/Signals.h"
#include "hosting/ModuleFile.h"
#include "cli/ModulePlaces.h"
#include "cli/StandardStreams.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
enum class Kind { save, open, info, filter };

void Complain(const std::string& text)
{
    if (ConsoleSilenced()) return;
    std::fprintf(ProgramErrors(), "lumarine: %s\n", text.c_str());
}

// After a usage error's complaint: where the command's help is. Answers the usage status.
int UsageEnd(const Options& options)
{
    if (!ConsoleSilenced()) std::fprintf(ProgramErrors(), "%s\n", HelpPointer(options.command).c_str());
    return kExitUsage;
}

bool LoadModule(const Options& options, ModuleFile* module)
{
    std::string error;
    if (LoadModuleOf(options, module, &error)) return true;
    Complain(error);
    return false;
}

// The workers for `count` files: -j, or one a processor (which a run of one file does not ask).
int Threads(const Options& options, size_t count)
{
    if (options.jobs > 0) return options.jobs;
    if (count <= 1) return 1;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

bool EndsWithPng(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}


bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether nothing that a run reads or writes can keep it waiting on another program or a
// person: one input, a regular file, and an output that is one too (a new name, or standard
// output for info and filter). Such a run takes its signals in its own thread only once it has
// run a while (cli/Signals.h).
bool NothingToWaitFor(const Options& options, Kind kind)
{
    if (options.arguments.size() != 1 || options.arguments[0] == "-" || !IsRegularFile(options.arguments[0]))
        return false;
    if (kind == Kind::info || kind == Kind::filter) {
        struct stat st {};
        return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    }
    return options.output.empty() || !IsStreamOutput(options.output);
}

bool ChooseOpenKind(const Options& options, NetpbmKind* kind);

// The form of an open's outputs: from -o's extension or --format. A usage error when neither
// can tell it for a named file, or when they disagree.
bool ChooseOpenForm(const Options& options, NetpbmKind* kind)
{
    if (!ChooseOpenKind(options, kind)) return false;
    // Only PAM holds the alpha channel that --alpha makes.
    if (options.keyAlpha && *kind != NetpbmKind::automatic && *kind != NetpbmKind::pam) {
        Complain(std::string("--alpha writes the colour key as an alpha channel, which a ") + NetpbmKindWord(*kind) +
                 " file cannot hold: write a .pam, or give --format pam");
        return false;
    }
    return true;
}

bool ChooseOpenKind(const Options& options, NetpbmKind* kind)
{
    *kind = NetpbmKind::automatic;
    NetpbmKind asked = NetpbmKind::automatic;
    if (!options.format.empty()) NetpbmKindFromWord(options.format, &asked);
    const std::string& out = options.output;
    if (out.empty() || IsStreamOutput(out)) {
        *kind = asked;
        return true;
    }
    NetpbmKind named;
    if (NetpbmKindFromExtension(out, &named)) {
        if (asked != NetpbmKind::automatic && asked != named) {
            Complain("the output " + ShownName(out) + " is named as " + NetpbmKindWord(named) + ", and --format asks for " +
                     NetpbmKindWord(asked));
            return false;
        }
        *kind = named;
        return true;
    }
    if (asked != NetpbmKind::automatic) {
        *kind = asked;
        return true;
    }
    Complain(std::string("open writes Netpbm files") + (EndsWithPng(out) ? ", not PNG" : "") + ": name the output " +
             ShownName(out) + " with .pgm, .ppm, .pam, .pnm or .pbm, or give --format KIND");
    return false;
}

// Refuses what would go wrong before any work starts: several inputs into one named output, two
// inputs whose outputs would be one file (by any spelling or link), stdin twice, binary data to
// a terminal, an output name that does not say the format written.
bool CheckTargets(const Options& options, bool save, NetpbmKind form, bool* usageError)
{
    *usageError = true;
    const std::vector<std::string>& inputs = options.arguments;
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
    struct stat existing {};
    const bool directory = ::stat(options.output.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode);
    if (save && !options.output.empty() && !directory && !EndsWithPng(options.output) && !IsStreamOutput(options.output)) {
        Complain("save writes PNG files: name the output " + ShownName(options.output) +
                 " with .png, or give '-' for standard output");
        return false;
    }
    if (!options.directory.empty()) {
        std::string error;
        *usageError = false;
        if (!MakeDirectories(options.directory, &error)) {
            Complain(error);
            return false;
        }
        if (!CheckTarget(options.directory + "/x", &error)) {
            Complain("cannot write into " + ShownName(options.directory) + ": " + error);
            return false;
        }
        *usageError = true;
    }
    // Each input's output, and a key that all spellings of that output share. A key takes a few
    // stats (the output's links, its identity, its folder), which run on the jobs' threads; the
    // keys are then compared in the order of the inputs, so that the first clash is the one told.
    struct Planned {
        std::string output;  // save, or an open of a named form: the output; else the output's stem
        std::string key;     // "" for standard output and standard input
    };
    // One input has no other to clash with.
    if (inputs.size() == 1) {
        *usageError = false;
        return true;
    }
    std::vector<Planned> plans(inputs.size());
    DirectoryPaths directories;
    const Target target{options.output, options.directory};
    const bool named = save || form != NetpbmKind::automatic;
    NetpbmForm shape;  // the form that --format names
    shape.pam = form == NetpbmKind::pam;
    shape.bitmap = form == NetpbmKind::pbm;
    shape.channels = form == NetpbmKind::ppm ? 3 : 1;
    RunInParallel(inputs.size(), Threads(options, inputs.size()), [&](size_t i) {
        const std::string& input = inputs[i];
        Planned& plan = plans[i];
        if (named) {
            plan.output = SaveTargetFor(input, target);
            // pnm's extension depends on the image; its names are told apart by their stems.
            if (!save && form != NetpbmKind::pnm) plan.output = ReplaceExtension(plan.output, shape.extension());
            if (!save && form == NetpbmKind::pnm) plan.output = ReplaceExtension(plan.output, ".pnm");
            if (plan.output != "-") plan.key = OutputKey(plan.output, &directories);
        } else if (input != "-") {
            // An open's output name depends on the image's shape; only the part before the
            // extension is known beforehand.
            const std::string stem = options.directory.empty() ? input : options.directory + "/" + BaseName(input);
            plan.output = ReplaceExtension(stem, "");
            plan.key = directories.canonical(DirectoryOf(plan.output)) + "/" + BaseName(plan.output);
        }
    });
    // Nothing has been written: the run can go on with the one input left out and given again on
    // its own.
    const std::string kApart = "; nothing was written: leave one of them out, and give it in a run of its own with "
                               "-o NAME or another -d DIR";
    std::map<std::string, std::string> seen;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const Planned& plan = plans[i];
        if (plan.key.empty()) continue;
        const auto found = seen.emplace(plan.key, input);
        if (found.second) continue;
        if (named) {
            Complain(std::string("two inputs would both be ") + (save ? "saved" : "written") + " as " +
                     ShownName(plan.output) + " (one file by its name or a link): " + ShownName(found.first->second) +
                     " and " + ShownName(input) + kApart);
            return false;
        }
        if (options.output.empty()) {
            Complain("two inputs would both be written as " + ShownName(plan.output) + ".*: " +
                     ShownName(found.first->second) + " and " + ShownName(input) + kApart);
            return false;
        }
    }
    *usageError = false;
    return true;
}

int RunFiles(const Options& options, const std::atomic<bool>& cancel, Kind kind)
{
    if (options.arguments.empty()) {
        Complain(options.command + ": no input files");
        return UsageEnd(options);
    }
    // Image data is not read from a terminal (as gzip refuses one): a person at it would wait on a
    // program that says nothing, and what they typed is no image.
    const bool fromStdin = std::find(options.arguments.begin(), options.arguments.end(), "-") != options.arguments.end();
    if (fromStdin && IsTerminal(STDIN_FILENO)) {
        Complain("standard input is a terminal; image data is not read from a terminal: redirect it from a file or "
                 "a pipe, or name the input file");
        return UsageEnd(options);
    }
    if (!NothingToWaitFor(options, kind)) TakeSignals();
    NetpbmKind form = NetpbmKind::automatic;
    if (kind == Kind::open && !ChooseOpenForm(options, &form)) return UsageEnd(options);
    if (kind == Kind::save || kind == Kind::open) {
        bool usage = false;
        if (!CheckTargets(options, kind == Kind::save, form, &usage)) return usage ? UsageEnd(options) : kExitFailed;
    } else {
        size_t stdins = 0;
        for (const std::string& input : options.arguments) stdins += input == "-" ? 1 : 0;
        if (stdins > 1) {
            Complain("standard input (-) can be given only once");
            return UsageEnd(options);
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
    context.form = form;
    context.dropAlpha = options.dropAlpha;
    context.keyAlpha = options.keyAlpha;
    context.force = options.force;
    context.noClobber = options.noClobber;
    context.inPlace = options.inPlace;
    context.strict = options.strict;
    context.json = options.json;
    context.cancel = &cancel;
    context.inputs.resize(count);
    RunInParallel(count, Threads(options, count), [&](size_t i) { context.inputs[i] = IdentityOfPath(options.arguments[i]); });
    const Target target{options.output, options.directory};

    // Answers of info and filter go to standard output in the order of the files; the lines of
    // save and open report each file as it fails or is in place.
    std::mutex lock;
    std::vector<JobOutcome> outcomes(count);
    std::vector<bool> ready(count, false);
    size_t nextToPrint = 0;
    // info --json: the last object shown waits for what follows it, a comma or the array's end,
    // so that a run that an interrupt ends closes the array after the entries done.
    std::string heldJson;
    bool jsonOpened = false;
    std::atomic<size_t> failures{0};
    std::atomic<size_t> done{0};  // save, open: written; info, filter: answered
    std::atomic<size_t> kept{0};
    // The run's end has been told: a job that ends after it (one that an interrupt found waiting)
    // is neither counted nor shown.
    std::atomic<bool> over{false};
    // After an interrupt a file that fails is not told on its own: it was cancelled, or never
    // started, and the run's last line counts it among those not written.
    const auto untold = [&](const JobOutcome& outcome) { return !outcome.ok && cancel.load(); };
    const auto out = [&](const std::string& line) {
        if (!console.out(line)) DieOfBrokenPipe();
    };
    auto report = [&](size_t i, const JobOutcome& outcome) {
        if (over.load()) return;
        if (!outcome.ok) ++failures;
        if (outcome.ok) ++(outcome.kept ? kept : done);
        if (kind == Kind::save || kind == Kind::open) {
            if (untold(outcome)) return;
            if (!outcome.warning.empty()) console.error(outcome.warning);
            if (!outcome.ok || !options.quiet) console.error(outcome.line);
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        outcomes[i] = outcome;
        ready[i] = true;
        while (nextToPrint < count && ready[nextToPrint]) {
            const JobOutcome& o = outcomes[nextToPrint++];
            if (untold(o)) continue;
            if (options.json) {
                if (!o.ok) console.error(o.line);
                if (jsonOpened) out(heldJson + ",");
                heldJson = (jsonOpened ? " " : "[") + o.json;
                jsonOpened = true;
            } else if (o.ok) {
                out(o.line);
            } else if (kind == Kind::info && !o.json.empty()) {
                // A PNG that the module refuses is still described.
                out(o.line);
            } else {
                console.error(o.line);
            }
        }
    };
    // Finished files are flushed to the disk and renamed in batches, so that many small files
    // share the waits; each is reported once it is in place. (Declared after `report`, which the
    // batch calls, so that it is destroyed first.) No batch is larger than the run: the last file
    // of a run places its batch at once, and a run of one file starts no thread to watch the time.
    CommitBatch commits(std::min<size_t>(count, 64));
    if (kind == Kind::save || kind == Kind::open) context.commits = &commits;
    // How the run ends: here once its jobs are over, or on the interrupt's side when some of them
    // wait on their input or output and cannot see the cancel.
    const auto tellEnd = [&] {
        commits.flush();
        console.finish();
        TakePendingSignals();
        {
            std::lock_guard<std::mutex> guard(lock);
            over = true;
            if (kind == Kind::info && options.json) out(jsonOpened ? heldJson + "]" : "[]");
        }
        if (cancel.load()) {
            // The one line of an interrupt; the program then ends by it.
            const bool writes = kind == Kind::save || kind == Kind::open;
            const size_t left = count - done.load() - kept.load();
            Complain("interrupted: " + std::to_string(done.load()) + (writes ? " written, " : " done, ") +
                     (kept > 0 ? std::to_string(kept.load()) + " kept, " : "") + std::to_string(left) +
                     (writes ? " not written" : " not done"));
        } else if (failures > 0 && count > 1) {
            Complain(std::to_string(failures.load()) + " of " + std::to_string(count) + " files failed");
        }
    };
    WatchRun(tellEnd);
    RunInParallel(count, Threads(options, count), [&](size_t i) {
        const std::string& input = options.arguments[i];
        SetLibraryLineSource(input == "-" ? "standard input" : ShownName(input));
        JobOutcome outcome;
        switch (kind) {
        case Kind::save: outcome = SaveImage(context, i, input, target); break;
        case Kind::open: outcome = OpenImage(context, i, input, target); break;
        case Kind::info: outcome = DescribeImage(context, i, input); break;
        case Kind::filter: outcome = FilterImage(context, i, input); break;
        }
        EndLibraryLines(!outcome.causeTold && !untold(outcome));
        // A cancelled job is not a finished one: the bar keeps what was done.
        if (!untold(outcome)) console.jobFinished(i);
        if (outcome.pending == nullptr) {
            report(i, outcome);
            return;
        }
        std::shared_ptr<OutputFile> file = std::move(outcome.pending);
        commits.add(file, [&report, i, outcome, input, file](bool placed, const std::string& why) mutable {
            if (!placed) {
                outcome.ok = false;
                outcome.line = (input == "-" ? "standard input" : ShownName(input)) + ": " + PlacingFailure(*file, why);
                outcome.warning.clear();
            }
            report(i, outcome);
        });
    });
    EndRun();
    tellEnd();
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
