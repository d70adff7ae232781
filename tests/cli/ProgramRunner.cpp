/*
 * Starts a child process, feeds its standard input, gathers its two output streams until both end,
 * and reports how it ended. RunProgram, RunShell and RunBash build an argument list and hand it to
 * Spawn, which sets up descriptors, signal state and environment. When input goes through a pipe,
 * a second thread writes it while ReadBoth drains the output on the calling thread, so a full pipe
 * on one side cannot stall the other. The child is waited for after both output streams have
 * closed.
 */
#include "tests/cli/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumarine::clitest {

std::string ProgramPath()
{
    const char* path = std::getenv("LUMARINE_PROGRAM");
    if (path == nullptr) throw std::runtime_error("LUMARINE_PROGRAM is not set");
    return path;
}

namespace {
// Drains both descriptors to their end and closes them. They are read together because a child
// that fills one pipe while the parent waits on the other would block for ever.
void ReadBoth(int outFd, int errFd, std::string* out, std::string* err)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, so a finished stream keeps its slot as -1. The
            // test is for any event, since a hang-up can arrive without POLLIN; the read then
            // tells data from end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // A terminal's master reads EIO once the child has closed it.
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
}

// Throws when a pipe, a terminal or the process itself cannot be made. A child that starts and
// then fails is reported through the result instead.
RunResult Spawn(const std::vector<std::string>& argv, const RunOptions& options)
{
    // A child that ends before it has read all its input must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    int master = -1, slave = -1;
    int errMaster = -1, errSlave = -1;
    // On a terminal the parent keeps the master and the child gets the slave, in the same slots as
    // a pipe's read and write ends, so the steps below treat both alike.
    if (options.stderrTerminal) {
        if (::openpty(&errMaster, &errSlave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        errPipe[0] = errMaster;
        errPipe[1] = errSlave;
    } else if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (options.stdoutTerminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        outPipe[0] = master;
        outPipe[1] = slave;
    } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Piped input takes precedence over stdinFile. Empty stdinData without whileRunning makes no
    // pipe, and the child then reads stdinFile or /dev/null.
    const bool pipeIn = !options.stdinData.empty() || options.whileRunning;
    if (pipeIn && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeIn)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                         options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(),
                                         O_RDONLY, 0);
    // The copies that dup2 makes do not carry O_CLOEXEC, while the original pipe ends close at
    // exec. Otherwise the child would hold the write end of its own input and never see it end.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Added last because actions run in order: a relative stdinFile is still found from the test's
    // directory, but a relative program path is looked up from the new one.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling, whatever the test runner set.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newProcessGroup) {
        // Group 0 gives the child a group numbered by its own pid, so a test can signal the whole
        // group through the negative pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The tests' environment names the built module for the tests themselves (test::ModulePath);
    // the program finds it as a user's would, unless a test names it on the command line.
    std::vector<char*> environment;
    // 16 is the length of the name with its equals sign, so a variable whose longer name merely
    // begins alike is passed on.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LUMARINE_MODULE=", 16) != 0) environment.push_back(*e);
    environment.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pipeIn) ::close(inPipe[0]);

    RunResult result;
    if (pipeIn) {
        if (options.whileRunning) {
            // The test writes on its own thread of control while this one collects the output.
            const int inFd = inPipe[1];
            pid_t child = pid;
            auto feeder = [&options, inFd, child] { options.whileRunning(child, inFd); };
            // An exception that leaves a thread's function would end the whole test process, so it
            // is carried over and thrown again after the join.
            std::exception_ptr failure;
            // The test's feeder may block on the pipe while the output is read.
            std::thread thread([&] {
                try {
                    feeder();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            ReadBoth(outPipe[0], errPipe[0], &result.out, &result.err);
            thread.join();
            if (failure) std::rethrow_exception(failure);
        } else {
            // Small inputs fit the pipe; larger ones are written while the output is read.
            std::thread thread([&] {
                size_t done = 0;
                while (done < options.stdinData.size()) {
                    const ssize_t put = ::write(inPipe[1], options.stdinData.data() + done, options.stdinData.size() - done);
                    if (put <= 0) break;
                    done += static_cast<size_t>(put);
                }
                ::close(inPipe[1]);
            });
            ReadBoth(outPipe[0], errPipe[0], &result.out, &result.err);
            thread.join();
        }
    } else {
        ReadBoth(outPipe[0], errPipe[0], &result.out, &result.err);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one of these holds, so the other field keeps its default: status -1 after a signal,
    // signal 0 after a normal exit.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}
}  // namespace

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options)
{
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Spawn(argv, options);
}

RunResult RunShell(const std::string& command)
{
    return Spawn({"/bin/sh", "-c", command}, RunOptions{});
}

// L is set in the test process itself and stays set for later runs; Spawn copies the environment,
// which is how the shell gets it.
RunResult RunBash(const std::string& command, const RunOptions& options)
{
    ::setenv("L", ProgramPath().c_str(), 1);
    return Spawn({"/bin/bash", "-c", command}, options);
}

void FeedWithSignalHalfway(int in, const std::vector<uint8_t>& bytes, pid_t target, int signal, int pauseMs)
{
    const auto feed = [&](size_t from, size_t to) {
        while (from < to) {
            const ssize_t put = ::write(in, bytes.data() + from, to - from);
            if (put <= 0) return;
            from += static_cast<size_t>(put);
        }
    };
    // Both calls use the same division, so an odd size loses no byte: 7 bytes go as 3 and then 4.
    feed(0, bytes.size() / 2);
    ::kill(target, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    feed(bytes.size() / 2, bytes.size());
    ::close(in);
}

}  // namespace lumarine::clitest
