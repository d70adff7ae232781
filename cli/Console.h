// What the program shows on its standard streams while jobs run: result lines, the module's
// boxes as lines, and a progress bar on a terminal, all from several threads without tearing.
#ifndef LUMARINE_CLI_CONSOLE_H
#define LUMARINE_CLI_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumarine::cli {

class Console {
public:
    // showProgress: draw a bar on standard error (only when it is a terminal).
    Console(bool showProgress, size_t jobs);

    // A line for standard error; the bar, if drawn, is cleared first and drawn again after.
    void error(const std::string& line);
    // A line for standard output.
    void out(const std::string& line);

    // The progress of job i: done of total units (rows), from the module's progressProc.
    void progress(size_t job, int32_t done, int32_t total);
    void jobFinished(size_t job);
    // Clears the bar for good.
    void finish();

private:
    void drawLocked(bool force);
    void clearLocked();

    std::mutex lock_;
    bool showProgress_;
    bool drawn_ = false;
    std::vector<double> fraction_;
    size_t finished_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
    int lastPercent_ = -1;
};

}  // namespace lumarine::cli

#endif
