// lumarine as people and scripts use it, end to end: one table of shell command lines run by bash
// in a folder of real images (made by netpbm, ImageMagick and libpng), each with its exit status,
// what standard error and standard output must and must not say, and the files afterwards. The
// signal cases run a real child process: a bash loop interrupted by SIGINT, and SIGTERM with
// more outputs in flight than any fixed table would hold.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/cli/ProgramRunner.h"
#include "tests/cli/ToolFiles.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;
using namespace lumarine::clitest;
using namespace std::string_literals;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A grayscale PNG whose tRNS names a gray level that 8 bits cannot hold: the module has no use for
// a gray image's transparency, so the file opens, and libpng warns of it ("tRNS chunk has
// out-of-range samples for bit_depth") through its default handler on standard error. Damage that
// the module reads, such as a chunk whose CRC is wrong, is an error and not a warning.
std::vector<uint8_t> PngThatMakesLibpngWarn()
{
    const std::vector<uint8_t> file = test::MakePng({24, 16, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3});
    return test::InsertChunk(file, 8 + 12 + 13, "tRNS", {0x01, 0x2C}, 2);
}

// A PNG whose tEXt chunk, before the image data, has a CRC that does not match it: the module
// refuses the file, and the host names the damaged chunk.
std::vector<uint8_t> PngWithBadTextCrc()
{
    std::vector<uint8_t> file = test::MakePng({24, 16, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3});
    file = test::InsertChunk(file, 8 + 12 + 13, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a'}, 9);
    file[8 + 12 + 13 + 8 + 9] ^= 0xFF;
    return file;
}

// Files that the module refuses, each for a cause that the refusal must name.
std::vector<uint8_t> GrayPng()
{
    return test::MakePng({24, 16, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3});
}
std::vector<uint8_t> PngWithLateTransparency()
{
    const std::vector<uint8_t> file = GrayPng();
    return test::InsertChunk(file, test::FirstChunk(file, "IEND").offset, "tRNS", {0, 7}, 2);
}
std::vector<uint8_t> PngWithTextFirst()
{
    return test::InsertChunk(GrayPng(), 8, "tEXt", {'a', 0, 'b'}, 3);
}
std::vector<uint8_t> PngCutInsideItsEnd()
{
    const std::vector<uint8_t> file = GrayPng();
    return test::Truncate(file, file.size() - 2);
}

// The images every case finds in its folder, made once.
class Images {
public:
    static const Images& Get()
    {
        static Images images;
        return images;
    }
    const std::string& path() const { return dir_.path(); }
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

private:
    Images()
    {
        const std::string convert = ImageMagickConvert();
        if (convert.empty() || !HaveTool("pgmramp") || !HaveTool("pnmtopng") || !HaveTool("pngtopam")) {
            problem_ = "netpbm or ImageMagick is missing (scripts/install-deps.sh installs them)";
            return;
        }
        WriteFileText(dir_ / "t.txt", "Title A photo\n");
        const std::string made =
            "cd '" + dir_.path() + "' && pgmramp -lr 64 32 > ramp.pgm && ppmpat -gingham2 80 60 > photo.ppm" +
            " && pnmtopng ramp.pgm > ramp.png && pngtopam ramp.png > ramp.ref.pgm" +
            // An RGB PNG with sRGB, pHYs and tEXt chunks, as pnmtopng writes them.
            " && pnmtopng -force -srgbintent=perceptual -size '2835 2835 1' -text t.txt photo.ppm > chunky.png" +
            " && " + convert + " photo.ppm -colors 16 PNG8:pal.png" + " && " + convert +
            " photo.ppm -interlace PNG PNG24:il.png" + " && " + convert +
            // ImageMagick 6 adds a gAMA chunk to this one, 7 does not: left out, so that the file
            // holds cHRM and bKGD before its image data from either.
            " -size 32x32 'gradient:rgba(255,0,0,1)-rgba(0,0,255,0.2)' -depth 16 -define png:exclude-chunks=gAMA PNG64:glass.png";
        if (Shell(made) != 0) {
            problem_ = "the tools could not make the images";
            return;
        }
        WriteFileBytes(dir_ / "warn.png", PngThatMakesLibpngWarn());
        WriteFileBytes(dir_ / "crc.png", PngWithBadTextCrc());
        WriteFileBytes(dir_ / "late-trns.png", PngWithLateTransparency());
        WriteFileBytes(dir_ / "text-first.png", PngWithTextFirst());
        WriteFileBytes(dir_ / "cut-end.png", PngCutInsideItsEnd());
        WriteFileBytes(dir_ / "big.png", test::MakePng({600, 400, PNG_COLOR_TYPE_RGB, 16, false, 0, 0, 5}));
        WriteFileBytes(dir_ / "tiny.png", test::MakePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 1}));
        WriteFileBytes(dir_ / "bits.png", test::MakePng({19, 7, PNG_COLOR_TYPE_GRAY, 1, false, 0, 0, 2}));
        // Noise compresses badly: its PNG outgrows a file-size limit of 2 KiB.
        WriteFileBytes(dir_ / "noise.pam", EncodePam(MakeRaster(200, 200, 3, 255, 11)));
        WriteFileBytes(dir_ / "odd16.pam", EncodePam(MakeRaster(20, 10, 3, 65535, 4)));
        WriteFileText(dir_ / "escape.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE \x1b]0;owned\x07\nENDHDR\nabcd");
        ready_ = Shell("cd '" + dir_.path() + "' && pngtopam warn.png > warn.ref.pgm 2>/dev/null") == 0;
        if (!ready_) problem_ = "pngtopam could not read warn.png";
    }
    ScratchDir dir_;
    bool ready_ = false;
    std::string problem_;
};

// What a file must be after the command.
struct FileCheck {
    enum Kind { absent, unchanged, png, startsWith, contains, notContains, sameAs, symlink, fifo };
    std::string name;
    Kind kind;
    std::string value = "";  // the text, or the other file
};

struct Case {
    const char* name;
    std::string command;  // run by bash in the case's folder; $L is the program
    int status;           // bash's exit status
    std::vector<std::string> errHas;
    std::vector<std::string> errHasNot;
    std::vector<std::string> outHas;
    std::vector<FileCheck> files;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Conventions : public testing::TestWithParam<Case> {};

TEST_P(Conventions, AsTheCommandLineSays)
{
    const Case& c = GetParam();
    const Images& images = Images::Get();
    if (!images.ready()) GTEST_SKIP() << images.problem();
    ScratchDir dir;
    ASSERT_EQ(Shell("cp -a '" + images.path() + "/.' '" + dir.path() + "'"), 0);
    RunOptions options;
    options.workingDirectory = dir.path();
    const RunResult result = RunBash(c.command, options);
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.status, c.status) << result.err;
    for (const std::string& part : c.errHas) EXPECT_TRUE(Contains(result.err, part)) << part << "\nstderr: " << result.err;
    for (const std::string& part : c.errHasNot) EXPECT_FALSE(Contains(result.err, part)) << part << "\nstderr: " << result.err;
    for (const std::string& part : c.outHas) EXPECT_TRUE(Contains(result.out, part)) << part << "\nstdout: " << result.out;
    for (const FileCheck& f : c.files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir / f.name;
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (f.kind == FileCheck::absent) {
            EXPECT_FALSE(exists);
            continue;
        }
        ASSERT_TRUE(exists);
        // A named pipe is not read.
        const std::string bytes = S_ISREG(st.st_mode) ? Text(ReadFileBytes(path)) : "";
        switch (f.kind) {
        case FileCheck::unchanged: EXPECT_EQ(bytes, Text(ReadFileBytes(images.path() + "/" + f.name))); break;
        case FileCheck::png: EXPECT_TRUE(test::DecodePng(ReadFileBytes(path)).ok); break;
        case FileCheck::startsWith: EXPECT_EQ(bytes.substr(0, f.value.size()), f.value); break;
        case FileCheck::contains: EXPECT_TRUE(Contains(bytes, f.value)) << f.value; break;
        case FileCheck::notContains: EXPECT_FALSE(Contains(bytes, f.value)) << f.value; break;
        case FileCheck::sameAs: EXPECT_EQ(bytes, Text(ReadFileBytes(dir / f.value))); break;
        case FileCheck::symlink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
        case FileCheck::fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
        default: break;
        }
    }
    // No temporary output is left anywhere in the folder.
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && ! find . -name '.lumarine-*' | grep -q ."), 0);
}

