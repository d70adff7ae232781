// The built lumarine program, run end to end with the built module file: round trips of every
// shape, PNG files saved again, parallel jobs with a bad file among them, each kind of bad input
// with its exit status and message, and no partial output after a failed save.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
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

// The host's 16-bit rules, written out here independently of the program.
uint32_t PngToHost(uint32_t v)
{
    // Maps 0..65535 onto 0..32768. The two branches meet in the middle without a gap: 32766 gives
    // 16383, 32767 gives 16384, and the top, 65535, gives 32768.
    return v < 32767 ? v / 2 : (v - 1) / 2 + 1;
}
uint32_t HostToPng(uint32_t h)
{
    // The inverse for host values: 16383 gives 32766, 16384 gives 32767 and 32768 gives 65535. A
    // host value survives the trip to PNG and back, but a PNG value may drop by one: 5 becomes 2
    // and returns as 4, and 40000 becomes 20000 and returns as 39999. Tests therefore apply both
    // functions to 16-bit samples before they compare.
    return h < 16384 ? 2 * h : 2 * h - 1;
}

int ColorTypeFor(int channels)
{
    // Counts of 1 to 3 have their own case; whatever else comes in is taken as four channels, so
    // callers must pass 1 to 4.
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// The samples of a decoded PNG, unpacked, row after row.
std::vector<uint32_t> PngSamples(const test::DecodedPng& png)
{
    std::vector<uint32_t> values;
    const int channels = test::Channels(png.colorType);
    for (const std::vector<uint8_t>& row : png.rows) {
        // Counting samples by the width, not by the row's bytes, keeps the padding bits at the end
        // of a packed row out of the result.
        const size_t count = static_cast<size_t>(png.width) * static_cast<size_t>(channels);
        for (size_t i = 0; i < count; ++i) {
            if (png.bitDepth == 16) {
                // The high byte comes first in a 16-bit sample.
                values.push_back(static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]));
            } else if (png.bitDepth == 8) {
                values.push_back(row[i]);
            } else {
                const size_t bit = i * static_cast<size_t>(png.bitDepth);
                // Packed samples fill each byte from its high bits down. At depth 2, sample 5
                // starts at bit 10: that is byte 1, shifted right by 8 - 2 - 2 = 4 and masked with
                // 3.
                values.push_back((row[bit / 8] >> (8 - png.bitDepth - bit % 8)) & ((1u << png.bitDepth) - 1));
            }
        }
    }
    return values;
}

