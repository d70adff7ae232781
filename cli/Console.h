// What the program shows on its standard streams while jobs run: result lines, the module's
// boxes as lines, and a progress bar on a terminal, all from several threads without tearing.
#ifndef LUMARINE_CLI_CONSOLE_H
#define LUMARINE_CLI_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lumarine::cli {

// The program's own standard error. The C library's `stderr` is replaced at start by a stream that
// catches what libpng (inside the module) writes there, so that its lines are shown whole, above
// the progress bar, escaped, and named after the file that the writing thread is working on.
FILE* ProgramErrors();
void CatchLibraryLines();
// The file that the calling thread's module calls are about ("" for none): libpng's lines written
// on this thread are shown as "FILE: libpng error: ...". They are held until the file's job ends:
// a job whose own line tells the cause (a write of the host's that failed, a cancel) drops them,
// so that libpng's "Write Error" or "Too much image data" does not stand before the real cause.
void SetLibraryLineSource(const std::string& file);
// The job on this thread has ended: its held lines are shown (or dropped), and the source is
// cleared.
void EndLibraryLines(bool show);
// Nothing more is shown, from any thread: the program is about to end by a signal. A line being
// written meanwhile is the last.
void SilenceConsole();
bool ConsoleSilenced();
// The error of the first line for standard output that could not be written (EBADF when it was
// closed), or 0.
int StandardOutputError();

class Console {
public:
    // showProgress: draw a bar on standard error (only when it is a terminal).
    Console(bool showProgress, size_t jobs);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line for standard error; the bar, if drawn, is cleared first and drawn again after.
    void error(const std::string& line);
    // A line for standard output. False when its reader has gone (a closed pipe): the caller
    // ends the program, as the peers in a pipeline end. Any other error is kept for
    // StandardOutputError.
    [[nodiscard]] bool out(const std::string& line);

    // The progress of job i: done of total units (rows), from the module's progressProc.
    void progress(size_t job, int32_t done, int32_t total);
    // Whether a bar is drawn; once false it stays false, so a job that starts without one need
    // not report its rows.
    bool showsProgress() const { return showProgress_; }
    void jobFinished(size_t job);
    // Clears the bar for good.
    void finish();

private:
    void drawLocked(bool force);
    void clearLocked();

    std::mutex lock_;
    bool showProgress_;
    bool dumb_;  // TERM says the terminal takes no control sequences
    bool drawn_ = false;
    size_t drawnWidth_ = 0;  // the columns that the bar's line takes on the terminal now
    std::vector<double> fraction_;
    size_t finished_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
    int lastPercent_ = -1;
};

}  // namespace lumarine::cli

#endif
