// Files for the command-line host's tests: Netpbm rasters written by the tests themselves, and the
// outside tools (netpbm, ImageMagick) that make reference files; the files themselves are the
// tests' common ones (tests/support/TestFiles.h).
#ifndef LUMARINE_TESTS_CLI_TOOLFILES_H
#define LUMARINE_TESTS_CLI_TOOLFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace lumarine::clitest {

using test::FileExists;
using test::ListDirectory;
using test::ReadFileBytes;
using test::ScratchDir;
using test::WriteFileBytes;
using test::WriteFileText;

// Whether a program is on the PATH; the real ImageMagick convert, or empty when there is none.
bool HaveTool(const std::string& name);
std::string ImageMagickConvert();
// Runs a shell command; answers its exit status.
int Shell(const std::string& command);

// Samples of a Netpbm image, row by row, channel by channel.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 1;
    uint32_t maxval = 255;
    std::vector<uint32_t> samples;
    uint32_t at(int32_t x, int32_t y, int c) const
    {
        return samples[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};
// Varied samples from 0 to maxval, both ends included.
Raster MakeRaster(int32_t width, int32_t height, int channels, uint32_t maxval, uint32_t seed = 7);

// Netpbm files of a raster: PAM (tuple type by channel count unless given), raw or plain PGM/PPM,
// raw or plain PBM (maxval 1, 1 is black).
std::vector<uint8_t> EncodePam(const Raster& raster, const std::string& tupleType = "");
std::vector<uint8_t> EncodePnm(const Raster& raster, bool plain);
std::vector<uint8_t> EncodePbm(const Raster& raster, bool plain);
std::string TupleTypeFor(int channels);

// A PAM or PNM file parsed by the tests (raw forms only), to check the program's output.
struct ParsedNetpbm {
    bool ok = false;
    std::string magic;  // "P5", "P6", "P7"
    std::string tupleType;
    Raster raster;
};
ParsedNetpbm ParseNetpbm(const std::vector<uint8_t>& bytes);

}  // namespace lumarine::clitest

#endif
