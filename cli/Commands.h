// The subcommands of `lumarine`, each given its parsed options.
#ifndef LUMARINE_CLI_COMMANDS_H
#define LUMARINE_CLI_COMMANDS_H

#include <atomic>
#include <string>
#include <vector>

namespace lumarine::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string command;
    std::vector<std::string> arguments;
    std::string modulePath;  // empty: next to the program
    std::string output;      // -o
    std::string directory;   // -d
    int jobs = 0;            // 0: one per processor
    bool quiet = false;
    bool pam = false;
    std::string format;      // --format (open): "pbm", "pgm", "ppm", "pam", "pnm"; "" for the default
    bool dropAlpha = false;  // --drop-alpha (open)
    bool keyAlpha = false;   // --alpha (open)
    bool force = false;      // -f, --force
    bool noClobber = false;  // -n, --no-clobber
    bool inPlace = false;    // --in-place
    bool strict = false;     // --strict (save)
    bool json = false;       // --json (info)
    bool help = false;
    bool version = false;
};

int RunSave(const Options& options, const std::atomic<bool>& cancel);
int RunOpen(const Options& options, const std::atomic<bool>& cancel);
int RunInfo(const Options& options, const std::atomic<bool>& cancel);
int RunFilter(const Options& options, const std::atomic<bool>& cancel);
int RunAbout(const Options& options);
int RunInspect(const Options& options);
int RunDemo(const Options& options);
int RunVersion(const Options& options);

}  // namespace lumarine::cli

#endif