const std::string kLongName = std::string(251, 'n') + ".png";  // 255 bytes, NAME_MAX

// Reads `strace -f -y -e trace=fsync,rename` and tells whether every temporary renamed over a
// target had been flushed before its rename, and whether a directory was flushed after the last.
const std::string kFlushOrder =
    R"perl(perl -ne '$f{$1} = 1 if /fsync\(\d+<[^>]*\/(\.lumarine-[^\/>]+)>\)\s+= 0/;)perl"
    R"perl( if (/rename\("(?:[^"]*\/)?(\.lumarine-[^"\/]+)", "[^"]*"\)\s+= 0/) { $n++; $bad++ unless $f{$1}; $dir = 0 })perl"
    R"perl( $dir = 1 if $n && /fsync\(\d+<[^>]*>\)\s+= 0/ && !/\.lumarine-/;)perl"
    R"perl( END { print $bad || !$dir ? "out of order\n" : "flushed, renamed, directory flushed: $n\n" }' trace.out > order.out)perl";
// LeakSanitizer cannot run under ptrace; the sanitized build's traced runs go without it.
const std::string kTraced =
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -y -e trace=fsync,rename -o trace.out ";

// The faults of a disk, made by tests/cli/FaultShim.cpp in the program alone (the shell and the
// tools go without it): "$(shim FAULT FILE)" before $L. AddressSanitizer wants to be the first
// library loaded; the shim's calls pass on to its own.
const std::string kShimFunction =
    "shim() { printf 'ASAN_OPTIONS=%s LUMARINE_FAULT=%s LUMARINE_FAULT_PATH=%s LD_PRELOAD=%s' "
    "\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" \"$1\" \"$PWD/$2\" '" LUMARINE_FAULT_SHIM "'; }; ";
std::string WithFault(const std::string& command)
{
    return kShimFunction + command;
}

using F = FileCheck;

