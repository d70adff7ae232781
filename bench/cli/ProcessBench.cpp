// Whole-process time of lumarine's save and open for every shape, next to a bare libpng program
// doing the same work row by row with libpng's default settings, and one process per small file
// next to netpbm's pamtopng. Each figure is the median of the ratios of pairs run back to back
// (see Processes.h); the outputs of both sides are compared byte for byte.
//
//   cli_process_bench [--side N] [--rounds R] [--icons N] [--files N] [--dir DIR] [--disk DIR]
//                     [--program PATH] [--only NAME] [--instructions 1]
//
// Defaults: 1024 x 1024 images, 7 rounds, 300 icons of 64 x 64 RGBA, a fresh directory under
// /dev/shm (so that the outputs' fsync costs nothing and the figures show the work, not the disk).
// The many-small-files case (--only files) saves 2000 icons (--files) with one lumarine process,
// -j 1 and -j 8, next to a loop of one bare libpng process per icon, in a fresh directory under
// --disk (default /var/tmp): there a flush reaches the disk, as it does for a user's files. It
// runs twice: into an empty directory (new files) and over the files of the run before (each
// output replaces one, lumarine given -f). Every side runs every round; one that fails is named
// with its count of failed runs, and the others' figures still come.
// The bare libpng side is cli_bare_libpng, a plain C program (BareLibpng.c) that starts as a C
// program does. For 16-bit saves it is given the samples that lumarine writes (the host's mapping
// applied once to the input), so that both sides write the same file. A 1-bit open is compared
// with two bare sides, which write the same bytes: one that lets libpng unpack the pixels
// (png_set_packing, a pixel at a time) and one that unpacks a byte at a time with a 256-entry
// table, as lumarine does; the second is the fair one. With --instructions 1 each side of each step
// also runs once under callgrind (valgrind must be installed), whose instruction counts no other
// load on the machine moves.
//
// The benchmark prints its goals and whether this run meets them: one process per small file at
// most 1.15x pamtopng's time (median of the pairs), and, with --instructions 1, every open at most
// 1.015x bare libpng's instructions (for 1 bit, the bare side that unpacks with a table).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench/cli/Images.h"
#include "bench/cli/Processes.h"

using namespace lumarine::bench;

namespace {

constexpr Shape kShapes[] = {
    {"gray1", 1, 1},   {"gray8", 1, 8},   {"graya8", 2, 8},   {"rgb8", 3, 8},   {"rgba8", 4, 8},
    {"gray16", 1, 16}, {"graya16", 2, 16}, {"rgb16", 3, 16}, {"rgba16", 4, 16},
};

bool SameBytes(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    while (same) {
        const int ca = std::fgetc(fa), cb = std::fgetc(fb);
        if (ca != cb) same = false;
        if (ca == EOF) break;
    }
    if (fa != nullptr) std::fclose(fa);
    if (fb != nullptr) std::fclose(fb);
    return same;
}

std::string FindInPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return "";
}

// Instructions that the process executes, counted by callgrind; 0 when that cannot run.
double Instructions(const std::vector<std::string>& argv, const std::string& dir, const std::string& output = "")
{
    std::vector<std::string> line = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    line.insert(line.end(), argv.begin(), argv.end());
    const std::string log = dir + "/callgrind.log";
    if (!Run(line, output, log).ok) return 0;
    FILE* in = std::fopen(log.c_str(), "r");
    if (in == nullptr) return 0;
    char text[512];
    double count = 0;
    while (std::fgets(text, sizeof text, in) != nullptr) {
        const char* at = std::strstr(text, "Collected : ");
        if (at != nullptr) count = std::atof(at + 12);
    }
    std::fclose(in);
    ::unlink(log.c_str());
    return count;
}

// Prints both counts and returns their ratio (0 when either could not be counted).
double PrintInstructions(const char* what, double a, double b, const char* bName = "libpng")
{
    if (a <= 0 || b <= 0) return 0;
    std::printf("  %-6s instructions: lumarine %.0f, %s %.0f, ratio %.3f\n", what, a, bName, b, a / b);
    return a / b;
}

