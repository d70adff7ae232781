// The start of GEGL in a program built with the plug-in's shared code, in a home where GIMP has run
// (so that babl's cache of conversion paths, babl-fishes, is there, as for every GIMP user): GIMP
// 2.10's babl makes every path the cache names as GEGL starts, some 330 MB touched and let go at
// each start of a plug-in, unless the program keeps babl from reading the cache.
#include <gtest/gtest.h>
#include <gegl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/gimp/GimpRun.h"

namespace lumarine::gimptest {
namespace {

// The peak resident memory (VmHWM) of a child that starts GEGL with `home` as its home, in KiB;
// -1 when the child could not tell.
long PeakOfGeglStart(const std::string& home)
{
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(ends[0]);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        gegl_init(nullptr, nullptr);
        long peak = -1;
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
            std::fclose(status);
        }
        const bool told = ::write(ends[1], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
        ::_exit(told ? 0 : 1);
    }
    ::close(ends[1]);
    long peak = -1;
    if (::read(ends[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

TEST(GeglStart, StaysSmallBesideTheBablCacheThatGimpWrote)
{
    char folder[] = "/tmp/lumarine-gegl-start-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string home = folder;
    GimpStart start;
    start.home = home;
    start.batch = "(gimp-message \"started\")";
    const GimpOutcome outcome = RunGimp(start);
    ASSERT_TRUE(outcome.started && outcome.status == 0) << outcome.output;
    struct stat st {};
    ASSERT_EQ(::stat((home + "/.cache/babl/babl-fishes").c_str(), &st), 0)
        << "GIMP left no babl cache in its home: nothing here to start beside";

    // The same start in a home without the cache is the measure: GEGL and babl with their
    // extensions take some 40 MB (more under the sanitizers); reading the cache made it 370.
    const std::string bare = home + "/bare";
    ASSERT_EQ(::mkdir(bare.c_str(), 0700), 0);
    const long without = PeakOfGeglStart(bare);
    const long peak = PeakOfGeglStart(home);
    ASSERT_GT(without, 0);
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, without + 64L * 1024) << "KiB at the peak of GEGL's start, " << without << " without the cache";
    if (std::system(("rm -rf '" + home + "'").c_str()) != 0) ADD_FAILURE() << "could not remove " << home;
}

}  // namespace
}  // namespace lumarine::gimptest