INSTANTIATE_TEST_SUITE_P(
    Table, Conventions,
    testing::Values(
        // An output that is one of the inputs, by any name, is refused unless asked for.
        Case{"output_is_the_input_by_default_name", "$L save chunky.png", 1, {"chunky.png: the output chunky.png is this input", "--in-place"}, {}, {}, {{"chunky.png", F::unchanged}}},
        Case{"output_is_the_input_by_another_spelling", "$L save ./chunky.png -o chunky.png", 1, {"is this input"}, {}, {}, {{"chunky.png", F::unchanged}}},
        Case{"output_is_the_input_by_a_hard_link", "ln chunky.png hard.png && $L save hard.png -o chunky.png", 1, {"is this input"}, {}, {}, {{"chunky.png", F::unchanged}}},
        Case{"output_is_the_input_by_a_symbolic_link", "ln -s chunky.png sym.png && $L save sym.png", 1, {"is this input"}, {}, {}, {{"chunky.png", F::unchanged}, {"sym.png", F::symlink}}},
        Case{"output_is_stdin_redirected_from_it", "$L save - -o chunky.png < chunky.png", 1, {"is this input"}, {}, {}, {{"chunky.png", F::unchanged}}},
        Case{"output_is_the_input_in_a_batch", "$L save ramp.png photo.ppm -d .", 1, {"ramp.png: the output ./ramp.png is this input", "photo.ppm -> ./photo.png", "1 of 2 files failed"}, {}, {}, {{"ramp.png", F::unchanged}, {"photo.png", F::png}}},
        Case{"in_place_when_asked", "$L save --in-place chunky.png", 0, {"chunky.png -> chunky.png", "chunky.png: warning: the PNG does not keep its chunks sRGB, pHYs, tEXt"}, {}, {}, {{"chunky.png", F::png}}},
        // An existing file of a name made from the input's is replaced only when asked (-f); one
        // that -o names is replaced.
        Case{"a_made_name_does_not_replace_a_file", "printf old > ramp.png && $L save ramp.pgm", 1, {"ramp.pgm: ramp.png exists and is not replaced: give -f (--force) to replace it, or name the output with -o\n"}, {}, {}, {{"ramp.png", F::startsWith, "old"}}},
        Case{"an_open_does_not_replace_the_file_it_came_from", "$L open ramp.png", 1, {"ramp.png: ramp.pgm exists and is not replaced"}, {}, {}, {{"ramp.pgm", F::unchanged}}},
        // The name is free when the job looks, and taken by another program before the rename.
        Case{"a_file_made_meanwhile_is_not_replaced", "mkfifo late.pgm; { $L save late.pgm; echo $? > status.out; } & exec 3>late.pgm; printf 'P5\\n4 4\\n255\\n' >&3; for i in $(seq 2000); do ls -A | grep -q '^\\.lumarine-' && break; sleep 0.01; done; printf old > late.png; printf 0123456789abcdef >&3; exec 3>&-; wait; exit $(cat status.out)", 1, {"late.pgm: late.png came into being while the output was written, and is not replaced\n"}, {}, {}, {{"late.png", F::startsWith, "old"}}},
        Case{"a_file_made_meanwhile_is_kept_with_no_clobber", "mkfifo late.pgm; { $L save -n late.pgm; echo $? > status.out; } & exec 3>late.pgm; printf 'P5\\n4 4\\n255\\n' >&3; for i in $(seq 2000); do ls -A | grep -q '^\\.lumarine-' && break; sleep 0.01; done; printf old > late.png; printf 0123456789abcdef >&3; exec 3>&-; wait; exit $(cat status.out)", 1, {"late.pgm: late.png came into being while the output was written, and is kept (--no-clobber)\n"}, {}, {}, {{"late.png", F::startsWith, "old"}}},
        Case{"force_replaces_it", "printf old > ramp.png && $L save -f ramp.pgm && $L open --force ramp.png", 0, {"ramp.pgm -> ramp.png", "ramp.png -> ramp.pgm"}, {"warning"}, {}, {{"ramp.png", F::png}, {"ramp.pgm", F::sameAs, "ramp.ref.pgm"}}},
        Case{"a_name_given_with_o_is_replaced", "printf old > r.png && $L save ramp.pgm -o r.png", 0, {"ramp.pgm -> r.png"}, {}, {}, {{"r.png", F::png}}},
        Case{"a_batch_again_over_its_own_outputs", "$L -q save -d out ramp.pgm photo.ppm && { $L save -d out ramp.pgm photo.ppm; echo $? > second.out; } && $L save -f -d out ramp.pgm photo.ppm", 0, {"ramp.pgm: out/ramp.png exists and is not replaced: give -f (--force) to replace it\n", "2 of 2 files failed", "ramp.pgm -> out/ramp.png", "photo.ppm -> out/photo.png"}, {}, {}, {{"second.out", F::startsWith, "1\n"}, {"out/ramp.png", F::png}}},
        // -n keeps existing files; a file kept is told, and is not a failure.
        Case{"no_clobber_keeps_it", "printf old > photo.png && $L save -n photo.ppm", 0, {"photo.ppm: photo.png exists and is kept (--no-clobber)\n"}, {"failed"}, {}, {{"photo.png", F::startsWith, "old"}}},
        Case{"no_clobber_on_a_second_run", "$L -q save -d out ramp.pgm photo.ppm && $L save -n -d out ramp.pgm photo.ppm tiny.png && $L -q open -n ramp.png -o ramp.pgm 2> quiet.err && touch empty.out", 0, {"ramp.pgm: out/ramp.png exists and is kept (--no-clobber)\n", "photo.ppm: out/photo.png exists and is kept", "tiny.png -> out/tiny.png"}, {"failed"}, {}, {{"out/tiny.png", F::png}, {"quiet.err", F::sameAs, "empty.out"}, {"ramp.pgm", F::unchanged}}},
        // An output through a descriptor that leads to an input is refused like one by its name.
        Case{"standard_output_that_is_the_input", "cp ramp.png x.png && $L open x.png -o - --format pam 1<>x.png", 1, {"x.png: standard output leads to this input; an input is not written through a descriptor"}, {}, {}, {{"x.png", F::sameAs, "ramp.png"}}},
        Case{"dev_stdout_appending_to_the_input", "cp ramp.png y.png && $L open y.png -o /dev/stdout --format pam >> y.png", 1, {"y.png: /dev/stdout leads to this input"}, {}, {}, {{"y.png", F::sameAs, "ramp.png"}}},
        Case{"dev_fd_that_is_the_input", "cp ramp.png z.png && $L open --in-place z.png -o /dev/fd/3 --format pam 3<>z.png", 1, {"z.png: /dev/fd/3 leads to this input"}, {}, {}, {{"z.png", F::sameAs, "ramp.png"}}},
        Case{"a_save_into_standard_output_that_is_the_input", "cp ramp.pgm y.pgm && $L save y.pgm -o - 1<>y.pgm", 1, {"y.pgm: standard output leads to this input"}, {}, {}, {{"y.pgm", F::sameAs, "ramp.pgm"}}},
        Case{"standard_output_that_is_another_input", "cp ramp.pgm w.pgm && $L save - w.pgm < ramp.pgm 1<>w.pgm", 1, {"standard input: standard output leads to another input of this run", "w.pgm -> w.png"}, {}, {}, {{"w.pgm", F::sameAs, "ramp.pgm"}}},
        // Two inputs whose outputs are one file under two spellings.
        Case{"two_outputs_one_file_by_spelling", "cp ramp.pgm a.pgm && cp photo.ppm a.ppm && $L save -j 2 a.pgm ./a.ppm", 2, {"would both be saved as ./a.png"}, {}, {}, {{"a.png", F::absent}}},
        Case{"two_outputs_one_file_by_a_hard_link", "cp chunky.png photo.png && ln photo.png other.png && $L save photo.ppm other.png", 2, {"would both be saved as other.png"}, {}, {}, {{"photo.png", F::sameAs, "chunky.png"}}},
        // Under -d: what to do next is said, and the command's own help is named.
        Case{"two_outputs_one_file_under_a_directory", "mkdir a b && cp ramp.pgm a/x.pgm && cp photo.ppm b/x.ppm && $L save -d out a/x.pgm b/x.ppm", 2, {"lumarine: two inputs would both be saved as out/x.png (one file by its name or a link): a/x.pgm and b/x.ppm; nothing was written: leave one of them out, and give it in a run of its own with -o NAME or another -d DIR\n(see 'lumarine save --help')\n"}, {}, {}, {{"out/x.png", F::absent}}},
        Case{"two_outputs_of_an_open_under_a_directory", "mkdir a b && cp ramp.png a/x.png && cp chunky.png b/x.png && $L open -d out a/x.png b/x.png", 2, {"lumarine: two inputs would both be written as out/x.*: a/x.png and b/x.png; nothing was written: leave one of them out"}, {}, {}, {{"out/x.pgm", F::absent}, {"out/x.ppm", F::absent}}},
        // A usage error points to the help of the command given, not to the program's.
        Case{"usage_errors_name_the_commands_help", "$L save -x ramp.pgm 2> save.err; $L open ramp.png -o r 2> open.err; $L info 2> info.err; $L demo -j 2 2> demo.err; $L -x 2> none.err; exit 2", 2, {}, {}, {}, {{"save.err", F::startsWith, "lumarine: unknown option -x\n(see 'lumarine save --help')\n"}, {"open.err", F::contains, "--format KIND\n(see 'lumarine open --help')\n"}, {"info.err", F::startsWith, "lumarine: info: no input files\n(see 'lumarine info --help')\n"}, {"demo.err", F::contains, "(see 'lumarine demo --help')\n"}, {"none.err", F::startsWith, "lumarine: unknown option -x\n(see 'lumarine --help')\n"}, {"save.err", F::notContains, "Commands:"}}},
        Case{"two_outputs_one_file_through_a_linked_folder", "ln -s . here && cp photo.ppm ramp.ppm && $L save ramp.pgm here/ramp.ppm", 2, {"would both be saved as"}, {}, {}, {{"ramp.png", F::unchanged}}},
        // Outputs that are not regular files are written in place, never renamed over.
        Case{"dev_stdout_into_the_shells_file", "{ echo before; $L -q open ramp.png -o /dev/stdout; echo after; } > shell.out && { echo before; cat ramp.ref.pgm; echo after; } > expected.out", 0, {}, {}, {}, {{"shell.out", F::sameAs, "expected.out"}}},
        Case{"dev_stdout_appended_to", "echo first > log.out && $L -q open ramp.png -o /dev/stdout >> log.out && { echo first; cat ramp.ref.pgm; } > expected.out", 0, {}, {}, {}, {{"log.out", F::sameAs, "expected.out"}}},
        Case{"a_symbolic_link_keeps_its_target_replaced", "printf old > real.png && ln -s real.png link.png && $L save ramp.pgm -o link.png", 0, {"ramp.pgm -> link.png"}, {}, {}, {{"link.png", F::symlink}, {"real.png", F::png}}},
        Case{"a_named_pipe", "mkfifo pipe && { cat pipe > from-pipe.pgm & } && $L -q open ramp.png -o pipe && wait", 0, {}, {}, {}, {{"pipe", F::fifo}, {"from-pipe.pgm", F::sameAs, "ramp.ref.pgm"}}},
        // Past a file-size limit the write fails with EFBIG, which is told; the old file stays.
        Case{"replaced_and_new_files_reach_the_disk_before_their_names", "printf old > ramp.png && " + kTraced + "$L save -f -j 2 ramp.pgm photo.ppm && " + kFlushOrder, 0, {"ramp.pgm -> ramp.png", "photo.ppm -> photo.png"}, {}, {}, {{"ramp.png", F::png}, {"photo.png", F::png}, {"order.out", F::startsWith, "flushed, renamed, directory flushed: 2\n"}}},
        Case{"an_open_reaches_the_disk_before_its_name", "printf old > r.pgm && " + kTraced + "$L -q open ramp.png -o r.pgm && " + kFlushOrder, 0, {}, {}, {}, {{"r.pgm", F::sameAs, "ramp.ref.pgm"}, {"order.out", F::startsWith, "flushed, renamed, directory flushed: 1\n"}}},
        Case{"a_failure_in_a_batch_keeps_its_old_file", "printf old > ramp.png && printf old > escape.png && $L save -f ramp.pgm escape.pam photo.ppm", 1, {"ramp.pgm -> ramp.png", "escape.pam: has tuple type", "photo.ppm -> photo.png", "1 of 3 files failed"}, {}, {}, {{"ramp.png", F::png}, {"photo.png", F::png}, {"escape.png", F::startsWith, "old"}}},
        // It is told in one line with its cause, and libpng's own words for it are not shown.
        Case{"file_size_limit", "printf old > out.png && ulimit -f 4 && $L save noise.pam -o out.png", 1, {"noise.pam: the PNG file could not be written: the file-size limit (ulimit -f) of 4096 bytes was reached (the module's code: writErr -20); out.png was not written\n"}, {"libpng", "Write Error"}, {}, {{"out.png", F::startsWith, "old"}}},
        // A full disk is told by the error of the write that met it, for each job, though the
        // disk has room again when the job looks (here: it always had).
        Case{"a_full_disk_told_by_each_failing_write", WithFault("mkdir out && env $(shim write-enospc out) $L save -j 2 -d out ramp.pgm photo.ppm"), 1, {"ramp.pgm: the PNG file could not be written: No space left on device (the module's code: writErr -20); out/ramp.png was not written\n", "photo.ppm: the PNG file could not be written: No space left on device (the module's code: writErr -20); out/photo.png was not written\n"}, {"libpng", "Write Error", "disk full, or"}, {}, {{"out/ramp.png", F::absent}}},
        Case{"a_full_disk_under_an_open", WithFault("mkdir out && env $(shim write-enospc out) $L open -d out ramp.png"), 1, {"ramp.png: out/ramp.pgm cannot be written: No space left on device; out/ramp.pgm was not written\n"}, {"libpng"}, {}, {{"out/ramp.pgm", F::absent}}},
        // A read that the disk refuses is a read error, not damage; libpng's "Read Error" is not shown.
        Case{"a_read_error_is_told_as_one", WithFault("env $(shim read-eio=3000 big.png) $L open big.png -o b.ppm"), 1, {"big.png: cannot be read: Input/output error (the module's code: kReadFailed -5001); b.ppm was not written\n"}, {"libpng", "damaged"}, {}, {{"b.ppm", F::absent}}},
        Case{"a_read_error_under_a_save", WithFault("env $(shim read-eio=3000 big.png) $L save big.png -o b.png"), 1, {"big.png: cannot be read: Input/output error (the module's code: kReadFailed -5001)\n"}, {"libpng", "damaged"}, {}, {{"b.png", F::absent}}},
        // A file cut short between the module's two passes (it rewinds for each) changed; it is not damaged.
        Case{"a_file_rewritten_between_the_passes", WithFault("cp big.png z.png && env $(shim rewrite=2 z.png) $L open z.png -o z.ppm"), 1, {"z.png: it changed while it was read (its size went from ", " bytes); open it again once it is complete (the module's code: kReadFailed -5001); z.ppm was not written\n"}, {"libpng", "damaged", "cut short"}, {}, {{"z.ppm", F::absent}}},
        Case{"file_size_limit_of_an_open_into_a_redirection", "ulimit -f 40 && $L open big.png -o - > big.out", 1, {"big.png: standard output cannot be written: the file-size limit (ulimit -f) of 40960 bytes was reached; standard output was not written\n"}, {"libpng", "Too much image data"}, {}, {}},
        Case{"file_size_limit_of_an_open", "ulimit -f 40 && $L open big.png -o big.ppm", 1, {"big.png: big.ppm cannot be written: the file-size limit (ulimit -f) of 40960 bytes was reached; big.ppm was not written\n"}, {"libpng"}, {}, {{"big.ppm", F::absent}}},
        // Descriptors closed at start: libpng's warning does not land in the output.
        Case{"closed_standard_descriptors", "$L open warn.png -o warn.pgm >&- 2>&-", 0, {}, {}, {}, {{"warn.pgm", F::sameAs, "warn.ref.pgm"}}},
        // A closed standard output or input is a failure when the run needs it, as for cat and pngtopam.
        Case{"an_open_into_a_closed_standard_output", "$L open ramp.png -o - >&-", 1, {"ramp.png: cannot write standard output: Bad file descriptor\n"}, {"-> standard output"}, {}, {}},
        Case{"info_into_a_closed_standard_output", "$L info ramp.png >&-", 1, {"lumarine: cannot write standard output: Bad file descriptor\n"}, {}, {}, {}},
        Case{"a_save_from_a_closed_standard_input", "$L save - -o s.png <&-", 1, {"standard input: cannot be read: Bad file descriptor"}, {}, {}, {{"s.png", F::absent}}},
        Case{"closed_output_and_error_on_a_save", "$L save warn.png -o again.png >&- 2>&- && pngtopam again.png > again.pgm", 0, {}, {}, {}, {{"again.png", F::png}, {"again.pgm", F::sameAs, "warn.ref.pgm"}}},
        // Endless inputs are judged by their first bytes, or stopped at a bound.
        Case{"info_of_dev_zero", "$L info - < /dev/zero", 1, {"standard input: is not a PNG file"}, {}, {}, {}},
        Case{"open_of_dev_zero", "$L open /dev/zero -o z.pgm", 1, {"/dev/zero: is not a PNG file"}, {}, {}, {{"z.pgm", F::absent}}},
        Case{"filter_of_dev_zero", "$L filter - < /dev/zero", 0, {}, {}, {"standard input: the module declines it"}, {}},
        Case{"an_endless_stream_of_chunks", "{ head -c 33 tiny.png; perl -e 'print \"\\0\\0\\x10\\0tEXt\", \"a\" x 4096, \"CRC!\" while 1'; } | $L info -", 1, {"standard input: goes on past", "more than a PNG file of 1 x 1 pixels can hold"}, {}, {}, {}},
        Case{"a_stream_ends_at_its_iend", "{ cat ramp.png; cat /dev/zero; } | $L -q open - -o back.pgm", 0, {}, {}, {}, {{"back.pgm", F::sameAs, "ramp.ref.pgm"}}},
        // A name of 255 bytes has a temporary of a short name beside it.
        Case{"an_output_name_of_255_bytes", "$L -q save ramp.pgm -o " + kLongName, 0, {}, {}, {}, {{kLongName, F::png}}},
        // A closed pipe ends the program quietly, by SIGPIPE.
        Case{"a_pipe_closed_by_head", "$L open big.png -o - | head -c 10 > head.out; echo ${PIPESTATUS[0]} > status.out", 0, {}, {"Broken pipe", "lumarine:"}, {}, {{"status.out", F::startsWith, "141\n"}, {"head.out", F::startsWith, "P6\n600 400"}}},
        Case{"info_into_a_closed_pipe", "$L info $(for i in $(seq 1000); do echo ramp.png; done) | head -n 1 > head.out; echo ${PIPESTATUS[0]} > status.out", 0, {}, {"Broken pipe"}, {}, {{"status.out", F::startsWith, "141\n"}, {"head.out", F::startsWith, "ramp.png: 64 x 32"}}},
        // The output's name decides its form.
        Case{"open_into_a_png_name", "$L open ramp.png -o r.png", 2, {"open writes Netpbm files, not PNG: name the output r.png with .pgm, .ppm, .pam, .pnm or .pbm, or give --format KIND\n"}, {}, {}, {{"r.png", F::absent}}},
        Case{"open_into_a_name_without_a_form", "$L open ramp.png -o r", 2, {"open writes Netpbm files: name the output r with .pgm,"}, {}, {}, {{"r", F::absent}}},
        Case{"rgba_into_ppm_is_refused", "$L open glass.png -o g.ppm", 1, {"a ppm file cannot hold the image's alpha channel; write a .pam, or give --drop-alpha"}, {}, {}, {{"g.ppm", F::absent}}},
        Case{"rgba_into_ppm_without_alpha", "$L open glass.png -o g.ppm --drop-alpha", 0, {}, {}, {}, {{"g.ppm", F::startsWith, "P6\n32 32\n65535\n"}}},
        Case{"rgb_into_pgm_is_refused", "$L open chunky.png -o c.pgm", 1, {"a pgm file holds grayscale only"}, {}, {}, {{"c.pgm", F::absent}}},
        Case{"gray_into_ppm", "$L open ramp.png -o r.ppm", 0, {}, {}, {}, {{"r.ppm", F::startsWith, "P6\n64 32\n255\n"}}},
        Case{"gray_into_pam", "$L open ramp.png -o r.PAM", 0, {}, {}, {}, {{"r.PAM", F::startsWith, "P7\nWIDTH 64\nHEIGHT 32\nDEPTH 1\n"}}},
        Case{"one_bit_into_pnm_is_pbm", "$L open bits.png -o b.pnm && pngtopam bits.png > ref.pbm", 0, {}, {}, {}, {{"b.pnm", F::sameAs, "ref.pbm"}}},
        Case{"format_for_a_directory", "$L open --format pam -d out ramp.png chunky.png", 0, {"out/ramp.pam", "out/chunky.pam"}, {}, {}, {{"out/ramp.pam", F::startsWith, "P7\n"}, {"out/chunky.pam", F::startsWith, "P7\n"}}},
        Case{"format_and_name_disagree", "$L open ramp.png -o r.pgm --format pam", 2, {"named as pgm, and --format asks for pam"}, {}, {}, {{"r.pgm", F::absent}}},
        Case{"save_into_a_jpg_name", "$L save ramp.pgm -o x.jpg", 2, {"save writes PNG files"}, {}, {}, {{"x.jpg", F::absent}}},
        Case{"save_into_dev_null", "$L save ramp.pgm -o /dev/null", 0, {"ramp.pgm -> /dev/null"}, {}, {}, {}},
        // A missing output folder is made, with its parents.
        Case{"directory_made_with_parents", "$L save -d out/deeper ramp.pgm photo.ppm", 0, {}, {}, {}, {{"out/deeper/ramp.png", F::png}, {"out/deeper/photo.png", F::png}}},
        // Versions and long options.
        Case{"version", "$L --version", 0, {}, {}, {"lumarine 0.", "Version 0.8b Release", "libpng 1.6", "zlib 1."}, {}},
        // Short flags bundle as getopt bundles them; the last of a bundle may take a value.
        Case{"bundled_short_flags", "printf old > r.pgm && $L -qn open ramp.png -o r.pgm && $L save -qj2 -d out ramp.pgm photo.ppm", 0, {}, {" -> ", "kept"}, {}, {{"r.pgm", F::startsWith, "old"}, {"out/ramp.png", F::png}, {"out/photo.png", F::png}}},
        Case{"a_bundle_ending_in_a_value", "$L open -qor.pgm ramp.png && $L open -qo s.pgm ramp.png", 0, {}, {" -> "}, {}, {{"r.pgm", F::sameAs, "ramp.ref.pgm"}, {"s.pgm", F::sameAs, "ramp.ref.pgm"}}},
        Case{"an_unknown_option_in_a_bundle", "$L save -qx ramp.pgm", 2, {"unknown option -x in -qx"}, {}, {}, {{"ramp.png", F::unchanged}}},
        Case{"a_flag_given_a_value", "$L save --quiet=yes ramp.pgm", 2, {"option --quiet takes no value"}, {}, {}, {{"ramp.png", F::unchanged}}},
        Case{"long_options", "$L save --output=r.png --jobs 1 --quiet ramp.pgm && $L open --directory out --pam --jobs=2 r.png", 0, {"r.png -> out/r.pam"}, {}, {}, {{"out/r.pam", F::startsWith, "P7\n"}}},
        // Outside bytes are printed escaped.
        Case{"terminal_escapes_in_a_header", "$L save escape.pam", 1, {"escape.pam: has tuple type \\x1b]0;owned\\x07"}, {"\x1b", "\x07"}, {}, {{"escape.png", F::absent}}},
        Case{"a_name_with_control_characters", "cp ramp.pgm $'evil\\x1b[2J.pgm' && $L save $'evil\\x1b[2J.pgm'", 0, {"evil\\x1b[2J.pgm -> evil\\x1b[2J.png"}, {"\x1b"}, {}, {}},
        // A file that is not a PNG gets one line from the host, before any module call.
        Case{"open_of_a_netpbm_file", "$L open photo.ppm", 1, {"photo.ppm: is a Netpbm image, not a PNG file"}, {"libpng", "kReadFailed"}, {}, {{"photo.pgm", F::absent}}},
        // libpng's own lines are shown whole and named after the file.
        Case{"a_libpng_warning_names_its_file", "$L open warn.png -o w.pgm", 0, {"warn.png: libpng warning: tRNS chunk has out-of-range samples for bit_depth\n", "warn.png -> w.pgm"}, {}, {}, {{"w.pgm", F::sameAs, "warn.ref.pgm"}}},
        Case{"libpng_lines_of_parallel_jobs_name_theirs", "cp warn.png w1.png && cp warn.png w2.png && $L open -j 2 -d out w1.png w2.png chunky.png", 0, {"w1.png: libpng warning: tRNS chunk has out-of-range samples for bit_depth\n", "w2.png: libpng warning: tRNS chunk has out-of-range samples for bit_depth\n"}, {"chunky.png: libpng"}, {}, {}},
        // info in a user's terms, then the host's.
        Case{"info_in_user_terms", "$L info glass.png il.png pal.png", 1, {"1 of 3 files failed"}, {}, {"il.png: 80 x 60, RGB, 8 bits, no alpha, interlaced (Adam7)", "glass.png: 32 x 32, RGB with alpha, 16 bits, alpha, not interlaced, chunks cHRM bKGD", "; the module reads it as mode 11 (RGB 48), depth 16, 4 planes\nil.png", "the module refuses it", "de-interlace it first", "pal.png: 80 x 60, palette ("}, {}},
        Case{"info_as_json", "$L info --json pal.png", 0, {}, {}, {"[{\"file\": \"pal.png\"", "\"colour_type\": \"palette\"", "\"module_reads\": true", "\"host\": {\"mode\": 3"}, {}},
        Case{"info_as_json_escapes_a_name", "cp ramp.png $'a\\x01\"b.png' && $L info --json $'a\\x01\"b.png'", 0, {}, {}, {"[{\"file\": \"a\\u0001\\\"b.png\", \"width\": 64"}, {}},
        // A name comes back from the JSON to its bytes: as text when it is UTF-8 (hidden marks too),
        // else from the bytes beside the text.
        Case{"info_as_json_names_come_back_to_their_bytes", "cp ramp.png $'bad\\xff\\xfe.png' && cp ramp.png $'rtl\\xe2\\x80\\xaeg.png' && $L info --json $'bad\\xff\\xfe.png' $'rtl\\xe2\\x80\\xaeg.png' > info.json && jq -r '.[0].file_base64' info.json | base64 -d > bad.out && printf 'bad\\xff\\xfe.png' > bad.expected && jq -j '.[1].file' info.json > rtl.out && printf 'rtl\\xe2\\x80\\xaeg.png' > rtl.expected", 0, {}, {}, {}, {{"info.json", F::contains, "\"file\": \"bad\\ufffd\\ufffd.png\", \"file_base64\": \"YmFk//4ucG5n\""}, {"info.json", F::contains, "\"file\": \"rtl\\u202eg.png\", \"width\""}, {"bad.out", F::sameAs, "bad.expected"}, {"rtl.out", F::sameAs, "rtl.expected"}}},
        // What a save does not keep is told, once a file; --strict refuses it.
        Case{"dropped_palette_told", "$L save pal.png -o p.png", 0, {"pal.png: warning: the PNG does not keep its chunks", "its palette (the PNG is RGB)"}, {}, {}, {{"p.png", F::png}}},
        Case{"dropped_16_bit_values_told", "$L save glass.png -o g.png", 0, {"glass.png: warning: the PNG does not keep", "exact 16-bit samples"}, {}, {}, {{"g.png", F::png}}},
        Case{"odd_16_bit_netpbm_samples_counted", "$L save odd16.pam -o o.png", 0, {"odd16.pam: warning: the PNG does not keep", "of its 16-bit samples exactly"}, {}, {}, {{"o.png", F::png}}},
        Case{"strict_refuses_a_png_that_loses_chunks", "$L save --strict chunky.png -o c.png", 1, {"chunky.png: the PNG would not keep its chunks sRGB, pHYs, tEXt; not saved (--strict)"}, {}, {}, {{"c.png", F::absent}}},
        Case{"strict_refuses_inexact_16_bit_netpbm", "printf old > o.png && $L save --strict odd16.pam -o o.png", 1, {"(--strict)"}, {}, {}, {{"o.png", F::startsWith, "old"}}},
        Case{"strict_passes_what_is_kept", "$L save --strict -d out ramp.pgm photo.ppm", 0, {}, {"warning"}, {}, {{"out/ramp.png", F::png}, {"out/photo.png", F::png}}},
        Case{"damaged_chunk_named", "$L open crc.png", 1, {"crc.png: it is damaged: its tEXt chunk fails its CRC check (the module's code: kReadFailed -5001)"}, {"libpng error"}, {}, {{"crc.pgm", F::absent}}},
        Case{"late_transparency_named", "$L open late-trns.png", 1, {"late-trns.png: it is damaged: its transparency chunk (tRNS) comes after the image data, where its transparency would be lost (the module's code: kReadFailed -5001)"}, {"damaged in its image data"}, {}, {{"late-trns.pgm", F::absent}}},
        Case{"header_not_first_named", "$L open text-first.png", 1, {"text-first.png: it does not begin with its header chunk (IHDR)", "(the module's code: kReadFailed -5001)"}, {}, {}, {{"text-first.pgm", F::absent}}},
        Case{"cut_inside_the_end_named", "$L open cut-end.png", 1, {"cut-end.png: it is cut short: it ends inside its last chunk (IEND); a whole copy of the file may open (the module's code: kReadFailed -5001)"}, {}, {}, {{"cut-end.pgm", F::absent}}},
        Case{"interlace_refusal_says_what_to_do", "$L open il.png", 1, {"il.png: it is interlaced (Adam7)", "de-interlace it first", "(the module's code: kReadFailed -5001)"}, {}, {}, {{"il.ppm", F::absent}}}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A shell loop around lumarine stops at Ctrl-C: the terminal sends SIGINT to the whole job (the
// shell and the program), the program cancels, cleans up and dies by SIGINT, and so bash ends
// the loop. A program that exited 1 after the interrupt would let the loop go on.
TEST(Signals, AnInterruptedShellLoopStops)
{
    ScratchDir dir;
    const std::vector<uint8_t> bytes = EncodePam(MakeRaster(1000, 400, 1, 255));
    RunOptions options;
    options.newProcessGroup = true;
    options.workingDirectory = dir.path();
    options.whileRunning = [&](pid_t shell, int in) { FeedWithSignalHalfway(in, bytes, -shell, SIGINT, 200); };
    const RunResult result = RunBash("for i in 1 2 3; do \"$L\" save - -o out$i.png; echo \"after $i\"; done", options);
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_EQ(result.out, "") << "the loop went on";
    EXPECT_EQ(result.err, "lumarine: interrupted: 0 written, 1 not written\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

// SIGTERM with 600 outputs in flight, each job waiting for its input's rows: every temporary
// goes, and the program dies by SIGTERM.
TEST(Signals, TerminationRemovesEveryTemporaryHoweverMany)
{
    ScratchDir dir;
    constexpr int kInputs = 600;
    std::vector<std::string> args = {"save", "-q", "-j", std::to_string(kInputs), "-d", dir / "out"};
    for (int i = 0; i < kInputs; ++i) {
        const std::string fifo = dir / ("in" + std::to_string(i) + ".pgm");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        args.push_back(fifo);
    }
    RunOptions options;
    std::vector<int> writers;
    size_t temporaries = 0;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        // Each input gets its header and one row, then waits: its job has made its temporary
        // output and stays in the save.
        const std::string start = "P5\n100 100\n255\n" + std::string(100, 'x');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < kInputs && std::chrono::steady_clock::now() < deadline;) {
            const int fd = ::open((dir / ("in" + std::to_string(i) + ".pgm")).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
            writers.push_back(fd);
            ++i;
        }
        while (std::chrono::steady_clock::now() < deadline) {
            temporaries = 0;
            for (const std::string& name : ListDirectory(dir / "out"))
                temporaries += name.compare(0, 10, ".lumarine-") == 0 ? 1 : 0;
            if (temporaries == kInputs) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(child, SIGTERM);
    };
    options.stdinData = "";
    const RunResult result = RunProgram(args, options);
    for (int fd : writers) ::close(fd);
    EXPECT_EQ(temporaries, static_cast<size_t>(kInputs));
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{});
}

// A batch whose inputs are tiny files, with standard input among them: the job of standard input
// waits for rows that the test feeds one at a time and never all, so the program is still running
// whenever a signal comes, and the signal finds that job in its save.
struct HeldBatch {
    std::vector<std::string> args;
    std::string out;
};

HeldBatch MakeHeldBatch(const ScratchDir& dir, const std::vector<std::string>& options, int before, int after)
{
    HeldBatch batch;
    batch.out = dir / "out";
    batch.args = {"save", "-d", batch.out};
    batch.args.insert(batch.args.end(), options.begin(), options.end());
    const std::string tiny = "P5\n1 1\n255\n\x80";
    for (int i = 1; i <= before + after; ++i) {
        const std::string name = dir / ((i <= before ? "a" : "b") + std::to_string(i) + ".pgm");
        WriteFileText(name, tiny);
        if (i == before + 1) batch.args.push_back("-");
        batch.args.push_back(name);
    }
    return batch;
}

constexpr int kHeldRows = 30000;
const std::string kHeldHeader = "P5\n64 " + std::to_string(kHeldRows) + "\n255\n";

// Feeds the held job's rows one at a time until the program has gone (its standard input is
// closed) or all but the last are in; then closes its input.
void FeedRowsUntilTheEnd(int in)
{
    const std::string row(64, 'r');
    for (int y = 1; y < kHeldRows; ++y) {
        if (::write(in, row.data(), row.size()) != static_cast<ssize_t>(row.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(in);
}

// Waits until `dir` holds `entries` names (outputs or their temporaries); false past a minute.
bool WaitForEntries(const std::string& dir, size_t entries)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ListDirectory(dir).size() < entries) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the batch, starts its held job (standard input, begun but not done), waits until `entries`
// files are in the output folder, sends `signal`, and feeds the rest; `*reached` says whether the
// batch got that far before the signal.
RunResult SignalHeldBatch(const HeldBatch& batch, RunOptions options, size_t entries, int signal, bool* reached)
{
    *reached = false;
    options.whileRunning = [&](pid_t child, int in) {
        const std::string start = kHeldHeader + std::string(64, 'r');
        ASSERT_EQ(::write(in, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        *reached = WaitForEntries(batch.out, entries);
        ::kill(child, signal);
        FeedRowsUntilTheEnd(in);
    };
    return RunProgram(batch.args, options);
}

// Ctrl-C on a batch of 1,500 files: the files finished before it are placed and told, the job that
// runs is cancelled at its next row, the files never started are not told at all, and the run ends
// with one line that counts them; nothing from libpng for the cancel.
class InterruptedBatch : public testing::TestWithParam<bool> {};

TEST_P(InterruptedBatch, EndsWithOneLineThatCountsTheFiles)
{
    const bool quiet = GetParam();
    ScratchDir dir;
    // One job at a time: the ten before standard input are finished when its job starts.
    const HeldBatch batch = MakeHeldBatch(dir, quiet ? std::vector<std::string>{"-j", "1", "-q"}
                                                     : std::vector<std::string>{"-j", "1"}, 10, 1489);
    RunOptions options;
    bool held = false;
    // Ten outputs (placed, or temporaries awaiting their batch) and the held job's temporary.
    const RunResult result = SignalHeldBatch(batch, options, 11, SIGINT, &held);
    ASSERT_TRUE(held) << result.err;
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    std::string expected;
    std::vector<std::string> placed;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "a" + std::to_string(i);
        if (!quiet) expected += (dir / (name + ".pgm")) + " -> " + (batch.out + "/" + name + ".png") + " (1 x 1, grayscale, 8 bits)\n";
        placed.push_back(name + ".png");
    }
    expected += "lumarine: interrupted: 10 written, 1490 not written\n";
    EXPECT_EQ(result.err, expected);
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(ListDirectory(batch.out), placed);
    for (const std::string& name : placed) EXPECT_TRUE(test::DecodePng(ReadFileBytes(batch.out + "/" + name)).ok) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "quiet" : "told"; });

// SIGTERM and SIGHUP end a batch at once, with its jobs busy on many files: no line (a removed
// temporary, a rename that finds its file gone, a file refused as the program ends), no
// temporary left, and every output that has its name whole.
class EndedBatch : public testing::TestWithParam<int> {};

TEST_P(EndedBatch, EndsSilentlyAndLeavesOnlyWholeFiles)
{
    const int signal = GetParam();
    ScratchDir dir;
    const HeldBatch batch = MakeHeldBatch(dir, {"-j", "4", "-q"}, 0, 1500);
    RunOptions options;
    bool started = false;
    const RunResult result = SignalHeldBatch(batch, options, 20, signal, &started);
    ASSERT_TRUE(started) << result.err;
    EXPECT_EQ(result.signal, signal) << result.err;
    EXPECT_EQ(result.err, "");
    for (const std::string& name : ListDirectory(batch.out)) {
        ASSERT_NE(name.compare(0, 10, ".lumarine-"), 0) << name;
        EXPECT_TRUE(test::DecodePng(ReadFileBytes(batch.out + "/" + name)).ok) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBatch, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGHUP"; });

// A finished output is placed within the batch's wait even while no other job finishes: beside an
// input that stops coming after its first bytes, a file finished long before is on the disk under
// its name, whole, and a SIGTERM then takes only the other's temporary with it.
TEST(Signals, AFinishedFileIsPlacedWhileAnotherInputStillComes)
{
    ScratchDir dir;
    const Raster gray = MakeRaster(1024, 768, 1, 255);
    WriteFileBytes(dir / "a.pam", EncodePam(gray));
    const std::vector<uint8_t> slow = EncodePam(MakeRaster(1024, 768, 1, 255, 3));
    const std::string placed = dir / "out/a.png";
    std::vector<uint8_t> found;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ASSERT_EQ(::write(in, slow.data(), 2000), 2000);
        // However long the wait here, the slow input's job stays in its save and finishes nothing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && !FileExists(placed))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (FileExists(placed)) found = ReadFileBytes(placed);
        ::kill(child, SIGTERM);
        ::close(in);
    };
    const RunResult result = RunProgram({"save", "-j", "2", "-d", dir / "out", dir / "a.pam", "-"}, options);
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    // The line for a.png may not come out: the program ends at the signal, with what it has
    // placed in place.
    ASSERT_FALSE(found.empty()) << "a.png was not placed while the other input waited";
    EXPECT_EQ(ListDirectory(dir / "out"), std::vector<std::string>{"a.png"});
    EXPECT_TRUE(ReadFileBytes(placed) == found);
    const test::DecodedPng png = test::DecodePng(found);
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.rows.size(), 768u);
    for (int32_t y = 0; y < 768; y += 97)
        for (int32_t x = 0; x < 1024; x += 89) ASSERT_EQ(png.rows[y][x], gray.at(x, y, 0)) << x << ", " << y;
}

// One file from a regular file to a regular file takes its signals late (its signal thread starts
// once the run has lasted a while), and still ends at a signal mid-file: no output under the name,
// no temporary. A signal left waiting until the end would find the file placed.
TEST(Signals, AOneFileRunBetweenRegularFilesEndsAtTheSignal)
{
    ScratchDir dir;
    WriteFileBytes(dir / "big.pam", EncodePam(MakeRaster(3000, 3000, 3, 255, 5)));
    bool seen = false;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : ListDirectory(dir.path()))
                seen = seen || name.compare(0, 10, ".lumarine-") == 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, SIGTERM);
    };
    const RunResult result = RunProgram({"save", dir / "big.pam", "-o", dir / "out.png"}, options);
    ASSERT_TRUE(seen) << "no temporary while saving: " << result.err;
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"big.pam"});
}

// A signal that the program was started with ignored stays ignored, as nohup and a shell's
// background jobs mean it: SIGHUP mid-file does not stop the save.
TEST(Signals, ASignalIgnoredByTheCallerStaysIgnored)
{
    ScratchDir dir;
    const Raster gray = MakeRaster(1000, 400, 1, 255);
    const std::vector<uint8_t> bytes = EncodePam(gray);
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) { FeedWithSignalHalfway(in, bytes, child, SIGHUP, 100); };
    const RunResult result = RunBash("trap '' HUP; exec \"$L\" save -q - -o '" + (dir / "out.png") + "'", options);
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    const test::DecodedPng png = test::DecodePng(ReadFileBytes(dir / "out.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rows.size(), 400u);
}

// A run that writes to a FIFO may wait on its reader for ever: it takes its signals from the
// start, so that SIGTERM ends it while it waits. (The test's reader reads nothing, and lets go
// after a while: a program that left the signal waiting would then end by SIGPIPE.)
TEST(Signals, ARunThatWaitsOnItsOutputEndsAtTheSignal)
{
    ScratchDir dir;
    const Raster gray = MakeRaster(1000, 400, 1, 255);
    WriteFileBytes(dir / "in.pam", EncodePam(gray));
    ASSERT_EQ(RunProgram({"save", "-q", dir / "in.pam", "-o", dir / "in.png"}).status, 0);
    const std::string fifo = dir / "out.pam";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    bool endedInTime = false;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // 400 KB of image data against a pipe's 64 KiB: the program is soon blocked on the FIFO.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(child, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!endedInTime && std::chrono::steady_clock::now() < deadline) {
            // Ended, not yet reaped: the runner reaps it.
            siginfo_t info{};
            endedInTime = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                          info.si_pid == child;
            if (!endedInTime) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (reader >= 0) ::close(reader);
    };
    const RunResult result = RunProgram({"open", dir / "in.png", "-o", fifo}, options);
    EXPECT_TRUE(endedInTime) << "still running 5 s after SIGTERM: " << result.err;
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"in.pam", "in.png", "out.pam"}));
}

