#include "gimp/PlugInEnd.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "hosting/Temporaries.h"

namespace lumarine::gimp {

namespace {
// libgimp's own handlers of these signals call exit() in whichever thread takes them; a thread
// that holds the list of temporaries' lock then would wait for itself. Taken by a thread of their
// own, they find the list as ordinary code does.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void RemoveAtExit()
{
    hosting::RemoveListedTemporaries();
}

void TakeEndingSignals(sigset_t set)
{
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    hosting::RemoveListedTemporaries();
    // As libgimp says it, so that GIMP's log reads the same whichever plug-in it was.
    std::fprintf(stderr, "file-lumarine terminated: %s\n", strsignal(signal));
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}
}  // namespace

void RemoveTemporariesWhenEnded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // GIMP's quit message and a closed pipe end the plug-in through exit().
        std::atexit(RemoveAtExit);
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kEndingSignals) sigaddset(&set, s);
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
        std::thread(TakeEndingSignals, set).detach();
    });
}

}  // namespace lumarine::gimp
