// How the command-line host names its outputs and chooses their form: the name of a save's PNG
// and of an open's Netpbm file made from the input's name, and the Netpbm form chosen for each
// document shape. Names are swept over every combination of directory and base-name parts that
// can mislead a rule working on dots and slashes, and held to the rule written out here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/Paths.h"
#include "cli/Jobs.h"
#include "cli/Netpbm.h"
#include "protocol/HostInterface.h"

using namespace lumarine;

namespace {

// The rule: the directory part (through the last slash) is kept as it is; in the base name, an
// extension is the part from the last dot on, unless that dot begins the name (a hidden file).
std::string ExpectedReplacement(const std::string& path, const std::string& extension)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return directory + base + extension;
}

std::vector<std::string> Paths()
{
    const char* directories[] = {"", "/", "./", "../", "dir/", "a.b/", "/abs.d/x/", ".hidden/", "dir.png/", "d//"};
    const char* bases[] = {"x",   "x.pam", "x.PNG", "x.png", ".x",   ".x.png", "x.",     "..",   ".",
                           "a.b.c", "x.tar.gz", "noext", "x y.ppm", "-",  "x.pgm.", "...", "é.pgm", ""};
    std::vector<std::string> paths;
    for (const char* directory : directories)
        for (const char* base : bases) paths.push_back(std::string(directory) + base);
    return paths;
}

TEST(OutputNames, ExtensionIsReplacedInTheBaseNameOnly)
{
    for (const std::string& path : Paths()) {
        for (const char* extension : {".png", ".pam", ""}) {
            const std::string replaced = hosting::ReplaceExtension(path, extension);
            EXPECT_EQ(replaced, ExpectedReplacement(path, extension)) << "'" << path << "' + '" << extension << "'";
            EXPECT_EQ(hosting::DirectoryOf(replaced), hosting::DirectoryOf(path)) << path;
        }
    }
}

TEST(OutputNames, SaveTargetFollowsTheInputsName)
{
    for (const std::string& input : Paths()) {
        if (input.empty()) continue;
        const std::string beside = cli::SaveTargetFor(input, cli::Target{});
        if (input == "-") {
            EXPECT_EQ(beside, "-");
        } else {
            EXPECT_EQ(beside, ExpectedReplacement(input, ".png")) << input;
            EXPECT_EQ(hosting::DirectoryOf(beside), hosting::DirectoryOf(input)) << input;
        }
        const std::string inDirectory = cli::SaveTargetFor(input, cli::Target{"", "out.d"});
        const std::string base = input == "-" ? "stdin" : hosting::BaseName(input);
        EXPECT_EQ(inDirectory, "out.d/" + ExpectedReplacement(base, ".png")) << input;
        EXPECT_EQ(hosting::DirectoryOf(inDirectory), "out.d") << input;
        EXPECT_EQ(cli::SaveTargetFor(input, cli::Target{"given.name", ""}), "given.name") << input;
    }
}

// Every shape the host opens: PGM or PPM without alpha, PAM with alpha or when asked, the maxval of
// the depth, and the extension and tuple type of the form.
TEST(OutputNames, OpenFormFollowsTheShape)
{
    struct Shape {
        int16_t mode;
        int16_t depth;
        int16_t planes;
        int channels;
        uint32_t maxval;
        const char* tupleType;
    };
    const Shape shapes[] = {
        {plugInModeBitmap, 1, 1, 1, 1, "BLACKANDWHITE"},      {plugInModeGrayScale, 1, 1, 1, 1, "BLACKANDWHITE"},
        {plugInModeGrayScale, 2, 1, 1, 3, "GRAYSCALE"},       {plugInModeGrayScale, 4, 1, 1, 15, "GRAYSCALE"},
        {plugInModeGrayScale, 8, 1, 1, 255, "GRAYSCALE"},     {plugInModeGrayScale, 8, 2, 2, 255, "GRAYSCALE_ALPHA"},
        {plugInModeGray16, 16, 1, 1, 65535, "GRAYSCALE"},     {plugInModeGray16, 16, 2, 2, 65535, "GRAYSCALE_ALPHA"},
        {plugInModeRGBColor, 8, 3, 3, 255, "RGB"},            {plugInModeRGBColor, 8, 4, 4, 255, "RGB_ALPHA"},
        {plugInModeRGBColor, 8, 5, 4, 255, "RGB_ALPHA"},      {plugInModeRGB48, 16, 3, 3, 65535, "RGB"},
        {plugInModeRGB48, 16, 4, 4, 65535, "RGB_ALPHA"},
    };
    for (const Shape& s : shapes) {
        const host::ImageInfo info = host::ShapeOf(s.mode, s.depth, s.planes, 7, 3);
        for (bool forcePam : {false, true}) {
            const cli::NetpbmForm form = cli::FormFor(info, forcePam);
            const bool alpha = s.channels == 2 || s.channels == 4;
            const std::string what = info.describe() + (forcePam ? " --pam" : "");
            EXPECT_EQ(form.channels, s.channels) << what;
            EXPECT_EQ(form.maxval, s.maxval) << what;
            EXPECT_EQ(form.tupleType, s.tupleType) << what;
            EXPECT_EQ(form.pam, forcePam || alpha) << what;
            EXPECT_STREQ(form.extension(), form.pam ? ".pam" : s.channels == 1 ? ".pgm" : ".ppm") << what;
            const std::string header = cli::HeaderText(form, 7, 3);
            EXPECT_EQ(header.substr(0, 2), form.pam ? "P7" : s.channels == 1 ? "P5" : "P6") << what;
        }
    }
}

}  // namespace