// Whether a thread of `pid` sleeps in the kernel's `channel` (its wait channel: wait_for_partner
// in the open of a FIFO that has no other end yet, pipe_read, pipe_write, which newer kernels call
// anon_pipe_read and anon_pipe_write); waits up to 10 s.
bool WaitsIn(pid_t pid, const std::string& channel)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& task : ListDirectory(tasks)) {
            const std::vector<uint8_t> name = ReadFileBytes(tasks + "/" + task + "/wchan");
            if (Contains(std::string(name.begin(), name.end()), channel)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sends `signal` to `child` and waits up to 10 s for it to end (not reaping it: the runner does);
// past that it is killed, so that the suite goes on, and the answer is false.
bool EndsAfter(pid_t child, int signal)
{
    ::kill(child, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    return false;
}

// A job that waits outside the program, in a system call where no cancel reaches it, still ends
// at the first interrupt, told in the one line, and at SIGTERM, silently: its input a FIFO that
// nobody opens or that gives no data, its output a FIFO that nobody opens or reads, or a FIFO
// under the name that a save makes (a run of one regular file, which takes its signals late).
enum class Stall { inputUnopened, inputEmpty, outputUnopened, outputUnread, madeNameUnopened };

struct StallCase {
    const char* name;
    Stall stall;
    int signal;
};

class StalledJob : public testing::TestWithParam<StallCase> {};

TEST_P(StalledJob, EndsAtTheFirstSignal)
{
    const StallCase& c = GetParam();
    ScratchDir dir;
    WriteFileBytes(dir / "ramp.pgm", EncodePnm(MakeRaster(1000, 400, 1, 255), false));
    ASSERT_EQ(RunProgram({"save", "-q", dir / "ramp.pgm", "-o", dir / "ramp-in.png"}).status, 0);
    std::vector<std::string> args;
    std::string fifoName;
    std::string channel = "wait_for_partner";
    switch (c.stall) {
    case Stall::inputUnopened:
    case Stall::inputEmpty:
        fifoName = "in.pgm";
        args = {"save", dir / fifoName, "-o", dir / "out.png"};
        if (c.stall == Stall::inputEmpty) channel = "pipe_read";
        break;
    case Stall::outputUnopened:
    case Stall::outputUnread:
        fifoName = "out.pam";
        args = {"open", dir / "ramp-in.png", "-o", dir / fifoName};
        if (c.stall == Stall::outputUnread) channel = "pipe_write";
        break;
    case Stall::madeNameUnopened:
        fifoName = "ramp.png";
        args = {"save", dir / "ramp.pgm"};
        break;
    }
    const std::string fifo = dir / fifoName;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The other end, held open by the test: a writer that writes nothing, or a reader that reads
    // nothing (400 KB of image data against a pipe's 64 KiB).
    int otherEnd = -1;
    if (c.stall == Stall::inputEmpty) otherEnd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (c.stall == Stall::outputUnread) otherEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool waiting = false;
    bool ended = false;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        waiting = WaitsIn(child, channel);
        ended = EndsAfter(child, c.signal);
    };
    const RunResult result = RunProgram(args, options);
    if (otherEnd >= 0) ::close(otherEnd);
    EXPECT_TRUE(waiting) << "never seen waiting in " << channel << ": " << result.err;
    EXPECT_TRUE(ended) << "still running 10 s after the signal: " << result.err;
    EXPECT_EQ(result.signal, c.signal) << result.err;
    EXPECT_EQ(result.err, c.signal == SIGINT ? "lumarine: interrupted: 0 written, 1 not written\n" : "");
    std::vector<std::string> files = {"ramp-in.png", "ramp.pgm", fifoName};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListDirectory(dir.path()), files);
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledJob,
                         testing::Values(StallCase{"input_unopened_SIGINT", Stall::inputUnopened, SIGINT},
                                         StallCase{"input_empty_SIGINT", Stall::inputEmpty, SIGINT},
                                         StallCase{"output_unopened_SIGINT", Stall::outputUnopened, SIGINT},
                                         StallCase{"output_unread_SIGINT", Stall::outputUnread, SIGINT},
                                         StallCase{"made_name_unopened_SIGINT", Stall::madeNameUnopened, SIGINT},
                                         StallCase{"input_unopened_SIGTERM", Stall::inputUnopened, SIGTERM},
                                         StallCase{"input_empty_SIGTERM", Stall::inputEmpty, SIGTERM},
                                         StallCase{"output_unopened_SIGTERM", Stall::outputUnopened, SIGTERM},
                                         StallCase{"made_name_unopened_SIGTERM", Stall::madeNameUnopened, SIGTERM}),
                         [](const testing::TestParamInfo<StallCase>& p) { return std::string(p.param.name); });

// info --json interrupted while a file keeps it waiting (a FIFO with a writer that writes
// nothing): standard output is one JSON array of the entries done, closed, and the one line on
// standard error counts them.
struct JsonStallCase {
    const char* name;
    std::vector<std::string> files;  // "f.png" is the FIFO
    int entries;
};

class InterruptedJson : public testing::TestWithParam<JsonStallCase> {};

TEST_P(InterruptedJson, ClosesTheArrayAfterTheEntriesDone)
{
    const JsonStallCase& c = GetParam();
    ScratchDir dir;
    WriteFileBytes(dir / "a.png", test::MakePng({7, 5, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3}));
    WriteFileBytes(dir / "b.png", test::MakePng({9, 4, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, 3}));
    const std::string fifo = dir / "f.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // One job at a time, in the order given: the files before the FIFO are done when it waits.
    std::vector<std::string> args = {"info", "--json", "-j", "1"};
    for (const std::string& file : c.files) args.push_back(dir / file);
    bool waiting = false;
    bool ended = false;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        waiting = WaitsIn(child, "pipe_read");
        ended = EndsAfter(child, SIGINT);
    };
    const RunResult result = RunProgram(args, options);
    ::close(writer);
    ASSERT_TRUE(waiting) << result.err;
    ASSERT_TRUE(ended) << result.err;
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_EQ(result.err, "lumarine: interrupted: " + std::to_string(c.entries) + " done, " +
                              std::to_string(c.files.size() - c.entries) + " not done\n");
    WriteFileText(dir / "out.json", result.out);
    // Slurped: standard output holds exactly one JSON value, the array.
    std::string check = "jq -e -s 'length == 1 and (.[0] | length == " + std::to_string(c.entries);
    for (int i = 0; i < c.entries; ++i)
        check += " and .[" + std::to_string(i) + "].file == \"" + (dir / c.files[i]) + "\" and .[" + std::to_string(i) + "].module_reads";
    EXPECT_EQ(Shell(check + ")' '" + (dir / "out.json") + "' > /dev/null"), 0) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedJson,
                         testing::Values(JsonStallCase{"after_two", {"a.png", "b.png", "f.png", "a.png"}, 2},
                                         JsonStallCase{"after_none", {"f.png", "a.png", "b.png"}, 0}),
                         [](const testing::TestParamInfo<JsonStallCase>& p) { return std::string(p.param.name); });