test::DecodedPng DecodeFile(const std::string& path)
{
    return test::DecodePng(ReadFileBytes(path));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Temporary outputs are hidden files named after their target; none may be left behind.
bool NoTemporaries(const ScratchDir& dir)
{
    for (const std::string& name : dir.list())
        if (Contains(name, ".lumarine-")) return false;
    return true;
}

struct RoundTripCase {
    int channels;
    uint32_t maxval;
    bool pnm;  // the input as PGM/PPM instead of PAM
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// One raster is followed through three runs: saved to PNG, opened to a named PAM, and opened again
// under a name the program picks. The results of all three are held to the same expected samples,
// so a loss in either direction shows.
TEST_P(RoundTrip, NetpbmToPngAndBack)
{
    const RoundTripCase c = GetParam();
    ScratchDir dir;
    // Width and height differ and neither is a multiple of 8, so a swap of rows and columns cannot
    // pass unseen.
    const Raster raster = MakeRaster(45, 13, c.channels, c.maxval);
    const std::string input = dir / (c.pnm ? (c.channels == 1 ? "in.pgm" : "in.ppm") : "in.pam");
    WriteFileBytes(input, c.pnm ? EncodePnm(raster, false) : EncodePam(raster));

    RunResult saved = RunProgram({"save", input, "-o", dir / "out.png"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // The shared beginning in.p matches in.pam, in.pgm and in.ppm, so one check serves each input
    // form.
    EXPECT_TRUE(Contains(saved.err, "in.p")) << saved.err;
    const test::DecodedPng png = DecodeFile(dir / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 45u);
    EXPECT_EQ(png.height, 13u);
    EXPECT_EQ(png.colorType, ColorTypeFor(c.channels));
    EXPECT_EQ(png.bitDepth, c.maxval > 255 ? 16 : 8);
    EXPECT_EQ(png.interlace, 0);
    std::vector<uint32_t> expected = raster.samples;
    // 16-bit samples pass through the host's range of 0..32768 and may lose one step, while 8-bit
    // samples must come back untouched. The result of this pair of conversions does not change
    // when it is applied again, so the same expected values also hold after the PNG has been
    // opened.
    if (c.maxval == 65535)
        for (uint32_t& v : expected) v = HostToPng(PngToHost(v));
    EXPECT_EQ(PngSamples(png), expected);

    // Back to PAM, and by default to the form that the shape allows.
    RunResult opened = RunProgram({"open", dir / "out.png", "-o", dir / "back.pam"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    const ParsedNetpbm back = ParseNetpbm(ReadFileBytes(dir / "back.pam"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.magic, "P7");
    EXPECT_EQ(back.tupleType, TupleTypeFor(c.channels));
    EXPECT_EQ(back.raster.channels, c.channels);
    // Opening gives the full range of the PNG's depth, which equals the input's maxval here
    // because the cases use only 255 and 65535.
    EXPECT_EQ(back.raster.maxval, c.maxval > 255 ? 65535u : 255u);
    EXPECT_EQ(back.raster.samples, expected);

    // Without -o the output goes beside the input under its base name, so out.png gives out.pgm,
    // out.ppm or out.pam. With -q a successful run must leave standard error empty.
    opened = RunProgram({"open", dir / "out.png", "-q"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.err, "");
    const bool alpha = c.channels == 2 || c.channels == 4;
    const std::string name = alpha ? "out.pam" : (c.channels == 1 ? "out.pgm" : "out.ppm");
    const ParsedNetpbm plain = ParseNetpbm(ReadFileBytes(dir / name));
    ASSERT_TRUE(plain.ok) << name;
    EXPECT_EQ(plain.magic, alpha ? "P7" : (c.channels == 1 ? "P5" : "P6"));
    EXPECT_EQ(plain.raster.samples, expected);
}

// The name generator must give each case a different name made of letters, digits and underscores,
// as gtest requires; the last case becomes 3_channels_maxval_65535_pnm.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    testing::Values(RoundTripCase{1, 255, false}, RoundTripCase{2, 255, false}, RoundTripCase{3, 255, false},
                    RoundTripCase{4, 255, false}, RoundTripCase{1, 65535, false}, RoundTripCase{2, 65535, false},
                    RoundTripCase{3, 65535, false}, RoundTripCase{4, 65535, false}, RoundTripCase{1, 255, true},
                    RoundTripCase{3, 65535, true}),
    [](const testing::TestParamInfo<RoundTripCase>& p) {
        return std::to_string(p.param.channels) + "_channels_maxval_" + std::to_string(p.param.maxval) +
               (p.param.pnm ? "_pnm" : "_pam");
    });

// Inputs whose samples the program must bring into the host's range, and the PNG they give.
struct ScaleCase {
    const char* name;
    std::function<std::vector<uint8_t>(const Raster&)> encode;
    int channels;
    uint32_t maxval;
    int pngDepth;
    std::function<uint32_t(uint32_t)> pngValue;  // input sample to PNG sample
    bool exactBack;                              // opening the PNG gives the input's samples again
    // gtest calls this to print a parameter. Without it a failure would show the struct's raw
    // bytes, since the type has no stream operator.
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class Scaling : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scaling, SamplesFollowTheDocumentedRule)
{
    const ScaleCase& c = GetParam();
    ScratchDir dir;
    const Raster raster = MakeRaster(29, 7, c.channels, c.maxval);
    // The input has no extension, so the program must recognise the format from the content alone.
    WriteFileBytes(dir / "in", c.encode(raster));
    const RunResult saved = RunProgram({"save", dir / "in", "-o", dir / "out.png"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const test::DecodedPng png = DecodeFile(dir / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.bitDepth, c.pngDepth);
    std::vector<uint32_t> expected;
    // Each expected PNG sample comes from the input sample at the same place through the case's
    // own rule, so both the values and their order are checked.
    for (uint32_t v : raster.samples) expected.push_back(c.pngValue(v));
    EXPECT_EQ(PngSamples(png), expected);

    // The output's name gives its form; only a PAM holds alpha.
    const std::string backName = c.channels == 2 ? "back.pam" : "back.pgm";
    const RunResult opened = RunProgram({"open", dir / "out.png", "-o", dir / backName});
    ASSERT_EQ(opened.status, 0) << opened.err;
    const ParsedNetpbm back = ParseNetpbm(ReadFileBytes(dir / backName));
    ASSERT_TRUE(back.ok);
    // Where the scale changed on the way in, the original numbers cannot return: with maxval 100,
    // a sample of 50 is stored as 128 on a scale of 255. Such cases only require that the opened
    // file parses.
    if (c.exactBack) {
        EXPECT_EQ(back.raster.maxval, c.maxval);
        EXPECT_EQ(back.raster.samples, raster.samples);
    }
}

// Divides to the nearest integer by adding half of maxval first; plain division would round down.
// With scale 255 and maxval 100, a sample of 1 gives (255 + 50) / 100 = 3, where 2.55 would
// otherwise become 2. The top sample maps exactly onto scale, and maxval must not be zero.
uint32_t Round(uint64_t v, uint64_t scale, uint64_t maxval)
{
    return static_cast<uint32_t>((v * scale + maxval / 2) / maxval);
}

// PBM writes 1 for black while a gray PNG has 0 for black, hence 1 - v. Maxvals 1, 3 and 15 fill
// 1, 2 and 4 bits exactly and keep their values. 100 is stretched to 255. Maxvals above 255 are
// first scaled to the host's 0..32768 and then to 16 bits, so 1000 out of 1000 becomes 32768 and
// then 65535. A maxval of 32768 is already the host's range and needs only the second step.
INSTANTIATE_TEST_SUITE_P(
    Maxvals, Scaling,
    testing::Values(
        ScaleCase{"raw_pbm", [](const Raster& r) { return EncodePbm(r, false); }, 1, 1, 1,
                  [](uint32_t v) { return 1 - v; }, false},
        ScaleCase{"plain_pbm", [](const Raster& r) { return EncodePbm(r, true); }, 1, 1, 1,
                  [](uint32_t v) { return 1 - v; }, false},
        ScaleCase{"pgm_maxval_1", [](const Raster& r) { return EncodePnm(r, false); }, 1, 1, 1,
                  [](uint32_t v) { return v; }, true},
        ScaleCase{"pgm_maxval_3", [](const Raster& r) { return EncodePnm(r, false); }, 1, 3, 2,
                  [](uint32_t v) { return v; }, true},
        ScaleCase{"plain_pgm_maxval_15", [](const Raster& r) { return EncodePnm(r, true); }, 1, 15, 4,
                  [](uint32_t v) { return v; }, true},
        ScaleCase{"pgm_maxval_100", [](const Raster& r) { return EncodePnm(r, false); }, 1, 100, 8,
                  [](uint32_t v) { return Round(v, 255, 100); }, false},
        ScaleCase{"pgm_maxval_1000", [](const Raster& r) { return EncodePnm(r, false); }, 1, 1000, 16,
                  [](uint32_t v) { return HostToPng(Round(v, 32768, 1000)); }, false},
        ScaleCase{"pam_gray_alpha_maxval_4095", [](const Raster& r) { return EncodePam(r); }, 2, 4095, 16,
                  [](uint32_t v) { return HostToPng(Round(v, 32768, 4095)); }, false},
        ScaleCase{"pgm_maxval_32768", [](const Raster& r) { return EncodePnm(r, false); }, 1, 32768, 16,
                  [](uint32_t v) { return HostToPng(v); }, false}),
    [](const testing::TestParamInfo<ScaleCase>& p) { return std::string(p.param.name); });

TEST(PngInput, IsOpenedThroughTheModuleAndSavedAgain)
{
    ScratchDir dir;
    struct Case {
        test::PngShape shape;
        bool expandPalette;
    };
    // The cases cover RGB, alpha, a packed depth of 2 bits, 16-bit samples and a palette. Only the
    // palette file changes its colour type when saved, so it alone asks for expansion.
    const Case cases[] = {
        {{33, 9, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, 3}, false},
        {{33, 9, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0, 0, 4}, false},
        {{33, 9, PNG_COLOR_TYPE_GRAY, 2, false, 0, 0, 5}, false},
        {{33, 9, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 0, 0, 6}, false},
        {{33, 9, PNG_COLOR_TYPE_PALETTE, 8, false, 0, 0, 7}, true},
    };
    // The file names are reused from case to case; the trace says which shape a failure belongs
    // to.
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Describe(c.shape));
        const std::vector<uint8_t> file = test::MakePng(c.shape);
        WriteFileBytes(dir / "in.png", file);
        const RunResult saved = RunProgram({"save", dir / "in.png", "-o", dir / "out.png"});
        ASSERT_EQ(saved.status, 0) << saved.err;
        // The expected samples come from decoding the input directly, with no part played by the
        // program. For the palette file the indices are turned into colours, because the program
        // saves RGB and its samples could not be compared with indices.
        test::DecodedPng in = test::DecodePng(file, c.expandPalette);
        // The decode keeps the file's colour type; its expanded rows are RGB.
        if (c.expandPalette) in.colorType = PNG_COLOR_TYPE_RGB;
        const test::DecodedPng out = DecodeFile(dir / "out.png");
        ASSERT_TRUE(in.ok);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.bitDepth, in.bitDepth);
        EXPECT_EQ(out.colorType, c.expandPalette ? PNG_COLOR_TYPE_RGB : c.shape.colorType);
        std::vector<uint32_t> expected = PngSamples(in);
        // Only 16-bit samples pass through the host's narrower range, so the smaller depths must
        // match exactly.
        if (in.bitDepth == 16)
            for (uint32_t& v : expected) v = HostToPng(PngToHost(v));
        EXPECT_EQ(PngSamples(out), expected);
    }

    // Saved again in place when asked: the input is read whole before its name is replaced.
    const std::vector<uint8_t> before = test::MakePng({20, 30, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, 9});
    WriteFileBytes(dir / "same.png", before);
    const RunResult again = RunProgram({"save", "--in-place", dir / "same.png"});
    ASSERT_EQ(again.status, 0) << again.err;
    // The original bytes are still in memory, so the comparison does not depend on the file that
    // has just been replaced.
    EXPECT_EQ(PngSamples(DecodeFile(dir / "same.png")), PngSamples(test::DecodePng(before)));
    EXPECT_TRUE(NoTemporaries(dir));
}

TEST(Parallel, OneBadFileAmongManyFailsAloneAndTheRestAreRight)
{
    ScratchDir dir;
    ::mkdir((dir / "out").c_str(), 0777);
    std::vector<std::string> inputs;
    std::vector<Raster> rasters;
    for (int i = 0; i < 8; ++i) {
        // The index sets the shape: channels run 1, 2, 3, 4 and repeat, even numbers have maxval
        // 255 and odd ones 65535. Image 5 thus has two channels of 16 bits and image 6 three of 8.
        // Width and the last argument also change with the index, so results mixed up between
        // parallel jobs would be noticed.
        const Raster r = MakeRaster(150 + i, 90, 1 + i % 4, i % 2 == 0 ? 255 : 65535, static_cast<uint32_t>(i));
        rasters.push_back(r);
        inputs.push_back(dir / ("img" + std::to_string(i) + ".pam"));
        WriteFileBytes(inputs.back(), EncodePam(r));
    }
    // Number 5 is cut short in its raster.
    std::vector<uint8_t> bad = ReadFileBytes(inputs[5]);
    // The PAM header is a few short lines, so cutting the file in half leaves it whole and ends
    // the data within the raster.
    bad.resize(bad.size() / 2);
    WriteFileBytes(inputs[5], bad);
    std::vector<std::string> args = {"save", "-j", "4", "-d", dir / "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult result = RunProgram(args);
    // One failure among eight makes the exit status 1, even though the other seven files are
    // written.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "img5.pam: is cut short")) << result.err;
    EXPECT_TRUE(Contains(result.err, "1 of 8 files failed")) << result.err;
    for (int i = 0; i < 8; ++i) {
        const std::string out = dir / ("out/img" + std::to_string(i) + ".png");
        if (i == 5) {
            EXPECT_FALSE(FileExists(out));
            continue;
        }
        const test::DecodedPng png = DecodeFile(out);
        ASSERT_TRUE(png.ok) << out;
        std::vector<uint32_t> expected = rasters[static_cast<size_t>(i)].samples;
        // Odd indices are the 16-bit images, so only these take the host's rounding.
        if (i % 2 == 1)
            for (uint32_t& v : expected) v = HostToPng(PngToHost(v));
        EXPECT_EQ(PngSamples(png), expected) << out;
    }

    // The PNGs opened in parallel, one of them damaged.
    std::vector<uint8_t> damaged = ReadFileBytes(dir / "out/img2.png");
    // Flipping all eight bits of a byte is sure to change it. The chunk's CRC is left as it was,
    // so the CRC check is what must catch this damage, unlike in DamagedPng, where the CRC is
    // mended.
    damaged[damaged.size() / 2] ^= 0xFF;
    WriteFileBytes(dir / "out/img2.png", damaged);
    std::vector<std::string> pngs;
    // Number 5 is left out because its save failed and there is no PNG to open. Image 2 stays in
    // the list as the damaged one.
    for (int i : {0, 1, 2, 3, 4, 6, 7}) pngs.push_back(dir / ("out/img" + std::to_string(i) + ".png"));
    // With --pam each output takes the .pam extension, the gray and RGB images too, so the checks
    // below can use one name pattern. No directory is given, so the files land beside the PNGs.
    std::vector<std::string> openArgs = {"open", "-j", "3", "--pam"};
    openArgs.insert(openArgs.end(), pngs.begin(), pngs.end());
    const RunResult opened = RunProgram(openArgs);
    EXPECT_EQ(opened.status, 1);
    EXPECT_TRUE(Contains(opened.err, "img2.png: it is damaged: its IDAT chunk fails its CRC check (the module's code: kReadFailed -5001)"))
        << opened.err;
    EXPECT_FALSE(FileExists(dir / "out/img2.pam"));
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(ParseNetpbm(ReadFileBytes(dir / ("out/img" + std::to_string(i) + ".pam"))).ok) << i;
}

// A damaged PNG: one byte of the image data changed, its chunk's CRC mended so that only the
// compressed stream is wrong.
std::vector<uint8_t> DamagedPng()
{
    std::vector<uint8_t> file = test::MakePng({64, 64, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, 2});
    for (const test::ChunkAt& chunk : test::ListChunks(file)) {
        if (chunk.type != "IDAT") continue;
        // The 8 steps over the chunk's length and type fields, four bytes each, and half the
        // length reaches the middle of the compressed data. Two neighbouring bytes are changed
        // there, and FixCrc must come after both changes or the chunk would fail its CRC check
        // first.
        file[chunk.offset + 8 + chunk.length / 2] ^= 0x55;
        file[chunk.offset + 8 + chunk.length / 2 + 1] ^= 0x55;
        test::FixCrc(file, chunk);
        break;
    }
    return file;
}

// Asks the dynamic linker which file holds a libpng function, giving the tests a real shared
// library that loads but has no module entry point. dladdr returns zero on failure, and the result
// is then an empty string.
std::string LibraryWithoutEntryPoint()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&png_access_version_number), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// Each kind of bad input: the arguments (made in the scratch directory), the exit status, part of
// the message, and an output that must not appear; `precious`, when set, is an existing file at the
// output's name that must come through unchanged.
struct BadInput {
    using Arrange = std::function<std::vector<std::string>(const ScratchDir&)>;
    // The trailing defaults let a row of the table stop at the message: a null `absent` or
    // `precious` means there is nothing of that kind to check.
    BadInput(const char* name_, Arrange arrange_, int status_, const char* message_, const char* absent_ = nullptr,
             const char* precious_ = nullptr, std::string stdinData_ = "")
        : name(name_), arrange(std::move(arrange_)), status(status_), message(message_), absent(absent_),
          precious(precious_), stdinData(std::move(stdinData_))
    {
    }
    // The character pointers are not copied, so they must outlive the whole test run; the table
    // passes string literals.
    const char* name;
    Arrange arrange;
    int status;
    const char* message;
    const char* absent;
    const char* precious;
    std::string stdinData;
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GiveAClearErrorAndLeaveNothingBehind)
{
    const BadInput& c = GetParam();
    ScratchDir dir;
    // Each case gets a fresh directory holding one sound image and one text file. The case's own
    // files are added by `arrange`, which runs just before the program starts.
    WriteFileBytes(dir / "good.pam", EncodePam(MakeRaster(20, 20, 3, 255)));
    WriteFileText(dir / "text.txt", "this is not an image\n");
    // Written before the run, so that a save which opened or truncated its target too early would
    // destroy the contents compared below.
    if (c.precious != nullptr) WriteFileText(dir / c.precious, "precious contents");
    RunOptions options;
    options.stdinData = c.stdinData;
    const RunResult result = RunProgram(c.arrange(dir), options);
    // A crash would be a signal instead of an exit status, so this tells a reported error from a
    // fall.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << "stderr: " << result.err;
    if (c.absent != nullptr) {
        EXPECT_FALSE(FileExists(dir / c.absent));
    }
    if (c.precious != nullptr) {
        // The comparison is of the whole content: a file that was emptied, extended or replaced by
        // a partial image fails it.
        const std::vector<uint8_t> kept = ReadFileBytes(dir / c.precious);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious contents");
    }
    EXPECT_TRUE(NoTemporaries(dir));
}

// The raster is 50 x 40 x 3 = 6000 bytes at 150 bytes a row. Dropping 500 leaves 5500, which is 36
// full rows and 100 bytes over, so the cut falls in row 36 counted from zero. The truncated_stdin
// case expects that number.
std::vector<uint8_t> CutPam()
{
    std::vector<uint8_t> bytes = EncodePam(MakeRaster(50, 40, 3, 255));
    bytes.resize(bytes.size() - 500);
    return bytes;
}

// Exit status 1 goes with an input, an output or a module that could not be used, and status 2
// with a command line that is refused. A new case must pick the status by that division.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    testing::Values(
        BadInput{"missing_input", [](const ScratchDir& d) { return std::vector<std::string>{"save", d / "none.pam"}; },
                 1, "none.pam: cannot open: No such file or directory", "none.png"},
        BadInput{"directory_input", [](const ScratchDir& d) { return std::vector<std::string>{"save", d.path(), "-o", d / "x.png"}; },
                 1, "cannot open: is a directory", "x.png"},
        BadInput{"not_an_image", [](const ScratchDir& d) { return std::vector<std::string>{"save", d / "text.txt"}; },
                 1, "text.txt: is not an image that lumarine can save", "text.png"},
        BadInput{"empty_file",
                 [](const ScratchDir& d) {
                     WriteFileText(d / "empty.pgm", "");
                     return std::vector<std::string>{"save", d / "empty.pgm"};
                 },
                 1, "empty.pgm: is empty", "empty.png"},
        BadInput{"truncated_netpbm",
                 [](const ScratchDir& d) {
                     WriteFileBytes(d / "cut.pam", CutPam());
                     // -f allows the existing cut.png to be replaced, so its survival comes from
                     // the failed save and not from a refusal to overwrite.
                     return std::vector<std::string>{"save", "-f", d / "cut.pam"};
                 },
                 1, "cut.pam: is cut short", nullptr, "cut.png"},
        BadInput{"truncated_stdin",
                 [](const ScratchDir& d) { return std::vector<std::string>{"save", "-", "-o", d / "cut.png"}; }, 1,
                 "standard input: is cut short in row 36", nullptr, "cut.png",
                 [] {
                     // This lambda is called on the spot while the table is built. The string is
                     // made from a pair of iterators, so zero bytes in the raster are kept.
                     const std::vector<uint8_t> b = CutPam();
                     return std::string(b.begin(), b.end());
                 }()},
        BadInput{"sample_above_maxval",
                 [](const ScratchDir& d) {
                     // The s suffix makes a string that knows its length; a plain literal would
                     // end at its first zero byte. Above maxval 255 a sample takes two bytes, high
                     // byte first, so the values are 1, 2, 3 and 0x0400 = 1024. The last is above
                     // 1000 and lies in the second row, which the message counts as row 1.
                     WriteFileText(d / "high.pgm", "P5\n2 2\n1000\n\x00\x01\x00\x02\x00\x03\x04\x00"s);
                     return std::vector<std::string>{"save", d / "high.pgm"};
                 },
                 1, "high.pgm: has a sample above its maxval 1000 in row 1", "high.png"},
        BadInput{"too_large",
                 [](const ScratchDir& d) {
                     // Only a header is written, with no raster after it. The message about the
                     // size shows that the limit is checked before the missing data is noticed.
                     WriteFileText(d / "wide.pgm", "P5\n40000 1\n255\n");
                     return std::vector<std::string>{"save", d / "wide.pgm"};
                 },
                 1, "1 to 32767 pixels", "wide.png"},
        BadInput{"damaged_png_open",
                 [](const ScratchDir& d) {
                     // The CRC of this file is right, so the fault comes out only when the data is
                     // decompressed, and the message speaks of image data instead of a CRC check.
                     WriteFileBytes(d / "bad.png", DamagedPng());
                     return std::vector<std::string>{"open", d / "bad.png"};
                 },
                 1, "bad.png: it is damaged in its image data (the module's code: kReadFailed -5001)", "bad.ppm"},
        BadInput{"damaged_png_save",
                 [](const ScratchDir& d) {
                     WriteFileBytes(d / "bad.png", DamagedPng());
                     return std::vector<std::string>{"save", d / "bad.png", "-o", d / "resaved.png"};
                 },
                 1, "kReadFailed -5001", nullptr, "resaved.png"},
        BadInput{"interlaced_png",
                 [](const ScratchDir& d) {
                     WriteFileBytes(d / "il.png", test::MakePng({16, 16, PNG_COLOR_TYPE_RGB, 8, true, 0, 0, 1}));
                     return std::vector<std::string>{"open", d / "il.png"};
                 },
                 1, "il.png: it is interlaced", "il.ppm"},
        BadInput{"truncated_png",
                 [](const ScratchDir& d) {
                     // Half of the file still begins with a valid signature, so it is accepted as
                     // a PNG and the error is about its missing end.
                     const std::vector<uint8_t> png = test::MakePng({64, 64, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 1});
                     WriteFileBytes(d / "short.png", test::Truncate(png, png.size() / 2));
                     return std::vector<std::string>{"open", d / "short.png", "-o", d / "short.pgm"};
                 },
                 1, "short.png: it is cut short: it ends before its last chunk (IEND); a whole copy of the file may open (the module's code: kReadFailed -5001)", nullptr, "short.pgm"},
        BadInput{"not_png_for_open", [](const ScratchDir& d) { return std::vector<std::string>{"open", d / "text.txt"}; },
                 1, "text.txt: is not a PNG file (it does not begin with the PNG signature)", "text.pgm"},
        BadInput{"missing_output_directory",
                 [](const ScratchDir& d) { return std::vector<std::string>{"save", d / "good.pam", "-o", d / "no/x.png"}; },
                 1, "cannot write", nullptr},
        BadInput{"output_below_a_file",
                 [](const ScratchDir& d) {
                     return std::vector<std::string>{"save", d / "good.pam", "-o", d / "text.txt/x.png"};
                 },
                 1, "not a directory", nullptr},
        BadInput{"output_is_a_directory",
                 [](const ScratchDir& d) { return std::vector<std::string>{"save", d / "good.pam", "-o", d.path()}; }, 1,
                 "is a directory", nullptr},
        BadInput{"module_not_a_library",
                 [](const ScratchDir& d) {
                     // A text file cannot be loaded as a shared library at all, while
                     // library_that_is_not_a_module below loads and then lacks the entry point.
                     // Both must end as ordinary errors with nothing written.
                     return std::vector<std::string>{"save", d / "good.pam", "--module", d / "text.txt"};
                 },
                 1, "module", "good.png"},
        BadInput{"module_missing",
                 [](const ScratchDir& d) {
                     return std::vector<std::string>{"save", d / "good.pam", "--module", d / "none.so"};
                 },
                 1, "No such file or directory", "good.png"},
        BadInput{"library_that_is_not_a_module",
                 [](const ScratchDir& d) {
                     return std::vector<std::string>{"save", d / "good.pam", "--module", LibraryWithoutEntryPoint()};
                 },
                 1, "module", "good.png"},
        BadInput{"unknown_command", [](const ScratchDir&) { return std::vector<std::string>{"convert"}; }, 2,
                 "unknown command 'convert'"},
        BadInput{"unknown_option", [](const ScratchDir& d) { return std::vector<std::string>{"save", "--fast", d / "good.pam"}; },
                 2, "unknown option --fast", "good.png"},
        BadInput{"option_of_another_command",
                 [](const ScratchDir& d) { return std::vector<std::string>{"info", "-o", d / "x", d / "good.pam"}; }, 2,
                 "does not apply to 'info'"},
        BadInput{"one_output_for_two_inputs",
                 [](const ScratchDir& d) {
                     // text.txt would fail with status 1 if it were read as an image. Status 2
                     // shows that the command line is refused before the inputs are opened.
                     return std::vector<std::string>{"save", d / "good.pam", d / "text.txt", "-o", d / "x.png"};
                 },
                 2, "-o names one output", "x.png"},
        BadInput{"two_inputs_one_name",
                 [](const ScratchDir& d) {
                     // good.pam and good.ppm both lead to good.png. The clash must be found before
                     // any job starts, which is why good.png may not exist afterwards even for the
                     // first input.
                     WriteFileBytes(d / "good.ppm", EncodePnm(MakeRaster(4, 4, 3, 255), false));
                     return std::vector<std::string>{"save", d / "good.pam", d / "good.ppm"};
                 },
                 2, "would both be saved as", "good.png"},
        BadInput{"zero_jobs", [](const ScratchDir& d) { return std::vector<std::string>{"save", "-j", "0", d / "good.pam"}; },
                 2, "-j needs a number", "good.png"},
        BadInput{"no_inputs", [](const ScratchDir&) { return std::vector<std::string>{"save"}; }, 2, "no input files"},
        BadInput{"stdin_twice", [](const ScratchDir& d) { return std::vector<std::string>{"save", "-", "-", "-d", d.path()}; },
                 2, "only once"}),
    [](const testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

TEST(Permissions, UnreadableInputsAndUnwritableDirectoriesAreReportedByName)
{
    // Permissions do not stop root, who runs CI; the cases run for every other user.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root";
    ScratchDir dir;
    WriteFileBytes(dir / "secret.pam", EncodePam(MakeRaster(4, 4, 1, 255)));
    ::chmod((dir / "secret.pam").c_str(), 0);
    RunResult result = RunProgram({"save", dir / "secret.pam"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "secret.pam: cannot open: Permission denied")) << result.err;

    ::mkdir((dir / "locked").c_str(), 0555);
    WriteFileBytes(dir / "fine.pam", EncodePam(MakeRaster(4, 4, 1, 255)));
    result = RunProgram({"save", dir / "fine.pam", "-o", dir / "locked/fine.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "is not writable")) << result.err;
    EXPECT_FALSE(FileExists(dir / "locked/fine.png"));
    ::chmod((dir / "locked").c_str(), 0755);
}

TEST(FailedSave, AWriteThatFailsLeavesTheExistingFileAsItWas)
{
    ScratchDir dir;
    // Noise compresses badly, so the PNG outgrows a file-size limit of 2 KiB.
    WriteFileBytes(dir / "noise.pam", EncodePam(MakeRaster(200, 200, 3, 255, 11)));
    WriteFileText(dir / "out.png", "precious contents");
    // The empty trap makes the shell ignore SIGXFSZ, and an ignored signal stays ignored across
    // exec, so a write past the limit returns an error instead of killing the program. ulimit
    // counts blocks of 512 bytes here, so 4 blocks are 2048 bytes. exec puts the program in the
    // shell's place, so the status is the program's own.
    const RunResult result = RunShell("trap '' XFSZ; ulimit -f 4; exec '" + ProgramPath() + "' save '" + (dir / "noise.pam") +
                                      "' -o '" + (dir / "out.png") + "'");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "noise.pam: the PNG file could not be written")) << result.err;
    EXPECT_TRUE(Contains(result.err, "(the module's code: writErr -20)")) << result.err;
    // The target existed before the failed write, so the new data must have gone elsewhere until
    // it was complete.
    const std::vector<uint8_t> kept = ReadFileBytes(dir / "out.png");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious contents");
    EXPECT_TRUE(NoTemporaries(dir));
}

TEST(FailedSave, AnInterruptCancelsAtTheNextRowAndLeavesNothing)
{
    ScratchDir dir;
    // 1000 x 400 single-byte samples make 400000 bytes. The first half, about 200000, is more than
    // the usual 65536 bytes of a Linux pipe, so the program must already be reading rows when the
    // signal is sent.
    const Raster raster = MakeRaster(1000, 400, 1, 255);
    const std::vector<uint8_t> bytes = EncodePam(raster);
    RunOptions options;
    // The lambda holds `bytes` by reference, which is sound because RunProgram joins the feeding
    // thread before it returns.
    options.whileRunning = [&](pid_t child, int in) { FeedWithSignalHalfway(in, bytes, child, SIGINT, 100); };
    const RunResult result = RunProgram({"save", "-", "-o", dir / "out.png"}, options);
    // Cancelled at a row, then ended by the interrupt itself, so that a caller sees it; told in the
    // run's one line, with nothing from libpng.
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_EQ(result.err, "lumarine: interrupted: 0 written, 1 not written\n");
    EXPECT_FALSE(FileExists(dir / "out.png"));
    EXPECT_TRUE(NoTemporaries(dir));
}

TEST(Streams, StandardInputAndOutputCarryTheSameBytesAsFiles)
{
    ScratchDir dir;
    WriteFileBytes(dir / "in.pam", EncodePam(MakeRaster(31, 17, 4, 65535)));
    ASSERT_EQ(RunProgram({"save", dir / "in.pam", "-o", dir / "file.png"}).status, 0);
    // Here standard input is the file itself, which can be rewound; the second half of the test
    // uses a pipe, which cannot.
    RunOptions fromFile;
    fromFile.stdinFile = dir / "in.pam";
    // With - as the input and no -o, the PNG goes to standard output, and -q keeps the messages
    // away.
    const RunResult piped = RunProgram({"save", "-", "-q"}, fromFile);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::vector<uint8_t> file = ReadFileBytes(dir / "file.png");
    // The comparison is byte for byte, not by samples, so the way the output is delivered may not
    // affect the encoding at all.
    EXPECT_EQ(piped.out, std::string(file.begin(), file.end()));

    // A PNG through a pipe (which the module cannot rewind) opened to standard output.
    RunOptions throughPipe;
    throughPipe.stdinData = std::string(file.begin(), file.end());
    const RunResult opened = RunProgram({"open", "-", "--pam"}, throughPipe);
    ASSERT_EQ(opened.status, 0) << opened.err;
    ASSERT_EQ(RunProgram({"open", dir / "file.png", "-o", dir / "file.pam"}).status, 0);
    const std::vector<uint8_t> pam = ReadFileBytes(dir / "file.pam");
    EXPECT_EQ(opened.out, std::string(pam.begin(), pam.end()));
}

TEST(Streams, ImageDataIsNotWrittenToATerminal)
{
    ScratchDir dir;
    WriteFileBytes(dir / "in.pam", EncodePam(MakeRaster(3, 3, 1, 255)));
    RunOptions terminal;
    terminal.stdoutTerminal = true;
    // The open command gets /dev/null as its input here. An empty input would be a failure of its
    // own with status 1, so status 2 shows that the terminal is refused before anything is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", dir / "in.pam", "-o", "-"}, std::vector<std::string>{"open", "-"}}) {
        const RunResult result = RunProgram(args, terminal);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(Contains(result.err, "refusing to write image data to a terminal")) << result.err;
    }
    // A name that leads to the terminal is written in place, so it is refused when it is opened.
    const RunResult named = RunProgram({"save", dir / "in.pam", "-o", "/dev/stdout"}, terminal);
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(Contains(named.err, "cannot write /dev/stdout: is a terminal")) << named.err;
    EXPECT_EQ(named.out, "");
}

TEST(Commands, InfoAndFilterAnswerForEachFileInOrder)
{
    ScratchDir dir;
    WriteFileBytes(dir / "a.png", test::MakePng({640, 480, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, 1}));
    WriteFileBytes(dir / "b.png", test::MakePng({7, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 0, 0, 1}));
    WriteFileBytes(dir / "c.png", test::MakePng({9, 9, PNG_COLOR_TYPE_GRAY, 1, false, 0, 0, 1}));
    WriteFileText(dir / "claimed", "onebrain and at least twenty-four bytes");
    WriteFileText(dir / "short", "onebrain");
    // The file named text is never made. Its error goes to standard error and sets the exit
    // status, while the answers for the three PNGs still stand on standard output.
    const RunResult info = RunProgram({"info", dir / "a.png", dir / "b.png", dir / "c.png", dir / "text"});
    EXPECT_EQ(info.status, 1);
    // The file in a user's terms first, then what the module's header pass told the host.
    EXPECT_EQ(info.out, dir / "a.png" +
                            ": 640 x 480, RGB, 8 bits, no alpha, not interlaced; the module reads it as mode 3 (RGB), "
                            "depth 8, 3 planes\n" +
                            dir / "b.png" +
                            ": 7 x 5, grayscale with alpha, 16 bits, alpha, not interlaced; the module reads it as "
                            "mode 10 (grayscale 16), depth 16, 2 planes\n" +
                            dir / "c.png" +
                            ": 9 x 9, grayscale, 1 bit, no alpha, not interlaced; the module reads it as mode 1 "
                            "(grayscale), depth 1, 1 plane\n");
    EXPECT_TRUE(Contains(info.err, "text: cannot open")) << info.err;
    const RunResult json = RunProgram({"info", "--json", dir / "b.png", dir / "text"});
    EXPECT_EQ(json.status, 1);
    // The slash binds tighter than the plus, so each path is joined before it goes into the text.
    // A file that fails still gets its own element with an error member, which keeps the array
    // complete and in the order of the arguments.
    EXPECT_EQ(json.out, "[{\"file\": \"" + dir / "b.png" +
                            "\", \"width\": 7, \"height\": 5, \"colour_type\": \"grayscale with alpha\", "
                            "\"bit_depth\": 16, \"palette_colours\": 0, \"alpha\": true, \"interlaced\": false, "
                            "\"chunks\": [], \"module_reads\": true, \"host\": {\"mode\": 10, \"mode_name\": "
                            "\"grayscale 16\", \"depth\": 16, \"planes\": 2}},\n {\"file\": \"" +
                            dir / "text" + "\", \"error\": \"cannot open: No such file or directory\"}]\n");

    // Declining a file is an answer and not a failure, so the status is 0. The sound PNG is
    // declined while the text that begins with onebrain is accepted, so the filter does not judge
    // by PNG content.
    const RunResult filter = RunProgram({"filter", dir / "a.png", dir / "claimed"});
    EXPECT_EQ(filter.status, 0) << filter.err;
    EXPECT_EQ(filter.out, dir / "a.png" + ": the module declines it (formatCannotRead -30501)\n" + dir / "claimed" +
                              ": the module can read it (noErr)\n");
    // This file has 8 bytes, fewer than the 24 the filter needs, so there is no answer to give and
    // the run fails.
    const RunResult tooShort = RunProgram({"filter", dir / "short"});
    EXPECT_EQ(tooShort.status, 1);
    EXPECT_TRUE(Contains(tooShort.err, "shorter than the 24 bytes that the filter reads (the module's code: eofErr -39)")) << tooShort.err;
}

TEST(Commands, AboutShowsTheModulesBox)
{
    const RunResult about = RunProgram({"about", "--module", ModulePath()});
    EXPECT_EQ(about.status, 0) << about.err;
    EXPECT_TRUE(Contains(about.out, "Lumarine")) << about.out;
    EXPECT_TRUE(Contains(about.out, "Photoshop\u00AE")) << about.out;  // code page 1252 shown as UTF-8
}

TEST(Commands, DemoSavesOpensAndChecksEveryPixel)
{
    ScratchDir dir;
    // The demo writes to its working directory when no output is named, so it is run inside the
    // scratch directory to keep its file there.
    RunOptions inDir;
    inDir.workingDirectory = dir.path();
    const RunResult demo = RunProgram({"demo"}, inDir);
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_TRUE(Contains(demo.out, "all 192000 samples came back unchanged")) << demo.out;
    EXPECT_TRUE(Contains(demo.out, "11 of 11 shapes")) << demo.out;
    // The report must give the full path, although the demo itself was given no path at all.
    EXPECT_TRUE(Contains(demo.out, "Look at the file: " + dir / "lumarine-demo.png")) << demo.out;
    const test::DecodedPng png = DecodeFile(dir / "lumarine-demo.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.bitDepth, 16);
}

// -q: nothing said when everything came back, the file made all the same.
TEST(Commands, AQuietDemoSaysNothingWhenAllIsWell)
{
    ScratchDir dir;
    const RunResult demo = RunProgram({"demo", "-q", "-o", dir / "quiet.png"});
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.out, "");
    EXPECT_EQ(demo.err, "");
    EXPECT_TRUE(DecodeFile(dir / "quiet.png").ok);
}

// An existing lumarine-demo.png is the user's: kept unless -f, kept and told with -n (not a
// failure); a file that -o names is replaced, as save and open replace one.
TEST(Commands, TheDemoKeepsAnExistingFileUnlessAsked)
{
    ScratchDir dir;
    RunOptions inDir;
    inDir.workingDirectory = dir.path();
    const std::string demoFile = dir / "lumarine-demo.png";
    struct Run {
        std::vector<std::string> args;
        int status;
        std::string err;  // standard error's beginning
        bool replaced;
    };
    const Run runs[] = {
        {{"demo"}, 1, "lumarine demo: lumarine-demo.png exists and is not replaced: give -f (--force) to replace it, or name another file with -o\n", false},
        {{"demo", "-n"}, 0, "lumarine demo: lumarine-demo.png exists and is kept (--no-clobber)\n", false},
        {{"demo", "-q", "-n", "-o", "lumarine-demo.png"}, 0, "", false},
        {{"demo", "-q", "-f"}, 0, "", true},
        {{"demo", "-q", "-o", "lumarine-demo.png"}, 0, "", true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.args.size());
        // Restored before each run, because a run that replaces the file would leave a PNG for the
        // next one to find.
        WriteFileText(demoFile, "old");
        const RunResult demo = RunProgram(run.args, inDir);
        EXPECT_EQ(demo.status, run.status) << demo.err;
        // Compared whole, so an empty string in the table means that nothing may be said on
        // standard error.
        EXPECT_EQ(demo.err, run.err);
        if (run.replaced)
            EXPECT_TRUE(DecodeFile(demoFile).ok);
        else
            EXPECT_EQ(ReadFileBytes(demoFile), std::vector<uint8_t>({'o', 'l', 'd'}));
    }
    // What the help offers is what the demo does: no standard output.
    const RunResult help = RunProgram({"demo", "--help"});
    // The help must not offer - as an output name, since the demo refuses it.
    EXPECT_FALSE(Contains(help.out, "'-'")) << help.out;
    EXPECT_TRUE(Contains(help.out, "-f, --force")) << help.out;
}

// The demo reads its file back: an output it cannot read back (standard output, where its report
// would also be mixed into the image data, or a FIFO) is a usage error, before any work.
TEST(Commands, TheDemoRefusesAnOutputItCannotReadBack)
{
    ScratchDir dir;
    const std::string fifo = dir / "pipe.png";
    // Nobody opens the reading end, so a demo that tried to write to the FIFO would wait for a
    // reader and the test would hang. A prompt status 2 shows that the kind of file is checked
    // first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& output : {std::string("-"), fifo}) {
        SCOPED_TRACE(output);
        const RunResult demo = RunProgram({"demo", "-o", output});
        EXPECT_EQ(demo.status, 2) << demo.err;
        EXPECT_EQ(demo.out, "");
        EXPECT_TRUE(Contains(demo.err, "is not a file that the demo can open again; give -o FILE")) << demo.err;
    }
}

// A copy of the module file with bytes of one property changed: `key` is the property's key as
// stored (characters reversed), `at` the offset in its data.
std::string PatchedModule(const ScratchDir& dir, const std::string& key, size_t at, const std::string& bytes)
{
    std::vector<uint8_t> file = ReadFileBytes(ModulePath());
    // The signature and the key are each stored with their four characters reversed, so 8BIM
    // followed by kind is searched for as MIB8dnik.
    const std::string header = std::string("MIB8") + key;
    const auto found = std::search(file.begin(), file.end(), header.begin(), header.end());
    // The empty path means that the property was not found; callers assert on it before they run
    // the program.
    if (found == file.end()) return "";
    // The 16 steps over the property's signature, key, ID and length, four bytes each, to its
    // data. Bytes are overwritten and never inserted, so the file's size and offsets stay valid;
    // `bytes` must fit within the data the property already has.
    std::copy(bytes.begin(), bytes.end(), found + 16 + static_cast<long>(at));
    // The key is part of the name, so several patched copies can stand in one directory.
    const std::string path = dir / ("patched-" + key + ".so");
    WriteFileBytes(path, file);
    return path;
}

TEST(ModuleCheck, TheHostGoesByThePropertyListBeforeTheModuleRuns)
{
    ScratchDir dir;
    WriteFileBytes(dir / "rgb.pam", EncodePam(MakeRaster(8, 8, 3, 255)));
    WriteFileBytes(dir / "gray.pgm", EncodePnm(MakeRaster(8, 8, 1, 255), false));

    // Only the property changes and the module's code stays whole, so the refusal must come from
    // reading the list.
    const std::string notFormat = PatchedModule(dir, "dnik", 0, "MROF");  // kind "FORM"
    ASSERT_FALSE(notFormat.empty());
    RunResult result = RunProgram({"save", dir / "rgb.pam", "--module", notFormat});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "its property list gives the kind \"FORM\", not \"8BIF\"")) << result.err;
    EXPECT_FALSE(FileExists(dir / "rgb.png"));

    // The new name has the same ten letters as PluginMain but for the last, so what follows it in
    // the property is not touched. Text is stored in reading order, unlike the keys.
    const std::string otherEntry = PatchedModule(dir, "68xw", 0, "PluginMaix");
    ASSERT_FALSE(otherEntry.empty());
    result = RunProgram({"save", dir / "rgb.pam", "--module", otherEntry});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "no entry point PluginMaix")) << result.err;

    // A list that declares grayscale only: the host does not offer an RGB document.
    const std::string grayOnly = PatchedModule(dir, "edom", 0, "\x40");
    ASSERT_FALSE(grayOnly.empty());
    // Both files go through one run with the same module: the RGB one is refused and the gray one
    // is still saved, so the check is made for each document.
    result = RunProgram({"save", dir / "rgb.pam", dir / "gray.pgm", "--module", grayOnly});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "rgb.pam: the module \"Lumarine\" does not declare image mode 3")) << result.err;
    EXPECT_FALSE(FileExists(dir / "rgb.png"));
    EXPECT_TRUE(DecodeFile(dir / "gray.png").ok);

    // For inspect the verdict on an unusable module is part of its report on standard output, and
    // the status tells scripts the same.
    const RunResult inspect = RunProgram({"inspect", notFormat});
    EXPECT_EQ(inspect.status, 1);
    EXPECT_TRUE(Contains(inspect.out, "not usable as a format module")) << inspect.out;
}

