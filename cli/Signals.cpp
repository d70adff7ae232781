#include "cli/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/Console.h"
#include "hosting/Temporaries.h"

namespace lumarine::cli {

namespace {
std::atomic<int> gStopSignal{0};
// Held by whichever thread ends the program: a thread on a signal that ends it, or the main
// thread once the run is over, so that a signal taken just as the run ends still decides how the
// program ends, and two threads never end it at once. Never let go: the program ends with it.
std::mutex gEnding;
std::atomic<std::thread::id> gEnder{};
// A signal that ends the program at once, as it was taken: the thread that holds gEnding ends
// the program by it, whichever thread took it.
std::atomic<int> gEndSignal{0};

std::atomic<bool>* gCancel = nullptr;
std::once_flag gThreadStarted;
std::atomic<bool> gTaking{false};  // the signal thread runs
const std::chrono::steady_clock::time_point gProgramStart = std::chrono::steady_clock::now();
// A run whose files cannot keep it waiting takes its signals in its own thread once it has
// lasted this long; until then they wait, blocked, at most this long.
constexpr std::chrono::milliseconds kQuickRun{50};
// After an interrupt, the jobs that can see the cancel stop within a row; a run that has not
// ended this long after it (or after its start, when it began later) has jobs that wait on
// something outside, and is ended for them.
constexpr std::chrono::milliseconds kGrace{250};
// A run that tells its own end and does not end within this while is stuck in the telling (its
// standard output or error stalled): the program ends without the rest.
constexpr std::chrono::milliseconds kLastWords{2000};

// The run that an interrupt may have to end for its jobs.
enum class RunState { none, watched, endedByItself, endedHere };
struct Run {
    std::mutex lock;
    std::condition_variable changed;
    RunState state = RunState::none;
    std::function<void()> tellEnd;
};

// Never destroyed: an interrupt's thread may still read it while the program's statics are
// being torn down.
Run& TheRun()
{
    static Run* const run = new Run;
    return *run;
}

// The signals that the program takes: SIGINT, SIGTERM and SIGHUP, less those that it was started
// with ignored (nohup ignores SIGHUP, a shell ignores SIGINT in a background job), which stay
// ignored, as the caller meant. Blocked and taken, an ignored signal would be acted on.
sigset_t gHandled;

void ChooseHandledSignals()
{
    sigemptyset(&gHandled);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaddset(&gHandled, signal);
    }
}

// Makes the calling thread the one that ends the program; a thread that comes second waits here
// until the first has ended it.
void BecomeTheEnder()
{
    if (gEnder.load() == std::this_thread::get_id()) return;
    gEnding.lock();
    gEnder = std::this_thread::get_id();
}

// The end of an interrupted run is being told; when the telling stalls (its standard output or
// error not read, a job stuck on it holding the console), the program ends without the rest.
void EndAfterLastWords()
{
    std::this_thread::sleep_for(kLastWords);
    DieBySignal(StopSignal());
}

// What an interrupt does once the jobs have had their while to stop: the run that has not ended
// is ended here, with its own words; one that ends by itself is left to it, unless its end
// stalls.
void EndTheInterruptedRun()
{
    Run& run = TheRun();
    std::unique_lock<std::mutex> guard(run.lock);
    // A command that runs no jobs, or a run that has not begun, comes to its own end.
    run.changed.wait(guard, [&run] { return run.state != RunState::none; });
    if (run.state == RunState::watched &&
        !run.changed.wait_for(guard, kGrace, [&run] { return run.state != RunState::watched; })) {
        run.state = RunState::endedHere;
        const std::function<void()> tellEnd = run.tellEnd;
        guard.unlock();
        try {
            std::thread(EndAfterLastWords).detach();
        } catch (const std::system_error&) {
            // No thread to spare: a second interrupt ends a telling that stalls.
        }
        tellEnd();
        DieBySignal(StopSignal());
    }
    guard.unlock();
    EndAfterLastWords();
}

// What a signal does, whichever thread takes it and however it was waiting.
void ActOn(int signal)
{
    int none = 0;
    // The first interrupt says nothing now: the run ends with one line that counts what was
    // written, once the running jobs have stopped and the finished files are in place. Known as
    // the stop before the jobs see the cancel, so that nothing they say after it is told on its own.
    if (signal == SIGINT && gStopSignal.compare_exchange_strong(none, signal)) {
        gCancel->store(true);
        try {
            std::thread(EndTheInterruptedRun).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the run ends when its jobs do, and a second interrupt ends it.
        }
        return;
    }
    none = 0;
    gEndSignal.compare_exchange_strong(none, signal);
    DieBySignal(signal);
}

void WaitForSignals()
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&gHandled, &signal) == 0) ActOn(signal);
    }
}
}  // namespace

void HandleSignals(std::atomic<bool>* cancel)
{
    ChooseHandledSignals();
    ::pthread_sigmask(SIG_BLOCK, &gHandled, nullptr);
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
    // Also when the signal thread runs: one sent just now that it has not taken yet is taken
    // here, where the run's end is decided.
    const struct timespec now {};
    siginfo_t info;
    for (int signal; (signal = ::sigtimedwait(&gHandled, &info, &now)) > 0;) ActOn(signal);
}

int StopSignal()
{
    return gStopSignal.load();
}

void WatchRun(std::function<void()> tellEnd)
{
    Run& run = TheRun();
    std::lock_guard<std::mutex> guard(run.lock);
    run.tellEnd = std::move(tellEnd);
    run.state = RunState::watched;
    run.changed.notify_all();
}

void EndRun()
{
    Run& run = TheRun();
    std::unique_lock<std::mutex> guard(run.lock);
    // The interrupt's thread tells the end and ends the program; this thread's frames, which the
    // telling uses, stay as they are until then.
    if (run.state == RunState::endedHere)
        for (;;) run.changed.wait(guard);
    run.state = RunState::endedByItself;
    run.tellEnd = nullptr;
    run.changed.notify_all();
}

void EndBySignalIfAny()
{
    BecomeTheEnder();  // kept until the process is gone
    // One sent while the run ended that no thread has taken yet.
    TakePendingSignals();
    const int signal = gEndSignal.load() != 0 ? gEndSignal.load() : StopSignal();
    if (signal != 0) DieBySignal(signal);
}

void DieBySignal(int signal)
{
    BecomeTheEnder();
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
    // After an interrupt the reader has often gone with it (Ctrl-C stops the whole pipeline): the
    // program still ends by the interrupt, which a shell loop around it looks for.
    DieBySignal(StopSignal() != 0 ? StopSignal() : SIGPIPE);
}

}  // namespace lumarine::cli
