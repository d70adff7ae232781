#include "cli/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/Console.h"
#include "hosting/Temporaries.h"

namespace lumarine::cli {

namespace {
std::atomic<int> gStopSignal{0};
// Held by whichever thread ends the program: the signal thread on a signal that ends it, or the
// main thread once the run is over, so that a signal taken just as the run ends still decides how
// the program ends, and the two never end it at once.
std::mutex gEnding;
// The signal that the signal thread has taken and is about to end the program by.
std::atomic<int> gTaken{0};

std::atomic<bool>* gCancel = nullptr;
std::once_flag gThreadStarted;
std::atomic<bool> gTaking{false};  // the signal thread runs
const std::chrono::steady_clock::time_point gProgramStart = std::chrono::steady_clock::now();
// A run whose files cannot keep it waiting takes its signals in its own thread once it has
// lasted this long; until then they wait, blocked, at most this long.
constexpr std::chrono::milliseconds kQuickRun{50};

// The signals that the program takes: SIGINT, SIGTERM and SIGHUP, less those that it was started
// with ignored (nohup ignores SIGHUP, a shell ignores SIGINT in a background job), which stay
// ignored, as the caller meant. Blocked and taken, an ignored signal would be acted on.
sigset_t gHandled;

sigset_t HandledSignals()
{
    return gHandled;
}

void ChooseHandledSignals()
{
    sigemptyset(&gHandled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaddset(&gHandled, signal);
    }
}

// What a signal does, in whichever thread takes it.
void ActOn(int signal)
{
    // The first interrupt says nothing now: the run ends with one line that counts what was
    // written, once the running jobs have stopped and the finished files are in place.
    if (signal == SIGINT && gStopSignal.load() == 0) {
        // Known as the stop before the jobs see the cancel, so that nothing they say after it is
        // told on its own.
        gStopSignal = signal;
        gCancel->store(true);
        return;
    }
    gTaken = signal;
    gEnding.lock();  // never let go: the program ends here
    DieBySignal(signal);
}

void WaitForSignals()
{
    const sigset_t handled = HandledSignals();
    for (;;) {
        int signal = 0;
        if (::sigwait(&handled, &signal) == 0) ActOn(signal);
    }
}
}  // namespace

void HandleSignals(std::atomic<bool>* cancel)
{
    ChooseHandledSignals();
    const sigset_t handled = HandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    // A closed pipe is seen as EPIPE by the write, so that the temporaries are removed before the
    // program ends by SIGPIPE (DieOfBrokenPipe).
    ::sigaction(SIGPIPE, &action, nullptr);
    // Past a file-size limit (ulimit -f) the write fails with EFBIG and is reported, and the
    // temporary is removed, in place of an end by SIGXFSZ that leaves it behind.
    ::sigaction(SIGXFSZ, &action, nullptr);
    gCancel = cancel;
}

void TakeSignals()
{
    std::call_once(gThreadStarted, [] {
        std::thread(WaitForSignals).detach();
        gTaking = true;
    });
}

void TakeSignalsIfLong()
{
    if (gTaking.load(std::memory_order_relaxed)) return;
    if (std::chrono::steady_clock::now() - gProgramStart >= kQuickRun) TakeSignals();
}

void TakePendingSignals()
{
    if (gTaking.load()) return;  // the signal thread takes them as they come
    const sigset_t handled = HandledSignals();
    const struct timespec now {};
    siginfo_t info;
    for (int signal; (signal = ::sigtimedwait(&handled, &info, &now)) > 0;) ActOn(signal);
}

int StopSignal()
{
    return gStopSignal.load();
}

void EndBySignalIfAny()
{
    gEnding.lock();  // kept until the process is gone
    int signal = gTaken.load();
    if (signal == 0) {
        // One sent while the run ended that no thread has taken yet.
        const sigset_t handled = HandledSignals();
        const struct timespec now {};
        siginfo_t info;
        const int pending = ::sigtimedwait(&handled, &info, &now);
        if (pending > 0) signal = pending;
    }
    if (signal == 0) signal = StopSignal();
    if (signal != 0) DieBySignal(signal);
}

void DieBySignal(int signal)
{
    // First, so that no job tells what the ending does to it (a temporary removed under it, a
    // rename that finds its file gone): the program ends with no more lines.
    SilenceConsole();
    // Under the list's lock: a temporary being made meanwhile is listed first and removed too,
    // and none is made after.
    hosting::RemoveListedTemporaries();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked in every thread: raised here and let through in this thread alone, it ends the
    // process by its default action.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void DieOfBrokenPipe()
{
    DieBySignal(SIGPIPE);
}

}  // namespace lumarine::cli