// Ctrl-C stops a whole pipeline, and the reader of lumarine's standard output is often gone
// before lumarine closes its JSON: the program still ends by the interrupt (a shell loop around
// it looks for that), quietly, not by SIGPIPE.
TEST(Signals, AnInterruptedRunWhoseReaderWentEndsByTheInterrupt)
{
    ScratchDir dir;
    WriteFileBytes(dir / "a.png", test::MakePng({7, 5, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3}));
    const std::string fifo = dir / "f.png";
    const std::string out = dir / "out.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    bool waiting = false;
    bool ended = false;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        waiting = WaitsIn(child, "pipe_read");
        ::close(reader);
        reader = -1;
        ended = EndsAfter(child, SIGINT);
    };
    const RunResult result =
        RunBash("exec \"$L\" info --json -j 1 '" + (dir / "a.png") + "' '" + fifo + "' > '" + out + "'", options);
    ::close(writer);
    if (reader >= 0) ::close(reader);
    ASSERT_TRUE(waiting) << result.err;
    ASSERT_TRUE(ended) << result.err;
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_EQ(result.err, "");
}

// The end of an interrupted run can stall too: info --json for 600 files fills a standard
// output that nobody reads, and the job that writes the next one holds the console. The program
// still ends by the interrupt, without its last words.
TEST(Signals, AnInterruptedRunWhoseOutputStallsEndsByTheInterrupt)
{
    ScratchDir dir;
    WriteFileBytes(dir / "a.png", test::MakePng({7, 5, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 3}));
    const std::string out = dir / "out.txt";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string files;
    for (int i = 0; i < 600; ++i) files += " '" + (dir / "a.png") + "'";
    bool waiting = false;
    bool ended = false;
    RunOptions options;
    options.whileRunning = [&](pid_t child, int in) {
        ::close(in);
        waiting = WaitsIn(child, "pipe_write");
        ended = EndsAfter(child, SIGINT);
    };
    const RunResult result = RunBash("exec \"$L\" info --json -j 1" + files + " > '" + out + "'", options);
    ::close(reader);
    ASSERT_TRUE(waiting) << result.err;
    EXPECT_TRUE(ended) << "still running 10 s after the interrupt: " << result.err;
    EXPECT_EQ(result.signal, SIGINT) << result.err;
}