TEST(Commands, InspectDecodesThePropertyListAndTerminology)
{
    const RunResult inspect = RunProgram({"inspect", ModulePath()});
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    for (const char* part : {"kind  module kind            \"8BIF\" (file format module)",
                             "wx86  entry point            \"PluginMain\"", "mode  image modes            1 grayscale, 3 RGB",
                             "mxsz  largest image          32767 rows x 32767 columns",
                             "its entry point PluginMain is exported", "class \"AdobeSDK Kelvo\"",
                             "property \"bar\"           ID \"barF\", type \"bool\""})
        EXPECT_TRUE(Contains(inspect.out, part)) << part << "\n" << inspect.out;
    // The module next to the program by default.
    EXPECT_EQ(RunProgram({"inspect"}).out, inspect.out);
}

TEST(Commands, EveryCommandHasHelp)
{
    for (const char* command : {"save", "open", "info", "filter", "about", "inspect", "demo"}) {
        const RunResult help = RunProgram({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_TRUE(Contains(help.out, std::string("Usage: lumarine ") + command)) << help.out;
    }
    // Help that is asked for goes to standard output with status 0. A bare call is a usage error,
    // so the same text goes to standard error with status 2.
    const RunResult none = RunProgram({});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(Contains(none.err, "Usage: lumarine")) << none.err;
}

}  // namespace
