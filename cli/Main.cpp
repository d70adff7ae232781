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
#include "hosting/Messages.h"

using namespace lumarine::cli;
using namespace lumarine::hosting;

namespace {

std::atomic<bool> gCancel{false};

// Descriptors 0 to 2 that the caller left closed would be taken by the first files the program
// opens, and a library's line for standard error would land in an output file.
void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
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
    if (std::fflush(stdout) != 0 && errno == EPIPE) DieOfBrokenPipe();
    EndBySignalIfAny();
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
