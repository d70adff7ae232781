/*
 * Runs GIMP and fontconfig's cache builder as child processes and reports how they ended. Both
 * functions fork, set up the private environment in the child so that the test program's own stays
 * as it was, and hold the child to a deadline on the steady clock. PrepareFontCache only needs an
 * exit status, so it polls for it; RunGimp also gathers output through a pipe, which it drains
 * while GIMP runs. Call PrepareFontCache first with the same home, since the cache it fills is
 * found through that environment.
 */
#include "tests/gimp/GimpRun.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace lumarine::gimptest {

std::string TestGimprc(const std::string& plugInFolder)
{
    // ${gimp_plug_in_dir} goes into the file as it stands, for GIMP to expand. With plugInFolder
    // "/b/p" the path reads "${gimp_plug_in_dir}/plug-ins:/b/p:" and then the tests' folder.
    return "(plug-in-path \"${gimp_plug_in_dir}/plug-ins:" + plugInFolder + ":" + LUMARINE_GIMP_TEST_PLUG_INS +
           "\")\n";
}

namespace {
// The environment of every process started for the tests: the private HOME and its folders, and,
// for the sanitizer builds, LeakSanitizer's suppressions of GEGL's and GLib's libraries
// (tests/gimp/lsan-gimp.supp) with the full allocation stacks they need, which reach the plug-in
// as GIMP starts it.
void SetTestEnvironment(const std::string& home)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("TMPDIR", home.c_str(), 1);
    const auto append = [](const char* name, const std::string& more) {
        // What the caller's environment already holds is kept in front: "a=1" becomes
        // "a=1:fast_unwind_on_malloc=0", while an unset or empty variable gets no leading colon.
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv.
        const char* before = ::getenv(name);
        const std::string value = before != nullptr && *before != 0 ? std::string(before) + ":" + more : more;
        ::setenv(name, value.c_str(), 1);
    };
    append("LSAN_OPTIONS", std::string("suppressions=") + LUMARINE_GIMP_LSAN_SUPPRESSIONS + ":print_suppressions=0");
    append("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
}
}  // namespace

bool PrepareFontCache(const std::string& home, int timeoutSeconds)
{
    const std::string fcCache = LUMARINE_FC_CACHE;
    if (fcCache.empty()) return true;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Standard error stays the test program's, so complaints from the tool still show.
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        SetTestEnvironment(home);
        const char* argv[] = {fcCache.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // WNOHANG keeps the wait from blocking, so the deadline below is checked about every 20
        // ms.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // A death by signal counts as failure, as does the 127 of an exec that failed.
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        ::usleep(20000);
    }
}

GimpOutcome RunGimp(const GimpStart& start)
{
    GimpOutcome outcome;
    const std::string gimprc = start.home + "/gimprc";
    {
        // The inner block closes the stream, and so writes the file out, before the fork and
        // before GIMP reads it.
        std::ofstream out(gimprc);
        out << TestGimprc(start.plugInFolder.empty() ? LUMARINE_GIMP_PLUG_INS : start.plugInFolder);
    }
    int pipeEnds[2];
    // Close-on-exec applies to the two original descriptors; the copies dup2 makes lack the flag,
    // so GIMP keeps the pipe only as its standard output and error.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
    const pid_t child = ::fork();
    if (child < 0) return outcome;
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        if (!start.workingDirectory.empty() && ::chdir(start.workingDirectory.c_str()) != 0) ::_exit(125);
        SetTestEnvironment(start.home);
        ::unsetenv("DISPLAY");
        ::unsetenv("LUMARINE_MODULE");
        // Applied after the defaults, so an entry here wins: it can replace HOME or bring DISPLAY
        // back, and one for LSAN_OPTIONS replaces the joined value.
        for (const auto& [name, value] : start.environment) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (start.withoutPermissionOverride && ::geteuid() == 0) {
            // A root that keeps these in its bounding set gets them back at exec. Dropping them
            // needs CAP_SETPCAP; without it the child says so, and the parent tells the test.
            if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0 ||
                ::prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0) {
                // Standard output is the pipe by now, so this line lands in outcome.output, where
                // the parent searches for it; keep both texts the same.
                const char text[] = "lumarine-test: permission override kept\n";
                if (::write(STDOUT_FILENO, text, sizeof text - 1) < 0) ::_exit(126);
            }
        }
        // Zero is a real limit; a negative value sets none. The limit survives exec and passes to
        // the plug-ins GIMP starts.
        if (start.fileSizeLimit >= 0) {
            const rlimit limit = {static_cast<rlim_t>(start.fileSizeLimit), static_cast<rlim_t>(start.fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Without -f (--no-fonts): GIMP without fonts makes no text layers, and the tests make some.
#if LUMARINE_GIMP_MAJOR == 3
        // GIMP 3 asks which interpreter runs the batch, and after a batch command that fails it
        // stays running unless told to quit (--quit).
        const char* argv[] = {LUMARINE_GIMP_CONSOLE, "-i", "-d", "-g", gimprc.c_str(),
                              "--batch-interpreter=plug-in-script-fu-eval", "--quit", "-b", start.batch.c_str(),
                              nullptr};
#else
        const char* argv[] = {LUMARINE_GIMP_CONSOLE, "-i", "-d", "-g", gimprc.c_str(),
                              "-b", start.batch.c_str(), "-b", "(gimp-quit 0)", nullptr};
#endif
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // Means that the fork succeeded. A failed exec shows as status 127, a failed chdir as 125.
    outcome.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(start.timeoutSeconds);
    char buffer[4096];
    for (;;) {
        // Worked out anew each round, so steady output cannot push the deadline back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd p = {pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out goes round again, and the check at the top then ends the loop.
        if (ready <= 0) continue;
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file comes once every holder of the write end has closed it, plug-ins that
        // inherited it included; this is why the parent closes its own copy first.
        if (got <= 0) break;
        outcome.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Also true for a user other than root, for whom the child drops nothing and writes no marker.
    outcome.permissionsDropped =
        start.withoutPermissionOverride && outcome.output.find("lumarine-test: permission override kept") == std::string::npos;
    // A death by SIGKILL (9), as after a timeout, gives 128 + 9 = 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace lumarine::gimptest