// After an interrupt the progress bar shows what was done: the jobs cancelled and those never
// started are not counted as finished files, so it never comes to "100%" or "1500/1500 files".
TEST(Terminal, TheBarAfterAnInterruptShowsWhatWasDone)
{
    ScratchDir dir;
    const HeldBatch batch = MakeHeldBatch(dir, {"-j", "1"}, 10, 1489);
    RunOptions options;
    options.stderrTerminal = true;
    bool held = false;
    const RunResult result = SignalHeldBatch(batch, options, 11, SIGINT, &held);
    ASSERT_TRUE(held) << result.err;
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    const size_t summary = result.err.find("lumarine: interrupted: 10 written, 1490 not written");
    ASSERT_NE(summary, std::string::npos) << result.err;
    const std::string before = result.err.substr(0, summary);
    const size_t lastBar = before.rfind("\r[");
    ASSERT_NE(lastBar, std::string::npos) << "no progress bar: " << result.err;
    const std::string bar = before.substr(lastBar);
    EXPECT_TRUE(Contains(bar, "  10/1500 files")) << bar;
    EXPECT_FALSE(Contains(before, "100%")) << before.substr(before.size() > 2000 ? before.size() - 2000 : 0);
}

// libpng's lines on a terminal with the progress bar: each comes on a line of its own, after the
// bar has been cleared, never inside the bar's line.
TEST(Terminal, LibraryLinesStandAboveTheProgressBar)
{
    const Images& images = Images::Get();
    if (!images.ready()) GTEST_SKIP() << images.problem();
    ScratchDir dir;
    RunOptions options;
    options.stderrTerminal = true;
    // The bar is drawn for the first file, and stands when the second one's warning comes.
    const RunResult result =
        RunProgram({"open", images.path() + "/big.png", images.path() + "/warn.png", "-j", "1", "-d", dir.path()}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "\r[")) << "no progress bar: " << result.err;
    const std::string line = images.path() + "/warn.png: libpng warning: tRNS chunk has out-of-range samples for bit_depth\r\n";
    const size_t at = result.err.find(line);
    ASSERT_NE(at, std::string::npos) << result.err;
    // The bar's line is cleared with a control sequence, or with spaces where TERM names no
    // terminal that has one (unset, as in a package build).
    const bool lineStart = at == 0 || result.err[at - 1] == '\n' ||
                           (at >= 4 && result.err.compare(at - 4, 4, "\r\x1b[K") == 0) ||
                           (at >= 2 && result.err.compare(at - 2, 2, " \r") == 0);
    EXPECT_TRUE(lineStart) << result.err;
    // The module reads the header in two passes; libpng's warning is shown once.
    EXPECT_EQ(result.err.find("libpng", at + line.size()), std::string::npos) << "one line only: " << result.err;
}

