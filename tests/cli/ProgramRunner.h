// Runs the built lumarine program as a user would, and collects what it says.
#ifndef LUMARINE_TESTS_CLI_PROGRAMRUNNER_H
#define LUMARINE_TESTS_CLI_PROGRAMRUNNER_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace lumarine::clitest {

struct RunResult {
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::string stdinFile;   // standard input from this file (default: /dev/null)
    std::string stdinData;   // or these bytes through a pipe
    bool stdoutTerminal = false;  // standard output on a pseudo-terminal
    bool stderrTerminal = false;  // standard error on a pseudo-terminal (the progress bar is drawn)
    bool newProcessGroup = false; // the child leads a process group of its own, as a shell's job does
    std::string workingDirectory;
    // Called with the child's pid and the write end of its standard input pipe (or -1) once it runs;
    // it may write, signal, and must close the pipe when it writes to it.
    std::function<void(pid_t, int)> whileRunning;
};

// The program under test (LUMARINE_PROGRAM); the module is test::ModulePath's, which the build
// puts beside it.
std::string ProgramPath();
using test::ModulePath;

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});
// Runs a command line through /bin/sh (for ulimit and the like).
RunResult RunShell(const std::string& command);
// Runs a command line through bash, with $L naming the program under test.
RunResult RunBash(const std::string& command, const RunOptions& options = {});

// For whileRunning: writes the first half of `bytes` to `in` (more than a pipe holds, so that the
// program is reading rows by then), sends `signal` to `target` (a negative pid: a process group),
// waits `pauseMs`, then writes the rest and closes `in`.
void FeedWithSignalHalfway(int in, const std::vector<uint8_t>& bytes, pid_t target, int signal, int pauseMs);

}  // namespace lumarine::clitest

#endif