// The goals of the two whole-process figures.
constexpr double kOpenInstructionsGoal = 1.015;  // every open, lumarine / bare libpng
constexpr double kPerProcessGoal = 1.15;          // one process per small file, lumarine / pamtopng

void PrintGoal(const char* what, double goal, double worst, const char* where)
{
    std::printf("goal: %s at most %.3fx: %s (%s %.3f)\n", what, goal, worst <= goal ? "met" : "NOT met", where, worst);
}

void PrintPair(const char* what, const Paired& p, const char* bName)
{
    std::printf("  %-6s lumarine %8.2f ms  %-10s %8.2f ms  ratio %.3f  (pairs: %.3f .. %.3f)\n", what,
                p.medianA() * 1e3, bName, p.medianB() * 1e3, p.ratio(),
                *std::min_element(p.ratios.begin(), p.ratios.end()), *std::max_element(p.ratios.begin(), p.ratios.end()));
}

void RemoveFiles(const std::string& dir, int count)
{
    for (int i = 0; i < count; ++i) ::unlink((dir + "/icon" + std::to_string(i) + ".png").c_str());
}

// Many small files saved by one process, next to one bare libpng process per file.
bool ManySmallFiles(const std::string& program, const std::string& disk, int count, int rounds)
{
    const std::string dir = MakeScratchDirectory(disk + "/lumarine-files-XXXXXX");
    if (dir.empty()) {
        std::fprintf(stderr, "cannot make a directory in %s\n", disk.c_str());
        return false;
    }
    const std::string in = dir + "/in", one = dir + "/j1", eight = dir + "/j8", bare = dir + "/bare";
    for (const std::string& d : {in, one, eight, bare}) ::mkdir(d.c_str(), 0755);
    const Shape rgba{"rgba8", 4, 8};
    std::vector<std::string> inputs;
    for (int i = 0; i < count; ++i) {
        inputs.push_back(in + "/icon" + std::to_string(i) + ".pam");
        if (!MakeImage(inputs.back(), 64, 64, rgba, false, 991u + static_cast<uint32_t>(i))) return false;
    }
    // Each side's failures are counted on their own and every side runs every round whatever
    // another did, so that a failure of one is reported as that side's and the others still give
    // their figures.
    int failedOne = 0, failedEight = 0, failedBare = 0;
    const std::string errors = dir + "/lumarine.errors";
    // The replacing half saves over the outputs of the run before: lumarine replaces an existing
    // file only when asked (-f), as a user replacing them would ask.
    auto lumarine = [&](const char* jobs, const std::string& out, bool replace, int& failed) {
        std::vector<std::string> argv = {program, "save", "-q", "-j", jobs, "-d", out};
        if (replace) argv.push_back("-f");
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        const Measure m = Run(argv, "", errors);
        if (!m.ok) {
            ++failed;
            if (FILE* text = std::fopen(errors.c_str(), "r")) {
                char line[512];
                if (std::fgets(line, sizeof line, text) != nullptr)
                    std::printf("  lumarine -j %s failed: %s", jobs, line);
                std::fclose(text);
            }
        }
        return m.seconds;
    };
    auto loop = [&]() {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            if (!Run({kBareLibpng, "write", inputs[i], bare + "/icon" + std::to_string(i) + ".png"}).ok) ++failedBare;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::printf("%d icons of 64 x 64 RGBA saved by one process, in %s\n", count, dir.c_str());
    for (const bool replace : {false, true}) {
        Paired oneVsBare, eightVsBare, eightVsOne;
        if (replace) {
            // The outputs of a first run, for every round to replace (the files of the new-files
            // half may be missing when one of its runs failed).
            lumarine("1", one, true, failedOne), lumarine("8", eight, true, failedEight), loop();
        }
        for (int r = 0; r < rounds; ++r) {
            if (!replace)
                for (const std::string& d : {one, eight, bare}) RemoveFiles(d, count);
            ::sync();  // what the setup left to write is not charged to the first side
            double a, b, c;
            if (r % 2 == 0) {
                a = lumarine("1", one, replace, failedOne);
                c = lumarine("8", eight, replace, failedEight);
                b = loop();
            } else {
                b = loop();
                c = lumarine("8", eight, replace, failedEight);
                a = lumarine("1", one, replace, failedOne);
            }
            oneVsBare.add(a, b);
            eightVsBare.add(c, b);
            eightVsOne.add(c, a);
        }
        std::printf(" %s\n", replace ? "each output replaces an existing file" : "new files");
        PrintPair("-j 1", oneVsBare, "libpng");
        PrintPair("-j 8", eightVsBare, "libpng");
        std::printf("  -j 8 over -j 1: %.3f (a speed-up of %.2f)\n", eightVsOne.ratio(), 1 / eightVsOne.ratio());
    }
    int differ = 0;
    for (int i = 0; i < count; ++i) {
        const std::string file = "/icon" + std::to_string(i) + ".png";
        if (!SameBytes(one + file, bare + file) || !SameBytes(eight + file, bare + file)) ++differ;
    }
    for (const std::string& d : {one, eight, bare}) RemoveFiles(d, count);
    for (const std::string& input : inputs) ::unlink(input.c_str());
    ::unlink(errors.c_str());
    for (const std::string& d : {in, one, eight, bare, dir}) ::rmdir(d.c_str());
    if (failedOne > 0) std::printf("  FAILED: %d runs of lumarine -j 1\n", failedOne);
    if (failedEight > 0) std::printf("  FAILED: %d runs of lumarine -j 8\n", failedEight);
    if (failedBare > 0) std::printf("  FAILED: %d runs of bare libpng\n", failedBare);
    if (differ > 0) std::printf("  FAILED: %d of the %d icons differ between lumarine and bare libpng\n", differ, count);
    const bool ok = failedOne == 0 && failedEight == 0 && failedBare == 0 && differ == 0;
    return ok;
}

}  // namespace

