// A gray or RGB PNG whose transparency is a colour key (tRNS): `open --alpha` writes the key as a
// PAM alpha channel, at 8 and 16 bits, gray and RGB; without --alpha one warning line says that
// the transparency is not kept; --alpha into a PGM or PPM is a usage error.
#include <gtest/gtest.h>
#include <png.h>

#include "tests/cli/ProgramRunner.h"
#include "tests/cli/ToolFiles.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;
using namespace lumarine::clitest;

namespace {

// The host's 16-bit rule, written out here independently of the program: two neighbouring file
// values share one host value, which is what the key is compared with.
uint32_t PngToHost(uint32_t v)
{
    return v < 32767 ? v / 2 : (v - 1) / 2 + 1;
}
uint32_t HostToPng(uint32_t h)
{
    return h < 16384 ? 2 * h : 2 * h - 1;
}

// Sample i of a row as the file stores it.
uint32_t StoredSample(const std::vector<uint8_t>& row, size_t i, int depth)
{
    if (depth == 16) return static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]);
    if (depth == 8) return row[i];
    const size_t bit = i * static_cast<size_t>(depth);
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

struct KeyCase {
    const char* name;
    int colorType;
    int bitDepth;
    const char* tupleType;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

// The file's rows, with its key made the colour of pixel (1, 0) and put there twice more, so that
// the key matches some pixels and not others.
struct KeyedPng {
    std::vector<std::vector<uint8_t>> rows;
    uint32_t key[3] = {0, 0, 0};
    std::vector<uint8_t> file;
};

KeyedPng MakeKeyedPng(const KeyCase& c)
{
    const test::PngShape shape{24, 9, c.colorType, c.bitDepth, false, 0, 0, 5};
    KeyedPng png;
    png.rows = test::MakeFileRows(shape);
    const int channels = test::Channels(c.colorType);
    const size_t sampleBytes = c.bitDepth == 16 ? 2 : 1;
    if (c.bitDepth >= 8) {
        const size_t pixel = channels * sampleBytes;
        for (const size_t x : {size_t{5}, size_t{17}})
            std::copy(png.rows[0].begin() + pixel, png.rows[0].begin() + 2 * pixel, png.rows[4].begin() + x * pixel);
    }
    for (int ch = 0; ch < channels; ++ch) png.key[ch] = StoredSample(png.rows[0], static_cast<size_t>(channels + ch), c.bitDepth);
    const uint32_t* key = png.key;
    png.file = test::EncodePng(shape, png.rows, [key, channels](png_structp p, png_infop info) {
        png_color_16 colour{};
        colour.gray = static_cast<png_uint_16>(key[0]);
        colour.red = static_cast<png_uint_16>(key[0]);
        colour.green = static_cast<png_uint_16>(channels == 3 ? key[1] : 0);
        colour.blue = static_cast<png_uint_16>(channels == 3 ? key[2] : 0);
        png_set_tRNS(p, info, nullptr, 0, &colour);
    });
    return png;
}

class ColourKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ColourKey, BecomesAlphaWithAlphaAndIsToldWithout)
{
    const KeyCase& c = GetParam();
    ScratchDir dir;
    const KeyedPng png = MakeKeyedPng(c);
    WriteFileBytes(dir / "key.png", png.file);
    const int channels = test::Channels(c.colorType);
    const uint32_t maxval = (1u << c.bitDepth) - 1;

    const RunResult keyed = RunProgram({"open", "--alpha", dir / "key.png", "-o", dir / "key.pam"});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    EXPECT_EQ(keyed.err.find("warning"), std::string::npos) << keyed.err;
    const ParsedNetpbm pam = ParseNetpbm(ReadFileBytes(dir / "key.pam"));
    ASSERT_TRUE(pam.ok);
    EXPECT_EQ(pam.tupleType, c.tupleType);
    ASSERT_EQ(pam.raster.channels, channels + 1);
    EXPECT_EQ(pam.raster.maxval, maxval);
    size_t transparent = 0;
    for (int32_t y = 0; y < pam.raster.height; ++y) {
        for (int32_t x = 0; x < pam.raster.width; ++x) {
            bool matches = true;
            for (int ch = 0; ch < channels; ++ch) {
                const uint32_t stored = StoredSample(png.rows[y], static_cast<size_t>(x * channels + ch), c.bitDepth);
                const bool wide = c.bitDepth == 16;
                matches = matches && (wide ? PngToHost(stored) == PngToHost(png.key[ch]) : stored == png.key[ch]);
                EXPECT_EQ(pam.raster.at(x, y, ch), wide ? HostToPng(PngToHost(stored)) : stored) << x << "," << y;
            }
            transparent += matches ? 1 : 0;
            EXPECT_EQ(pam.raster.at(x, y, channels), matches ? 0u : maxval) << x << "," << y;
        }
    }
    EXPECT_GE(transparent, 3u);
    EXPECT_LT(transparent, static_cast<size_t>(pam.raster.width) * pam.raster.height);

    // Without --alpha: the pixels as stored, and one line that says what is lost and how to keep it.
    const RunResult plain = RunProgram({"open", dir / "key.png", "-d", dir / "plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string form = channels == 1 ? "pgm" : "ppm";
    EXPECT_NE(plain.err.find(dir / "key.png" + ": warning: its transparency (a colour key, tRNS) is not kept: " +
                             dir / "plain/key." + form + " is opaque; give --alpha to keep it as an alpha channel (PAM)\n"),
              std::string::npos)
        << plain.err;
    const ParsedNetpbm opaque = ParseNetpbm(ReadFileBytes(dir / ("plain/key." + form)));
    ASSERT_TRUE(opaque.ok);
    EXPECT_EQ(opaque.raster.channels, channels);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ColourKey,
                         testing::Values(KeyCase{"gray8", PNG_COLOR_TYPE_GRAY, 8, "GRAYSCALE_ALPHA"},
                                         KeyCase{"gray16", PNG_COLOR_TYPE_GRAY, 16, "GRAYSCALE_ALPHA"},
                                         KeyCase{"gray4", PNG_COLOR_TYPE_GRAY, 4, "GRAYSCALE_ALPHA"},
                                         KeyCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, "RGB_ALPHA"},
                                         KeyCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, "RGB_ALPHA"}),
                         [](const testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// A file without a key opens as before under --alpha, and says nothing of transparency; --alpha
// into a form without alpha is refused before any work.
TEST(ColourKeyOption, LeavesOtherFilesAloneAndWantsPam)
{
    ScratchDir dir;
    WriteFileBytes(dir / "plain.png", test::MakePng({8, 4, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, 2}));
    const RunResult plain = RunProgram({"open", "--alpha", dir / "plain.png"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
    EXPECT_EQ(ParseNetpbm(ReadFileBytes(dir / "plain.pgm")).magic, "P5");
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-o", dir / "x.ppm"}, std::vector<std::string>{"--format", "pgm", "-d", dir / "out"}}) {
        std::vector<std::string> args = {"open", "--alpha", dir / "plain.png"};
        args.insert(args.end(), form.begin(), form.end());
        const RunResult refused = RunProgram(args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("lumarine: --alpha writes the colour key as an alpha channel, which a "), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("(see 'lumarine open --help')\n"), std::string::npos) << refused.err;
        EXPECT_FALSE(FileExists(dir / "x.ppm"));
    }
}

}  // namespace
