#include "cli/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosting/FileCalls.h"
#include "hosting/Messages.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
FILE* gProgramErrors = nullptr;
std::atomic<Console*> gConsole{nullptr};
std::atomic<int> gStandardOutputError{0};
std::atomic<bool> gSilenced{false};
thread_local std::string tLineSource;
thread_local std::vector<std::string> tHeldLines;
thread_local std::string tPendingLine;
thread_local std::string tLastLine;

// A terminal that TERM calls dumb (an editor's shell buffer, a serial console) prints control
// sequences as text: its bar is cleared and drawn with carriage returns and spaces only.
bool TerminalIsDumb()
{
    const char* term = std::getenv("TERM");
    return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

int TerminalColumns()
{
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

void ShowLine(const std::string& line)
{
    Console* console = gConsole.load();
    if (console != nullptr) {
        console->error(line);
    } else if (!gSilenced.load()) {
        std::fprintf(ProgramErrors(), "%s\n", line.c_str());
        std::fflush(ProgramErrors());
    }
}

// libpng's default handlers write a message and its line end in two calls; each thread gathers its
// own line, so that lines of jobs on different threads do not mix.
ssize_t CatchWrite(void*, const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            if (tPendingLine.size() < 4096) tPendingLine.push_back(bytes[i]);
            continue;
        }
        std::string line = OutsideText(tPendingLine);
        tPendingLine.clear();
        // The module reads a file's header once for each pass; a warning about it is shown once.
        if (line == tLastLine) continue;
        tLastLine = line;
        if (!tLineSource.empty()) {
            if (tHeldLines.size() < 1000) tHeldLines.push_back(tLineSource + ": " + line);
            continue;
        }
        ShowLine(line);
    }
    return static_cast<ssize_t>(size);
}
}  // namespace

int StandardOutputError()
{
    return gStandardOutputError.load();
}

FILE* ProgramErrors()
{
    return gProgramErrors != nullptr ? gProgramErrors : stderr;
}

void CatchLibraryLines()
{
    if (gProgramErrors != nullptr) return;
    cookie_io_functions_t functions{};
    functions.write = CatchWrite;
    FILE* catcher = ::fopencookie(nullptr, "w", functions);
    if (catcher == nullptr) return;
    ::setvbuf(catcher, nullptr, _IONBF, 0);
    // glibc documents stdin, stdout and stderr as variables that a program may set.
    gProgramErrors = stderr;
    stderr = catcher;
}

void SetLibraryLineSource(const std::string& file)
{
    tLineSource = file;
    tLastLine.clear();
    tHeldLines.clear();
}

void EndLibraryLines(bool show)
{
    if (show)
        for (const std::string& line : tHeldLines) ShowLine(line);
    tHeldLines.clear();
    tLineSource.clear();
    tLastLine.clear();
}

void SilenceConsole()
{
    gSilenced.store(true);
}

bool ConsoleSilenced()
{
    return gSilenced.load();
}

Console::Console(bool showProgress, size_t jobs)
    : showProgress_(showProgress && IsTerminal(STDERR_FILENO)), dumb_(TerminalIsDumb()), fraction_(jobs, 0.0)
{
    gConsole.store(this);
}

Console::~Console()
{
    Console* self = this;
    gConsole.compare_exchange_strong(self, nullptr);
}

void Console::clearLocked()
{
    if (!drawn_) return;
    if (dumb_)
        std::fprintf(ProgramErrors(), "\r%*s\r", static_cast<int>(drawnWidth_), "");
    else
        std::fputs("\r\033[K", ProgramErrors());
    drawn_ = false;
    drawnWidth_ = 0;
}

void Console::error(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (gSilenced.load()) return;
    clearLocked();
    std::fprintf(ProgramErrors(), "%s\n", line.c_str());
    std::fflush(ProgramErrors());
    drawLocked(true);
}

bool Console::out(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (gSilenced.load()) return true;
    clearLocked();
    std::fflush(ProgramErrors());
    std::fprintf(stdout, "%s\n", line.c_str());
    if (std::fflush(stdout) != 0) {
        if (errno == EPIPE) return false;
        int none = 0;
        gStandardOutputError.compare_exchange_strong(none, errno);
    }
    drawLocked(true);
    return true;
}

void Console::progress(size_t job, int32_t done, int32_t total)
{
    if (!showProgress_ || job >= fraction_.size()) return;
    std::lock_guard<std::mutex> guard(lock_);
    fraction_[job] = total > 0 ? static_cast<double>(done) / total : 0.0;
    drawLocked(false);
}

void Console::jobFinished(size_t job)
{
    if (!showProgress_ || job >= fraction_.size()) return;
    std::lock_guard<std::mutex> guard(lock_);
    fraction_[job] = 1.0;
    ++finished_;
    drawLocked(true);
}

void Console::finish()
{
    std::lock_guard<std::mutex> guard(lock_);
    clearLocked();
    showProgress_ = false;
    std::fflush(ProgramErrors());
}

void Console::drawLocked(bool force)
{
    if (!showProgress_ || fraction_.empty() || gSilenced.load()) return;
    double sum = 0;
    for (double f : fraction_) sum += f;
    const double whole = sum / static_cast<double>(fraction_.size());
    const int percent = static_cast<int>(whole * 100.0);
    const auto now = std::chrono::steady_clock::now();
    // progressProc comes once a row: redraw only when the figure changes, and not too often.
    if (!force && (percent == lastPercent_ || now - lastDraw_ < std::chrono::milliseconds(50))) return;
    lastPercent_ = percent;
    lastDraw_ = now;
    const std::string files = fraction_.size() > 1 ? "  " + std::to_string(finished_) + "/" +
                                                         std::to_string(fraction_.size()) + " files"
                                                   : "";
    const int width = std::max(10, std::min(50, TerminalColumns() - 30));
    const int filled = static_cast<int>(whole * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%3d%%", percent);
    const std::string line = "[" + bar + "] " + percentText + files;
    // A shorter line than the last one leaves the end of that one, which a dumb terminal cannot
    // erase but by spaces.
    const std::string tail = dumb_ ? std::string(drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0, ' ')
                                   : std::string("\033[K");
    std::fprintf(ProgramErrors(), "\r%s%s", line.c_str(), tail.c_str());
    std::fflush(ProgramErrors());
    drawn_ = true;
    drawnWidth_ = std::max(line.size(), drawnWidth_);
}

}  // namespace lumarine::cli