const char kUsage[] =
    "usage: cli_process_bench [--side N] [--rounds R] [--icons N] [--files N] [--dir DIR]\n"
    "                         [--disk DIR] [--program PATH] [--only NAME] [--instructions 1]\n"
    "  --side N          side of the square images of every shape (1024)\n"
    "  --rounds R        alternated pairs of runs for each figure (7)\n"
    "  --icons N         icons for one process per file (300; 0: not run)\n"
    "  --files N         icons saved by one process, -j 1 and -j 8 (2000; 0: not run)\n"
    "  --dir DIR         where the shapes and icons run (a new folder in /dev/shm)\n"
    "  --disk DIR        where the many files are saved (/var/tmp)\n"
    "  --program PATH    the lumarine to measure (this build's)\n"
    "  --only NAME       one shape (gray1, gray8, ..., rgba16), shapes, icons or files\n"
    "  --instructions 1  also count each side's instructions under callgrind\n";

int main(int argc, char** argv)
{
    long side = 1024;
    int rounds = 7;
    int icons = 300;
    int files = 2000;
    bool instructions = false;
    std::string dir, only, disk = "/var/tmp";
    std::string program = LUMARINE_PROGRAM_PATH;
    static const char* const kOptions[] = {"--side", "--rounds", "--icons", "--files", "--disk",
                                           "--dir", "--program", "--only", "--instructions"};
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool known = std::any_of(std::begin(kOptions), std::end(kOptions),
                                       [&](const char* o) { return std::strcmp(argv[i], o) == 0; });
        if (!known || i + 1 >= argc) {
            std::fprintf(stderr, "cli_process_bench: %s %s\n%s", known ? "no value after" : "unknown option", argv[i], kUsage);
            return 2;
        }
        if (std::strcmp(argv[i], "--side") == 0) side = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--icons") == 0) icons = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--disk") == 0) disk = argv[i + 1];
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--instructions") == 0) instructions = std::atoi(argv[i + 1]) != 0;
    }
    if (side < 1 || side > 32767 || rounds < 1 || icons < 0 || files < 0) {
        std::fprintf(stderr, "--side must be from 1 to 32767, --rounds at least 1, --icons and --files at least 0\n");
        return 2;
    }
    bool removeDir = false;
    if (dir.empty()) {
        dir = MakeScratchDirectory("/dev/shm/lumarine-process-XXXXXX");
        if (dir.empty()) return 1;
        removeDir = true;
    }

    std::printf("Whole processes, %ld x %ld images, median of %d alternated pairs (ratio: lumarine / other)\n",
                side, side, rounds);
    std::printf("lumarine: %s\n", program.c_str());
    bool allOk = true;
    double worstOpen = 0;
    std::string worstOpenShape;
    for (const Shape& shape : kShapes) {
        if (!only.empty() && only != shape.name && only != "shapes") continue;
        const std::string ext = shape.depth == 1 ? ".pbm" : shape.channels == 2 || shape.channels == 4 ? ".pam"
                                : shape.channels == 3                        ? ".ppm"
                                                                             : ".pgm";
        const std::string input = dir + "/in" + ext, bareInput = dir + "/bare-in" + ext;
        const std::string png = dir + "/lumarine.png", barePng = dir + "/bare.png";
        // lumarine writes the form that the output's name asks for: PAM for alpha, and a 1-bit image
        // as PGM of maxval 1, as the bare side writes it.
        const std::string openExt = shape.channels == 2 || shape.channels == 4 ? ".pam" : shape.depth == 1 ? ".pgm" : ".pnm";
        const std::string pnm = dir + "/lumarine" + openExt, barePnm = dir + "/bare" + openExt;
        const std::string tablePnm = dir + "/bare-table" + openExt;
        if (!MakeImage(input, side, side, shape, false, 12345) || !MakeImage(bareInput, side, side, shape, true, 12345)) {
            std::fprintf(stderr, "cannot write the inputs in %s\n", dir.c_str());
            return 1;
        }
        Paired save, open;
        const std::vector<std::string> lumSave = {program, "save", "-q", "-j", "1", input, "-o", png};
        const std::vector<std::string> bareSave = {kBareLibpng, "write", bareInput, barePng};
        const std::vector<std::string> lumOpen = {program, "open", "-q", "-j", "1", png, "-o", pnm};
        const std::vector<std::string> bareOpen = {kBareLibpng, "read", barePng, barePnm};
        const std::vector<std::string> tableOpen = {kBareLibpng, "read-table", barePng, tablePnm};
        const bool bitmap = shape.depth == 1;
        bool ok = RunPairs(rounds, lumSave, bareSave, &save);
        const bool sameSave = SameBytes(png, barePng);
        ok = RunPairs(rounds, lumOpen, bareOpen, &open) && ok;
        Paired openTable;
        if (bitmap) ok = RunPairs(rounds, lumOpen, tableOpen, &openTable) && ok;
        const bool sameOpen = SameBytes(pnm, barePnm) && (!bitmap || SameBytes(pnm, tablePnm));
        allOk = allOk && ok && sameSave && sameOpen;
        std::printf("%s%s%s%s\n", shape.name, ok ? "" : "  FAILED", sameSave ? "" : "  (saved files differ)",
                    sameOpen ? "" : "  (opened files differ)");
        PrintPair("save", save, "libpng");
        PrintPair("open", open, bitmap ? "packing" : "libpng");
        if (bitmap) PrintPair("open", openTable, "table");
        if (instructions) {
            PrintInstructions("save", Instructions(lumSave, dir), Instructions(bareSave, dir));
            double ratio = PrintInstructions("open", Instructions(lumOpen, dir), Instructions(bareOpen, dir),
                                             bitmap ? "packing" : "libpng");
            if (bitmap) ratio = PrintInstructions("open", Instructions(lumOpen, dir), Instructions(tableOpen, dir), "table");
            if (ratio > worstOpen) worstOpen = ratio, worstOpenShape = shape.name;
        }
        for (const std::string& f : {input, bareInput, png, barePng, pnm, barePnm, tablePnm}) ::unlink(f.c_str());
    }
    if (worstOpen > 0) PrintGoal("every open's instructions, lumarine / bare libpng", kOpenInstructionsGoal, worstOpen,
                                 ("worst: " + worstOpenShape).c_str());

    if (icons > 0 && (only.empty() || only == "icons")) {
        // One process per file, as a shell loop over files runs it.
        const Shape rgba{"rgba8", 4, 8};
        std::vector<std::string> inputs;
        for (int i = 0; i < icons; ++i) {
            inputs.push_back(dir + "/icon" + std::to_string(i) + ".pam");
            if (!MakeImage(inputs.back(), 64, 64, rgba, false, 777u + static_cast<uint32_t>(i))) return 1;
        }
        const std::string pamtopng = FindInPath("pamtopng");
        Paired vsPamtopng, vsBare;
        std::vector<double> faults[3];  // page faults of each process, lumarine, pamtopng, bare libpng
        bool ok = true;
        auto batch = [&](int which) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < icons; ++i) {
                const std::string out = dir + "/icon" + std::to_string(i) + (which == 0 ? ".l.png" : which == 1 ? ".p.png" : ".b.png");
                Measure m;
                if (which == 0) m = Run({program, "save", "-q", "-j", "1", inputs[i], "-o", out});
                else if (which == 1) m = Run({pamtopng, inputs[i]}, out);
                else m = Run({kBareLibpng, "write", inputs[i], out});
                ok = ok && m.ok;
                faults[which].push_back(static_cast<double>(m.pageFaults));
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        for (int r = 0; r < rounds; ++r) {
            double l, p = 0, b;
            if (r % 2 == 0) {
                l = batch(0);
                if (!pamtopng.empty()) p = batch(1);
                b = batch(2);
            } else {
                b = batch(2);
                if (!pamtopng.empty()) p = batch(1);
                l = batch(0);
            }
            if (!pamtopng.empty()) vsPamtopng.add(l, p);
            vsBare.add(l, b);
        }
        allOk = allOk && ok;
        std::printf("%d icons of 64 x 64 RGBA, one process each (time of the whole batch)%s\n", icons, ok ? "" : "  FAILED");
        if (!pamtopng.empty()) PrintPair("save", vsPamtopng, "pamtopng");
        PrintPair("save", vsBare, "libpng");
        std::printf("  page faults a process (median): lumarine %.0f, pamtopng %.0f, libpng %.0f\n", Median(faults[0]),
                    Median(faults[1]), Median(faults[2]));
        if (!pamtopng.empty())
            PrintGoal("one process per small file, time of lumarine / pamtopng", kPerProcessGoal, vsPamtopng.ratio(),
                      "median of the pairs");
        else
            std::printf("goal: one process per small file at most %.3fx pamtopng: not measured (no pamtopng)\n",
                        kPerProcessGoal);
        if (instructions) {
            const double l = Instructions({program, "save", "-q", "-j", "1", inputs[0], "-o", dir + "/icon.l.png"}, dir);
            if (!pamtopng.empty()) {
                const double p = Instructions({pamtopng, inputs[0]}, dir, dir + "/icon.p.png");
                if (l > 0 && p > 0) std::printf("  save   instructions for one icon: lumarine %.0f, pamtopng %.0f, ratio %.3f\n", l, p, l / p);
            }
            const double b = Instructions({kBareLibpng, "write", inputs[0], dir + "/icon.b.png"}, dir);
            if (l > 0 && b > 0) std::printf("  save   instructions for one icon: lumarine %.0f, libpng %.0f, ratio %.3f\n", l, b, l / b);
            for (const char* name : {"/icon.l.png", "/icon.p.png", "/icon.b.png"}) ::unlink((dir + name).c_str());
        }
        for (const std::string& input : inputs) ::unlink(input.c_str());
        for (int i = 0; i < icons; ++i)
            for (const char* suffix : {".l.png", ".p.png", ".b.png"})
                ::unlink((dir + "/icon" + std::to_string(i) + suffix).c_str());
    }
    if (files > 0 && (only.empty() || only == "files")) allOk = ManySmallFiles(program, disk, files, rounds) && allOk;
    if (removeDir) ::rmdir(dir.c_str());
    return allOk ? 0 : 1;
}
