// How lumarine ends on a signal: SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken
// by one thread that waits for them, so that what they do (removing the temporary outputs, ending
// the program) is ordinary code. The first interrupt cancels the running jobs, which clean up
// after themselves; a second one, SIGTERM or SIGHUP, removes the temporaries and ends the program
// by that signal at once.
#ifndef LUMARINE_CLI_SIGNALS_H
#define LUMARINE_CLI_SIGNALS_H

#include <atomic>

namespace lumarine::cli {

// Called in main before any other thread starts (threads take over the calling thread's mask).
// The first interrupt sets `cancel` (after StopSignal), and says nothing: the run tells it in its
// last line. A second one, SIGTERM or SIGHUP end the program silently. A closed pipe and the
// file-size limit are made errors of the write that meets them (EPIPE, EFBIG), not signals.
void HandleSignals(std::atomic<bool>* cancel);
// The interrupt that cancelled the run, or 0: the program ends by it once the jobs are done, so
// that a shell loop around it stops too.
int StopSignal();
// Called once the run is over, just before the program exits: the interrupt that cancelled it, a
// signal that came in meanwhile, or one that the signal thread is acting on ends the program by
// that signal, in place of an exit that would hide it from the shell.
void EndBySignalIfAny();

// Ends the program by `signal` with its default action, after removing the temporaries.
[[noreturn]] void DieBySignal(int signal);
// A write to a closed pipe: removes the temporaries and ends the program by SIGPIPE, quietly, as
// the peers end (a shell sees status 141).
[[noreturn]] void DieOfBrokenPipe();

}  // namespace lumarine::cli

#endif
