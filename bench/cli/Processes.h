// Whole processes timed from outside, for the command-line host's benchmarks: a child run with
// posix_spawn, its wall time, CPU time, peak memory and page faults from wait4, and the median of paired ratios.
#ifndef LUMARINE_BENCH_CLI_PROCESSES_H
#define LUMARINE_BENCH_CLI_PROCESSES_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace lumarine::bench {

struct Measure {
    bool ok = false;
    long peakKiB = 0;
    long pageFaults = 0;    // minor and major
    double seconds = 0;     // wall
    double cpuSeconds = 0;  // user and system
};

// Runs argv[0] with the arguments, standard output to `output` (/dev/null when empty), standard
// error to `errors` when given.
inline Measure Run(const std::vector<std::string>& argv, const std::string& output = "", const std::string& errors = "")
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return m;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.peakKiB = usage.ru_maxrss;
    m.pageFaults = usage.ru_minflt + usage.ru_majflt;
    return m;
}

inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Two sides measured pair by pair: each round runs both, the first side first in even rounds and
// second in odd ones, so that a drift of the machine (another load, a clock step) falls on both
// sides of a pair alike instead of on one side's whole series.
struct Paired {
    std::vector<double> a, b, ratios;
    void add(double first, double second)
    {
        a.push_back(first);
        b.push_back(second);
        ratios.push_back(second > 0 ? first / second : 0);
    }
    double ratio() const { return Median(ratios); }
    double medianA() const { return Median(a); }
    double medianB() const { return Median(b); }
};

// The peak resident memory of argv's process, in KiB, measured by the small program `peak`
// (cli_peak, Peak.c) that runs it: a process spawned from here would count this program's own
// memory into its peak. Times and the outcome as Run's; peakKiB 0 when it could not be read.
inline Measure RunForPeak(const std::vector<std::string>& argv, const std::string& peak, const std::string& result)
{
    std::vector<std::string> line = {peak, result};
    line.insert(line.end(), argv.begin(), argv.end());
    Measure m = Run(line);
    m.peakKiB = 0;
    if (FILE* in = std::fopen(result.c_str(), "r")) {
        if (std::fscanf(in, "%ld", &m.peakKiB) != 1) m.peakKiB = 0;
        std::fclose(in);
    }
    ::unlink(result.c_str());
    return m;
}

// Runs `first` and `second` `rounds` times as alternated pairs and adds each pair's wall times to
// `times`; false when a run failed. With `peaks`, each run goes through the program `peak`
// (RunForPeak, its result in the file `result`) and the pair's peak memory is added to `peaks`.
inline bool RunPairs(int rounds, const std::vector<std::string>& first, const std::vector<std::string>& second,
                     Paired* times, Paired* peaks = nullptr, const std::string& peak = "",
                     const std::string& result = "")
{
    bool ok = true;
    auto run = [&](const std::vector<std::string>& argv) {
        return peaks != nullptr ? RunForPeak(argv, peak, result) : Run(argv);
    };
    for (int r = 0; r < rounds; ++r) {
        Measure a, b;
        if (r % 2 == 0) a = run(first), b = run(second);
        else b = run(second), a = run(first);
        ok = ok && a.ok && b.ok && (peaks == nullptr || (a.peakKiB > 0 && b.peakKiB > 0));
        times->add(a.seconds, b.seconds);
        if (peaks != nullptr) peaks->add(static_cast<double>(a.peakKiB), static_cast<double>(b.peakKiB));
    }
    return ok;
}

// A new directory from a mkdtemp pattern (ending in XXXXXX); "" when it cannot be made.
inline std::string MakeScratchDirectory(std::string pattern)
{
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace lumarine::bench

#endif
