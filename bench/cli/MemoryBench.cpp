// Peak resident memory of the whole lumarine process for a save and an open of a large image,
// next to a bare libpng program that writes and reads the same rows one at a time, and next to the
// image's size. Each run is a child process of the small program cli_peak (Peak.c), whose wait4
// gives its ru_maxrss without this program's own memory in it. The two sides
// run pair by pair, in alternating order; each figure is the median over the rounds, and the time
// ratio is the median of the pairs' ratios.
//
//   cli_memory_bench [--side N] [--rounds R] [--dir DIR] [--program PATH]
//   (defaults: 8192, 3 rounds, a fresh directory under /tmp)
//
// The bare libpng side is cli_bare_libpng, a plain C program (BareLibpng.c): what a process that
// does this work with libpng and stdio holds at the least, with no C++ runtime mapped into it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cli/Images.h"
#include "bench/cli/Processes.h"

using namespace lumarine::bench;

namespace {

// Both sides of one step over the rounds: peaks and times.
struct Series {
    Paired peak, time;
    bool ok = true;
    void run(int rounds, const std::vector<std::string>& lumarine, const std::vector<std::string>& bare,
             const std::string& result)
    {
        ok = RunPairs(rounds, lumarine, bare, &time, &peak, kPeakProgram, result) && ok;
    }
};

std::string MiB(double kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%8.1f MiB", kib / 1024.0);
    return text;
}

long FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

const char kUsage[] =
    "usage: cli_memory_bench [--side N] [--rounds R] [--dir DIR] [--program PATH]\n"
    "  --side N        side of the square images (8192)\n"
    "  --rounds R      alternated pairs of runs for each figure (3)\n"
    "  --dir DIR       where the images are written (a new folder in /tmp)\n"
    "  --program PATH  the lumarine to measure (this build's)\n";

int main(int argc, char** argv)
{
    long side = 8192;
    int rounds = 3;
    std::string program = LUMARINE_PROGRAM_PATH;
    std::string dir;
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool known = std::strcmp(argv[i], "--side") == 0 || std::strcmp(argv[i], "--rounds") == 0 ||
                           std::strcmp(argv[i], "--dir") == 0 || std::strcmp(argv[i], "--program") == 0;
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "cli_memory_bench: %s %s\n%s", known ? "no value after" : "unknown option", argv[i], kUsage);
            return 2;
        }
        if (std::strcmp(argv[i], "--side") == 0) side = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
    }
    if (side < 1 || side > 32767 || rounds < 1) {
        std::fprintf(stderr, "--side must be from 1 to 32767, --rounds at least 1\n");
        return 2;
    }
    bool removeDir = false;
    if (dir.empty()) {
        dir = MakeScratchDirectory("/tmp/lumarine-memory-XXXXXX");
        if (dir.empty()) return 1;
        removeDir = true;
    }

    const Shape shapes[] = {{"grayscale, 8 bits", 1, 8}, {"RGB, 16 bits", 3, 16}};
    std::printf("Peak resident memory of the whole process (ru_maxrss), %ld x %ld images, median of %d rounds\n",
                side, side, rounds);
    std::printf("lumarine: %s\n\n", program.c_str());
    bool allOk = true;
    const std::string result = dir + "/peak.txt";
    const Measure idle = RunForPeak({program, "--help"}, kPeakProgram, result);
    std::printf("%-44s %s\n\n", "lumarine --help (program, no module call)", MiB(static_cast<double>(idle.peakKiB)).c_str());
    for (const Shape& shape : shapes) {
        // The bare side is given the 16-bit samples that lumarine writes (the host's mapping applied
        // once), so that both sides compress the same data.
        const std::string input = dir + "/in" + (shape.channels == 3 ? ".ppm" : ".pgm");
        const std::string bareInput = dir + "/bare-in" + (shape.channels == 3 ? ".ppm" : ".pgm");
        if (!MakeImage(input, side, side, shape, false, 12345) || !MakeImage(bareInput, side, side, shape, true, 12345)) {
            std::fprintf(stderr, "cannot write the images in %s\n", dir.c_str());
            return 1;
        }
        const double raster = static_cast<double>(side) * side * shape.channels * (shape.depth / 8) / 1024.0;
        Series save, open;
        save.run(rounds, {program, "save", "-q", "-j", "1", input, "-o", dir + "/lumarine.png"},
                 {kBareLibpng, "write", bareInput, dir + "/bare.png"}, result);
        open.run(rounds, {program, "open", "-q", "-j", "1", dir + "/lumarine.png", "-o", dir + "/lumarine.pnm"},
                 {kBareLibpng, "read", dir + "/bare.png", dir + "/bare.pnm"}, result);
        allOk = allOk && save.ok && open.ok;
        std::printf("%s: raster %s, PNG %s\n", shape.name, MiB(raster).c_str(),
                    MiB(static_cast<double>(FileSize(dir + "/lumarine.png")) / 1024.0).c_str());
        for (const auto& [what, series] : {std::pair<const char*, const Series*>{"save", &save}, {"open", &open}}) {
            std::printf("  %s  lumarine %s %6.2f s   bare libpng %s %6.2f s   time ratio %.3f%s\n", what,
                        MiB(series->peak.medianA()).c_str(), series->time.medianA(), MiB(series->peak.medianB()).c_str(),
                        series->time.medianB(), series->time.ratio(), series->ok ? "" : "  FAILED");
        }
        std::printf("  above bare libpng: save %s, open %s\n\n",
                    MiB(save.peak.medianA() - save.peak.medianB()).c_str(),
                    MiB(open.peak.medianA() - open.peak.medianB()).c_str());
        for (const char* name : {"/lumarine.png", "/bare.png", "/lumarine.pnm", "/bare.pnm"}) ::unlink((dir + name).c_str());
        ::unlink(input.c_str());
        ::unlink(bareInput.c_str());
    }
    if (removeDir) ::rmdir(dir.c_str());
    return allOk ? 0 : 1;
}
