// The command-line host's own Netpbm reader: its sample rules, the files that netpbm and ImageMagick
// write, damaged headers and rasters, and rows asked for out of order.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "hosting/InputFile.h"
#include "cli/Netpbm.h"
#include "tests/cli/ToolFiles.h"

using namespace lumarine;
using namespace lumarine::clitest;
using namespace std::string_literals;

namespace {

// What one full read of a file yields, both as the file's own samples and as the host's packed
// rows. The fields fill in step by step, so after a failure the header and earlier rows may
// already be set; check ok before trusting any of them.
struct ReadResult {
    bool ok = false;
    // Set by the step that failed: the open, the header, or a row in either pass.
    std::string error;
    cli::NetpbmHeader header;
    host::ImageInfo shape;
    std::vector<uint32_t> samples;        // every row's file samples
    // One buffer per row, top row first, in the host's bit depth.
    std::vector<std::vector<uint8_t>> hostRows;
};

// Reads the file at path twice over: first every row as file samples, then every row again as host
// bytes. The second pass goes back to row 0, so the reader must be able to return to earlier rows,
// which a pipe does not offer.
ReadResult ReadAll(const std::string& path)
{
    ReadResult result;
    hosting::InputFile file;
    if (!file.open(path, &result.error)) return result;
    cli::NetpbmReader reader(file);
    // The header comes first, since the row count, the shape and the row size used below are all
    // taken from it.
    if (!reader.readHeader(&result.error)) return result;
    result.header = reader.header();
    result.shape = reader.shape();
    std::vector<uint32_t> row;
    for (int32_t y = 0; y < reader.header().height; ++y) {
        if (!reader.readSamples(y, &row, &result.error)) return result;
        // Rows are joined end to end, so sample c of pixel x in row y lies at (y * width + x) *
        // channels + c, the order in which the tests compare it with a Raster.
        result.samples.insert(result.samples.end(), row.begin(), row.end());
    }
    for (int32_t y = 0; y < reader.header().height; ++y) {
        // readHostRow gets a bare pointer without a length, so the buffer must hold
        // shape().rowBytes() bytes before the call.
        std::vector<uint8_t> host(reader.shape().rowBytes());
        if (!reader.readHostRow(y, host.data(), &result.error)) return result;
        result.hostRows.push_back(host);
    }
    // Reached only when both passes got through every row; each earlier return leaves ok false.
    result.ok = true;
    return result;
}

// The reference values of the host's 16-bit rule for maxval 65535, written out.
TEST(SampleRules, Maxval65535FollowsThePngOpenRule)
{
    // These pairs fit halving that rounds down up to 32766 and rounds up from 32767 on: 255 gives
    // 127 and 32769 gives 16385. Rounding 255 * 32768 / 65535, about 127.502, to nearest would
    // give 128 instead, so the low entries tell the two rules apart.
    const std::pair<uint32_t, uint16_t> table[] = {{0, 0},         {1, 0},         {2, 1},         {255, 127},
                                                   {256, 128},     {32766, 16383}, {32767, 16384}, {32768, 16384},
                                                   {32769, 16385}, {65533, 32767}, {65534, 32767}, {65535, 32768}};
    for (const auto& [file, host] : table) EXPECT_EQ(cli::HostSample16(file, 65535), host) << file;
}

// Here the host value is file * 32768 / maxval for 16 bits and file * 255 / maxval for 8 bits,
// rounded to nearest with halves going up.
TEST(SampleRules, OtherMaxvalsRoundToNearest)
{
    EXPECT_EQ(cli::HostSample16(0, 1000), 0);
    EXPECT_EQ(cli::HostSample16(1000, 1000), 32768);
    EXPECT_EQ(cli::HostSample16(500, 1000), 16384);
    EXPECT_EQ(cli::HostSample16(1, 1000), 33);       // 32.768
    EXPECT_EQ(cli::HostSample16(999, 1000), 32735);  // 32735.232
    // With maxval 32768 the file range equals the host range, so a value passes through unchanged.
    EXPECT_EQ(cli::HostSample16(12345, 32768), 12345);
    EXPECT_EQ(cli::HostSample16(256, 256), 32768);
    EXPECT_EQ(cli::HostSample8(0, 100), 0);
    EXPECT_EQ(cli::HostSample8(100, 100), 255);
    EXPECT_EQ(cli::HostSample8(50, 100), 128);  // 127.5 rounds up
    EXPECT_EQ(cli::HostSample8(1, 7), 36);      // 36.43
    // Maxval 255 is the same identity for 8 bits.
    EXPECT_EQ(cli::HostSample8(200, 255), 200);
}

// The host range 0 to 32768 has fewer values than the file range 0 to 65535, so host to file to
// host can be exact, while file to host to file cannot: both 0 and 1 become host 0.
TEST(SampleRules, WritingAndReadingBackIsExactOverTheHostRange)
{
    EXPECT_EQ(cli::FileSample16(0), 0);
    EXPECT_EQ(cli::FileSample16(1), 2);
    EXPECT_EQ(cli::FileSample16(16383), 32766);
    // The step where doubling changes: 16383 is written as 32766, twice its value, but 16384 as
    // 32767, one less than twice. The reading rule changes its rounding at the same 32767, which
    // keeps the round trip exact.
    EXPECT_EQ(cli::FileSample16(16384), 32767);
    EXPECT_EQ(cli::FileSample16(32768), 65535);
    // An assertion rather than an expectation, so a broken rule stops at the first bad value
    // instead of printing thousands.
    for (uint32_t h = 0; h <= 32768; ++h)
        ASSERT_EQ(cli::HostSample16(cli::FileSample16(static_cast<uint16_t>(h)), 65535), h) << h;
    // Every maxval reaches the whole host range at its top and 0 at its bottom.
    for (uint32_t m : {256u, 1000u, 4095u, 32767u, 65534u}) {
        EXPECT_EQ(cli::HostSample16(m, m), 32768) << m;
        EXPECT_EQ(cli::HostSample16(0, m), 0) << m;
    }
}

// A reference file made by an outside tool from data that the test wrote, and the samples the
// reader must find in it.
struct ToolCase {
    const char* name;
    // Decides which installation check can skip the case.
    const char* tool;  // "netpbm" or "imagemagick"
    int channels;
    uint32_t maxval;
    // Expected header flag. When it is set, the test does not compare the header's maxval.
    bool bitmap;
    // Writes the test's own files into dir and answers the shell command that makes out.*; %C is
    // the ImageMagick program.
    std::function<std::string(const ScratchDir&, const Raster&)> make;
    // Found by GoogleTest through the argument's type, so a failure shows the case's name instead
    // of a dump of the struct's bytes.
    friend void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }
};

