// How lumarine ends on a signal: SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken
// by one thread that waits for them, so that what they do (removing the temporary outputs, ending
// the program) is ordinary code. Whichever way a signal is taken (by that thread as it comes, or
// from the pending ones when no thread took it), one function acts on it. The first interrupt
// cancels the running jobs, which clean up after themselves; a second one, SIGTERM or SIGHUP,
// removes the temporaries and ends the program by that signal at once.
//
// A job that waits on its input or output (a FIFO that nobody opens, a pipe that stalls) is in a
// system call and never sees the cancel. So a run is watched (WatchRun): when it has not ended a
// short while after the interrupt, the interrupt's own thread tells the run's end for it (the
// finished files placed, the one line) and ends the program by the interrupt.
//
// A thread costs a small file's run a twelfth of its time (its start, its end, and the other
// processor's TLB flushed at each unmap), so the run of one file that reads and writes regular
// files only, which nothing outside can keep waiting, starts it only once it has lasted 50 ms
// (TakeSignalsIfLong, at every row); a signal meanwhile waits until then, or until the run's end
// (TakePendingSignals). Any other run starts it first (TakeSignals).
#ifndef LUMARINE_CLI_SIGNALS_H
#define LUMARINE_CLI_SIGNALS_H

#include <atomic>
#include <functional>

namespace lumarine::cli {

// Called in main before any other thread starts (threads take over the calling thread's mask).
// The first interrupt sets `cancel` (after StopSignal), and says nothing: the run tells it in its
// last line. A second one, SIGTERM or SIGHUP end the program silently. A closed pipe and the
// file-size limit are made errors of the write that meets them (EPIPE, EFBIG), not signals.
void HandleSignals(std::atomic<bool>* cancel);
// Starts the thread that takes the signals as they come; later calls do nothing.
void TakeSignals();
// TakeSignals once the program has run for 50 ms; cheap enough for every row.
void TakeSignalsIfLong();
// Takes the signals that came while no thread took them, and acts on them as that thread would.
void TakePendingSignals();
// The interrupt that cancelled the run, or 0: the program ends by it once the jobs are done, so
// that a shell loop around it stops too.
int StopSignal();

// From now until EndRun, `tellEnd` is how the run ends after an interrupt that its jobs do not
// obey: it is called at most once, on the signals' side, when the run has not ended a while after
// the interrupt (its jobs wait in a system call); the program then ends by the interrupt. It must
// do what the run's own end does (place the finished files, tell the one line) and may run
// beside jobs that still wait.
void WatchRun(std::function<void()> tellEnd);
// The run's jobs are over; its own thread tells its end from here. When an interrupt's thread is
// telling it already, this does not return: that thread ends the program.
void EndRun();

// Called once the run is over, just before the program exits: the interrupt that cancelled it, a
// signal that came in meanwhile, or one that the signal thread is acting on ends the program by
// that signal, in place of an exit that would hide it from the shell.
void EndBySignalIfAny();

// Ends the program by `signal` with its default action, after removing the temporaries. A thread
// that comes here while another thread ends the program waits for the end with it.
[[noreturn]] void DieBySignal(int signal);
// A write to a closed pipe: removes the temporaries and ends the program by SIGPIPE, quietly, as
// the peers end (a shell sees status 141); by the interrupt instead when one stopped the run.
[[noreturn]] void DieOfBrokenPipe();

}  // namespace lumarine::cli

#endif
