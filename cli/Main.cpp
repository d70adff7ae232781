// lumarine: a command-line host of the Lumarine PNG format module.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/Signals.h"
#include "hosting/FileCalls.h"
#include "hosting/Messages.h"

using namespace lumarine::cli;
using namespace lumarine::hosting;

namespace {

std::atomic<bool> gCancel{false};
bool gOutputClosed = false;  // standard output was closed when the program started

// Descriptors 0 to 2 that the caller left closed would be taken by the first files the program
// opens, and a library's line for standard error would land in an output file. Each is held by
// /dev/null opened the other way round, so that the descriptor stays closed to its use: a read of
// standard input or a write to standard output fails with EBADF, as on a closed descriptor, and
// the program tells it, as cat and pngtopam do (`lumarine info x.png >&-` is a failure).
void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) gOutputClosed = true;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Ends the program with `status`, or by the signal that interrupted it: a shell loop around the
// program stops at an interrupt only when the program dies by it.
int Finish(int status)
{
    const bool flushed = std::fflush(stdout) == 0;
    const int failure = flushed ? 0 : errno;
    if (failure == EPIPE) DieOfBrokenPipe();
    EndBySignalIfAny();
    // What was meant for standard output did not reach it: the run failed, whatever it did else.
    if (!flushed || std::ferror(stdout) || StandardOutputError() != 0) {
        const int cause = failure != 0                 ? failure
                          : StandardOutputError() != 0 ? StandardOutputError()
                          : gOutputClosed              ? EBADF
                                                       : EIO;
        std::fprintf(ProgramErrors(), "lumarine: cannot write standard output: %s\n", ErrnoText(cause).c_str());
        if (status == kExitOk) status = kExitFailed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Every job frees its compressor's quarter megabyte when it ends, and glibc hands the top of
    // an arena back to the system once more than 128 KiB of it is free: the next job then faults
    // the same pages in again (15 faults a small file), and with several threads each hand-back
    // also flushes the other processors' TLBs, which took an eighth of the time of eight workers
    // on small files. The arenas keep what they free instead; blocks past the mmap threshold
    // (128 KiB: the rows of large images) still go back to the system when freed.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    OpenMissingStandardDescriptors();
    HandleSignals(&gCancel);
    CatchLibraryLines();
    return Finish(RunCommandLine(argc, argv, gCancel));
}
