// What the program says when the system fails it, and when it refuses at once: a disk that fills
// while several jobs write to it, each failure told by the error of its own write; standard input
// that is a terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/cli/ProgramRunner.h"
#include "tests/cli/ToolFiles.h"

using namespace lumarine::clitest;

namespace {

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// A tmpfs of 64 KiB filled by six jobs at once: which job meets the full disk, and whether another
// job's temporary has gone again by the time it looks, changes from run to run; every failure
// must be told by the error its own write met. Needs root, for the mount.
TEST(FullDisk, EveryJobTellsTheErrorOfItsOwnWrite)
{
    ScratchDir dir;
    const std::string mnt = dir / "mnt";
    ASSERT_EQ(Shell("mkdir '" + mnt + "'"), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    std::vector<std::string> args = {"save", "-q", "-j", "6", "-f", "-d", mnt};
    // Noise: each PNG is about 30 KiB, so that two fit and the others meet the full disk.
    for (int i = 1; i <= 6; ++i) {
        const std::string name = dir / ("b" + std::to_string(i) + ".pgm");
        WriteFileBytes(name, EncodePnm(MakeRaster(180, 170, 1, 255, static_cast<uint32_t>(i)), false));
        args.push_back(name);
    }
    size_t failures = 0;
    for (int run = 0; run < 10; ++run) {
        const RunResult result = RunProgram(args);
        EXPECT_EQ(result.status, 1) << result.err;
        for (const std::string& line : LinesOf(result.err)) {
            if (line.empty() || line.compare(0, 10, "lumarine: ") == 0) continue;
            ++failures;
            EXPECT_NE(line.find("No space left on device"), std::string::npos) << "run " << run << ": " << line;
        }
    }
    EXPECT_GT(failures, 0u);
    ::umount(mnt.c_str());
}

}  // namespace

namespace {

// Standard input on a terminal: refused at once, as gzip refuses it, by every command that reads
// an image from it. Should the program wait on the terminal instead, closing it after a while
// ends the wait (the read then fails), and the test fails on what it said.
TEST(TerminalInput, IsRefusedAtOnce)
{
    ScratchDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", "-", "-o", dir / "x.png"}, std::vector<std::string>{"open", "-", "-o", dir / "x.pgm"},
          std::vector<std::string>{"info", "-"}}) {
        SCOPED_TRACE(args[0]);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The program gets the terminal by its name alone: a master it inherited would keep the
        // terminal open after the test's own is closed.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        RunOptions options;
        options.stdinFile = ::ttyname(slave);
        std::promise<void> ended;
        std::future<void> end = ended.get_future();
        bool closed = false;
        std::thread watchdog([&] {
            if (end.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
            ::close(master);
            closed = true;
        });
        const RunResult result = RunProgram(args, options);
        ended.set_value();
        watchdog.join();
        if (!closed) ::close(master);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.err, "lumarine: standard input is a terminal; image data is not read from a terminal: redirect it "
                              "from a file or a pipe, or name the input file\n(see 'lumarine " + args[0] + " --help')\n");
        EXPECT_FALSE(FileExists(dir / "x.png"));
        ::close(slave);
    }
}

}  // namespace