// Replaces each occurrence of what, which must not be empty. The search goes on after the inserted
// text, so a replacement that contains what is not expanded again.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
    return text;
}

// Picks count neighbouring channels, starting at from, out of each pixel and keeps the size and
// maxval. For an RGBA pixel 1 2 3 4, Channel(r, 0, 3) keeps 1 2 3 and Channel(r, 3, 1) keeps 4.
// from + count must not exceed r.channels, or samples of the next pixel are taken.
Raster Channel(const Raster& r, int from, int count)
{
    Raster out = r;
    out.channels = count;
    out.samples.clear();
    for (size_t i = 0; i < r.samples.size(); i += static_cast<size_t>(r.channels))
        for (int c = 0; c < count; ++c) out.samples.push_back(r.samples[i + static_cast<size_t>(from + c)]);
    return out;
}

// The encoders' second argument asks for the plain text form. Cases that expect a raw file mostly
// hand the tool a plain one and the other way round, so the tool has to encode the samples itself
// instead of copying them through.
const ToolCase kToolCases[] = {
    {"netpbm_raw_pgm_8", "netpbm", 1, 255, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pgm", EncodePnm(r, true));
         // The / joins directory and name before + builds the command, so each path is a finished
         // string by then.
         return "pamtopnm " + d / "in.pgm" + " > " + d / "out";
     }},
    {"netpbm_raw_pgm_maxval_1000", "netpbm", 1, 1000, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pgm", EncodePnm(r, true));
         return "pamtopnm " + d / "in.pgm" + " > " + d / "out";
     }},
    {"netpbm_raw_ppm_16", "netpbm", 3, 65535, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.ppm", EncodePnm(r, true));
         return "pamtopnm " + d / "in.ppm" + " > " + d / "out";
     }},
    {"netpbm_plain_ppm_maxval_7", "netpbm", 3, 7, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.ppm", EncodePnm(r, false));
         return "pnmtoplainpnm " + d / "in.ppm" + " > " + d / "out";
     }},
    {"netpbm_pam_grayscale_maxval_3", "netpbm", 1, 3, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pgm", EncodePnm(r, true));
         // pamtopam reads standard input and writes PAM, which turns the PGM into a file with a
         // PAM header.
         return "pamtopam < " + d / "in.pgm" + " > " + d / "out";
     }},
    {"netpbm_pam_grayscale_alpha_8", "netpbm", 2, 255, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "g.pgm", EncodePnm(Channel(r, 0, 1), false));
         WriteFileBytes(d / "a.pgm", EncodePnm(Channel(r, 1, 1), false));
         // pamstack puts the planes in the order of its arguments, so gray must come before alpha
         // to match the raster. The redirection of the error output rides on the file name, since
         // / only appends text.
         return "pamstack -tupletype GRAYSCALE_ALPHA " + d / "g.pgm" + " " + d / "a.pgm" + " > " + d / "out 2>/dev/null";
     }},
    {"netpbm_pam_rgb_alpha_16", "netpbm", 4, 65535, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "c.ppm", EncodePnm(Channel(r, 0, 3), false));
         WriteFileBytes(d / "a.pgm", EncodePnm(Channel(r, 3, 1), false));
         return "pamstack -tupletype RGB_ALPHA " + d / "c.ppm" + " " + d / "a.pgm" + " > " + d / "out 2>/dev/null";
     }},
    {"netpbm_raw_pbm", "netpbm", 1, 1, true,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pbm", EncodePbm(r, true));
         return "pamtopnm " + d / "in.pbm" + " > " + d / "out";
     }},
    {"netpbm_plain_pbm", "netpbm", 1, 1, true,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pbm", EncodePbm(r, false));
         return "pnmtoplainpnm " + d / "in.pbm" + " > " + d / "out";
     }},
    {"imagemagick_pam_rgb_alpha_16", "imagemagick", 4, 65535, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pam", EncodePam(r));
         // The pam: prefix names the format, because out has no extension to tell it by.
         return "%C " + d / "in.pam" + " -depth 16 pam:" + d / "out";
     }},
    {"imagemagick_pam_gray_alpha_8", "imagemagick", 2, 255, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pam", EncodePam(r));
         return "%C " + d / "in.pam" + " -depth 8 pam:" + d / "out";
     }},
    {"imagemagick_plain_ppm_8", "imagemagick", 3, 255, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.ppm", EncodePnm(r, false));
         // -compress none is what makes ImageMagick write the plain text form.
         return "%C " + d / "in.ppm" + " -compress none ppm:" + d / "out";
     }},
    {"imagemagick_raw_pgm_16", "imagemagick", 1, 65535, false,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pgm", EncodePnm(r, true));
         return "%C " + d / "in.pgm" + " -depth 16 pgm:" + d / "out";
     }},
    {"imagemagick_plain_pbm", "imagemagick", 1, 1, true,
     [](const ScratchDir& d, const Raster& r) {
         WriteFileBytes(d / "in.pbm", EncodePbm(r, false));
         return "%C " + d / "in.pbm" + " -compress none pbm:" + d / "out";
     }},
};