// A terminal that TERM calls dumb shows control sequences as text: its bar is drawn and cleared
// with carriage returns and spaces only.
TEST(Terminal, ADumbTerminalGetsNoControlSequences)
{
    const Images& images = Images::Get();
    if (!images.ready()) GTEST_SKIP() << images.problem();
    ScratchDir dir;
    RunOptions options;
    options.stderrTerminal = true;
    options.workingDirectory = dir.path();
    const std::string open = "\"$L\" open '" + images.path() + "/big.png' '" + images.path() + "/warn.png' -j 1 -d ";
    const RunResult dumb = RunBash("TERM=dumb " + open + "out", options);
    EXPECT_EQ(dumb.status, 0) << dumb.err;
    EXPECT_TRUE(Contains(dumb.err, "\r[")) << "no progress bar: " << dumb.err;
    EXPECT_FALSE(Contains(dumb.err, "\x1b")) << dumb.err;
    // The line after the bar begins where the bar was, on a cleared line.
    EXPECT_TRUE(Contains(dumb.err, "\r\r" + images.path() + "/warn.png: libpng warning") ||
                Contains(dumb.err, " \r" + images.path() + "/warn.png: libpng warning"))
        << dumb.err;
    const RunResult xterm = RunBash("TERM=xterm " + open + "out2", options);
    EXPECT_TRUE(Contains(xterm.err, "\x1b[K")) << xterm.err;
}

}  // namespace