// An empty fixture that carries the parameter for TEST_P.
class ToolFiles : public testing::TestWithParam<ToolCase> {};

// The raster is the reference: make writes it out, the tool converts it, and the reader must find
// the same samples in the result.
TEST_P(ToolFiles, ReaderFindsTheSamplesTheToolWrote)
{
    const ToolCase& c = GetParam();
    const std::string convert = ImageMagickConvert();
    // pamtopnm stands for the whole netpbm package here; the other netpbm programs are not looked
    // for.
    if (std::string(c.tool) == "netpbm" && !HaveTool("pamtopnm")) GTEST_SKIP() << "netpbm is not installed";
    if (std::string(c.tool) == "imagemagick" && convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    ScratchDir dir;
    // Odd sizes, so that rows do not end on a byte or a line boundary.
    const Raster raster = MakeRaster(37, 11, c.channels, c.maxval, 3);
    // make must run before the command does, as it also writes the input files. A row of 37
    // one-bit pixels fills four bytes and five bits of a fifth. Commands without %C pass through
    // unchanged.
    const std::string command = Replace(c.make(dir, raster), "%C", convert);
    ASSERT_EQ(Shell(command), 0) << command;

    const ReadResult result = ReadAll(dir / "out");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.header.width, 37);
    EXPECT_EQ(result.header.height, 11);
    EXPECT_EQ(result.header.channels, c.channels);
    EXPECT_EQ(result.header.bitmap, c.bitmap);
    if (!c.bitmap) {
        EXPECT_EQ(result.header.maxval, c.maxval);
    }
    // Samples are compared as the file holds them, before any scaling, so for a bitmap 1 still
    // means black.
    EXPECT_EQ(result.samples, raster.samples);

    // The host document: grayscale or RGB, and the depth of the rule.
    const bool gray = c.channels <= 2;
    EXPECT_EQ(result.shape.planes, c.channels);
    if (c.maxval > 255) {
        EXPECT_EQ(result.shape.depth, 16);
        EXPECT_EQ(result.shape.mode, gray ? 10 : 11);
    } else {
        EXPECT_EQ(result.shape.mode, gray ? 1 : 3);
        // Only single-channel images with maxval 1, 3 or 15 fill a smaller depth exactly and are
        // packed. Others up to 255 take 8 bits, as maxval 7 with three channels does.
        const int expectedDepth = c.channels == 1 && (c.bitmap || c.maxval == 1) ? 1
                                  : c.channels == 1 && c.maxval == 3             ? 2
                                  : c.channels == 1 && c.maxval == 15            ? 4
                                                                                 : 8;
        EXPECT_EQ(result.shape.depth, expectedDepth);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolFiles, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

// PBM stores black as 1, while the host's one-bit gray has black at 0, so every bit must come out
// inverted, from raw and plain files alike.
TEST(HostRows, BitmapsBecomeOneBitGrayWithBlackAtZero)
{
    ScratchDir dir;
    Raster r = MakeRaster(11, 3, 1, 1, 5);
    for (const bool plain : {false, true}) {
        WriteFileBytes(dir / "b.pbm", EncodePbm(r, plain));
        const ReadResult result = ReadAll(dir / "b.pbm");
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.shape.depth, 1);
        for (int32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(result.hostRows[static_cast<size_t>(y)].size(), 2u);
            for (int32_t x = 0; x < 11; ++x) {
                // The leftmost pixel is the highest bit: pixel 10 lies in byte 1, shifted down by
                // 7 - 2 = 5.
                const int bit = (result.hostRows[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
                EXPECT_EQ(bit, r.at(x, y, 0) == 0 ? 1 : 0) << "plain " << plain << " x " << x << " y " << y;
            }
            // The five bits past the last pixel are zero.
            EXPECT_EQ(result.hostRows[static_cast<size_t>(y)][1] & 0x1F, 0);
        }
    }
}

TEST(HostRows, SmallMaxvalsPackAndOthersScale)
{
    ScratchDir dir;
    // Maxval 3: two bits a pixel, values as they are.
    Raster r = MakeRaster(5, 1, 1, 3);
    r.samples = {0, 1, 2, 3, 2};
    WriteFileBytes(dir / "a.pgm", EncodePnm(r, false));
    ReadResult result = ReadAll(dir / "a.pgm");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.shape.depth, 2);
    // Four pixels fill the first byte, and the fifth starts a new one from the top.
    EXPECT_EQ(result.hostRows[0], (std::vector<uint8_t>{0x1B, 0x80}));  // 00 01 10 11 | 10 000000

    // Maxval 100 with two channels: 8 bits, rounded to nearest.
    Raster s = MakeRaster(2, 1, 2, 100);
    // Two pixels of two channels, interleaved. Sample 50 scales to 127.5 and becomes 128, and
    // sample 1 scales to 2.55 and becomes 3; the second channel follows the same rule as the
    // first.
    s.samples = {0, 100, 50, 1};
    WriteFileBytes(dir / "b.pam", EncodePam(s));
    result = ReadAll(dir / "b.pam");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.shape.depth, 8);
    EXPECT_EQ(result.hostRows[0], (std::vector<uint8_t>{0, 255, 128, 3}));

    // Maxval 65535: native 16-bit host values by the open rule.
    Raster t = MakeRaster(3, 1, 1, 65535);
    t.samples = {1, 32767, 65535};
    WriteFileBytes(dir / "c.pgm", EncodePnm(t, false));
    result = ReadAll(dir / "c.pgm");
    ASSERT_TRUE(result.ok) << result.error;
    uint16_t host[3];
    // The row is a byte buffer holding three native 16-bit values, so six bytes are copied into
    // real uint16_t objects rather than read through a cast pointer.
    std::memcpy(host, result.hostRows[0].data(), 6);
    EXPECT_EQ(host[0], 0);
    EXPECT_EQ(host[1], 16384);
    EXPECT_EQ(host[2], 32768);
}

struct BadCase {
    const char* name;
    std::string bytes;
    // Matched as a substring, so the wording around it, such as the file's name, is free to
    // differ.
    const char* error;  // part of the reader's sentence
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class BadFiles : public testing::TestWithParam<BadCase> {};

// The refusal may come from the header or only from a row: ReadAll reads both, so either ends in
// ok being false with a reason.
TEST_P(BadFiles, AreRefusedWithAReason)
{
    ScratchDir dir;
    WriteFileText(dir / "bad", GetParam().bytes);
    const ReadResult result = ReadAll(dir / "bad");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
}

// Several inputs sit just past a limit. The raw samples 03 e8 and 03 e9 are 1000 and 1001 against
// maxval 1000. The raw file cut short needs eight bytes and has six, so row 0 is whole and row 1
// fails; the plain one has six samples for row 0 and two of the six for row 1. The names become
// part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Reader, BadFiles,
    testing::Values(
        BadCase{"not_netpbm", "GIF89a", "is not a Netpbm image"},
        BadCase{"header_cut_short", "P5\n3 ", "cut short in its header"},
        BadCase{"width_zero", "P5\n0 3\n255\n", "1 to 32767 pixels"},
        BadCase{"width_too_large", "P6\n40000 1\n255\n", "1 to 32767 pixels"},
        BadCase{"absurd_width", "P6\n99999999999999 1\n255\n", "32767"},
        BadCase{"maxval_zero", "P5\n1 1\n0\n", "maxval 0"},
        BadCase{"maxval_too_large", "P5\n1 1\n70000\n", "1 to 65535"},
        BadCase{"letter_in_header", "P5\n1 x\n255\n", "damaged header"},
        BadCase{"no_space_after_maxval", "P5\n1 1\n255x", "damaged header"},
        BadCase{"pam_without_endhdr", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "ENDHDR"},
        BadCase{"pam_header_past_64_kib", "P7\n# " + std::string(70000, 'x') + "\nWIDTH 1\nHEIGHT 1\nENDHDR\n",
                "PAM header longer than 64 KiB"},
        BadCase{"pam_without_maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", "lacks"},
        BadCase{"pam_depth_5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "DEPTH 5"},
        BadCase{"pam_cmyk", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "tuple type CMYK"},
        BadCase{"pam_tuple_depth_mismatch", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
                "needs 1"},
        BadCase{"pam_unknown_line", "P7\nWIDTH 1\nHEIGHT 1\nCOLOR 3\nENDHDR\n", "unknown line"},
        BadCase{"raw_sample_above_maxval", "P5\n2 1\n1000\n\x03\xe8\x03\xe9"s, "above its maxval 1000"},
        BadCase{"plain_sample_above_maxval", "P2\n2 1\n10\n5 11\n", "above its maxval 10"},
        BadCase{"plain_letter", "P2\n2 1\n10\n5 q\n", "not a number"},
        BadCase{"plain_bitmap_digit_2", "P1\n2 1\n0 2\n", "not 0 or 1"},
        BadCase{"plain_cut_short", "P3\n2 2\n255\n1 2 3 4 5 6\n7 8\n", "cut short in row 1"},
        BadCase{"raw_cut_short", "P5\n4 2\n255\nabcdef", "cut short in row 1"}),
    [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// Maxval 300 makes each raw sample two bytes wide, so finding a row must count bytes and not
// samples, while plain rows have no fixed length at all.
TEST(RowOrder, RawAndPlainRowsCanBeAskedForInAnyOrderOnAFile)
{
    ScratchDir dir;
    const Raster r = MakeRaster(9, 20, 3, 300);
    for (const bool plain : {false, true}) {
        WriteFileBytes(dir / "x.ppm", EncodePnm(r, plain));
        hosting::InputFile file;
        std::string error;
        ASSERT_TRUE(file.open(dir / "x.ppm", &error)) << error;
        cli::NetpbmReader reader(file);
        ASSERT_TRUE(reader.readHeader(&error)) << error;
        std::vector<uint32_t> row;
        // The order covers a jump ahead, a step back, the same row twice, the last row and the
        // first.
        for (int32_t y : {17, 3, 3, 19, 0, 10}) {
            ASSERT_TRUE(reader.readSamples(y, &row, &error)) << error;
            // Nine pixels of three channels make 27 samples a row.
            const std::vector<uint32_t> expected(r.samples.begin() + static_cast<long>(y) * 27,
                                                 r.samples.begin() + static_cast<long>(y + 1) * 27);
            EXPECT_EQ(row, expected) << "plain " << plain << " row " << y;
        }
    }
}

// Standard input is replaced by a pipe, which cannot seek, to show that skipping ahead works and
// that a row already passed is refused with an error rather than answered with wrong samples.
TEST(RowOrder, AStreamServesRowsInOrderAndRefusesToGoBack)
{
    ScratchDir dir;
    // Larger than the reader's buffer, so that an early row is gone once a late one is read.
    const Raster r = MakeRaster(300, 400, 1, 255);
    const std::vector<uint8_t> bytes = EncodePnm(r, false);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Writing needs its own thread: the image is over 120000 bytes, more than a pipe usually
    // holds, so a write from this thread would block before anything reads.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            // A write to a pipe may take only part of the data, so the loop goes on from what was
            // accepted.
            const ssize_t put = ::write(pipeFds[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        ::close(pipeFds[1]);
    });
    // Kept so that the tests that run later in this process get their own standard input back.
    const int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(pipeFds[0], STDIN_FILENO);
    ::close(pipeFds[0]);
    {
        // The inner scope ends the reader and the file before standard input is put back.
        hosting::InputFile file;
        std::string error;
        ASSERT_TRUE(file.openStandardInput(&error)) << error;
        EXPECT_FALSE(file.seekable());
        cli::NetpbmReader reader(file);
        ASSERT_TRUE(reader.readHeader(&error)) << error;
        std::vector<uint32_t> row;
        ASSERT_TRUE(reader.readSamples(0, &row, &error)) << error;
        ASSERT_TRUE(reader.readSamples(395, &row, &error)) << error;  // forward, by reading on
        EXPECT_EQ(row, std::vector<uint32_t>(r.samples.begin() + 395 * 300, r.samples.begin() + 396 * 300));
        // Row 2 was passed over on the way to row 395 and cannot be fetched again from a pipe.
        EXPECT_FALSE(reader.readSamples(2, &row, &error));
        EXPECT_NE(error.find("out of order"), std::string::npos) << error;
        // Drain the pipe so that the writer ends.
        while (file.get() >= 0) {
        }
    }
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    // Joined only after the drain: until the pipe has been emptied the writer may still be blocked
    // in write, and the join would wait for ever.
    writer.join();
}

}  // namespace
