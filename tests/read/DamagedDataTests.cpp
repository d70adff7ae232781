// Files whose pixel data or transparency does not verify never open as success; damage in the
// chunks that the module does not use is passed over. The fixtures are tests/read/DamagedPngs.h;
// each refusal and each opened image is checked against decoders that owe nothing to libpng
// (pypng and Pillow, tests/read/independent_decode.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/read/DamagedPngs.h"
#include "tests/read/ReadFixtures.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::damaged;

namespace {

// Runs both passes with stderr captured and dropped. Google Test allows one stderr capture at a
// time, so callers must not hold one of their own.
Opened Open(host::HostSession& session, const Bytes& file)
{
    ::testing::internal::CaptureStderr();
    Opened opened = OpenInSteps(session, file);
    ::testing::internal::GetCapturedStderr();
    return opened;
}

class DamagedData : public ::testing::TestWithParam<DamageCase> {};

// A case names the pass that should refuse the file, and the test has one branch for each: the
// header pass, neither pass, or the row pass after a known number of rows.
TEST_P(DamagedData, IsRefusedByThePassThatMeetsItOrOpensWithTheFilesPixels)
{
    const DamageCase& c = GetParam();
    const PngShape& shape = c.image.shape;
    const Bytes good = MakePng(shape);
    const Bytes bad = DamagedFile(c);
    auto session = MakeSession();
    const Opened opened = Open(*session, bad);
    EXPECT_TRUE(test::NothingLeftBehind(*session));

    if (c.refusedBy == Pass::kHeader) {
        EXPECT_EQ(opened.header, kReadFailed);
        test::ExpectHeaderFieldsPreset(session->format());
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
        return;
    }
    ASSERT_EQ(opened.header, noErr);
    // The expected rows come from the undamaged file, so the damage can't shape what it is judged
    // against.
    const Rows expected = read::ExpectedHostRows(shape, MakeFileRows(shape), good);
    if (c.refusedBy == Pass::kNone) {
        EXPECT_EQ(opened.rows, noErr);
        EXPECT_EQ(opened.delivered, expected);
        return;
    }
    EXPECT_EQ(opened.rows, kReadFailed);
    // A negative count stands for every row. The images are 7 rows high, so -1 becomes 7, while a
    // case that fails on its last row gives 6.
    const int64_t rows = c.rows < 0 ? static_cast<int64_t>(shape.height) : c.rows;
    EXPECT_EQ(opened.rowsTaken, rows);
    // The smaller count bounds the loop: had the host taken 4 rows where 6 were due, the mismatch
    // is already reported and only rows 0 to 3 are compared.
    for (int64_t r = 0; r < std::min(rows, opened.rowsTaken); ++r)
        EXPECT_EQ(opened.delivered[static_cast<size_t>(r)], expected[static_cast<size_t>(r)]) << "row " << r;
}

// Test names join the kind of damage and the image, as in CheckValueWrong_Gray8.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedData, ::testing::ValuesIn(DamageCases()),
                         [](const auto& param) { return param.param.name; });

// The same fixtures, undamaged, open as they are: the damage, not the surgery, is refused.
TEST(DamagedData, TheFixturesBeforeTheirDamageOpen)
{
    for (const Image& image : kAllImages) {
        SCOPED_TRACE(image.name);
        const Bytes good = MakePng(image.shape);
        // Besides the plain file, this opens one with recompressed image data and one with a tRNS
        // chunk added, the two edits that many damage cases start from. Expected rows are worked
        // out from the edited file, because added transparency can change them.
        for (const Bytes& file : {good, WithFreshImageData(good, image.shape), WithTransparency(good, image.shape)}) {
            auto session = MakeSession();
            const Opened opened = Open(*session, file);
            EXPECT_EQ(opened.header, noErr);
            EXPECT_EQ(opened.rows, noErr);
            EXPECT_EQ(opened.delivered, read::ExpectedHostRows(image.shape, MakeFileRows(image.shape), file));
        }
    }
}

// ---- The independent decoders ----

// What tests/read/independent_decode.py says of each file: "refused" by pypng or Pillow, and the
// host rows of pypng's decode of the chunks that carry pixels.
struct Independent {
    std::string refusedBy;  // empty when both decoders read the file
    // Tells a file for which the script gave no rows from one whose rows are merely empty.
    bool rowsKnown = false;
    Rows rows;
};

// Runs the script once over all the files and keys its answers by the first word of each output
// line. A failed start or a nonzero exit gives an empty map, which the caller's size check turns
// into a test failure.
std::map<std::string, Independent> DecodeIndependently(const std::vector<std::filesystem::path>& files)
{
    std::string command = std::string(LUMARINE_DEBIAN_PYTHON) + " " + LUMARINE_INDEPENDENT_DECODER;
    for (const auto& file : files) command += " '" + file.string() + "'";
    std::map<std::string, Independent> answers;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return answers;
    std::string output;
    char buffer[4096];
    // The pipe is drained before pclose waits for the script; a script still writing to a full
    // pipe could not finish.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, refused, rowsWord;
        // A line holds a name, a refusal or "-", then optionally "rows" and one hex word a row.
        // "a.png - rows 00ff 1020" gives no refusal and two rows, {0, 255} and {16, 32}.
        fields >> name >> refused >> rowsWord;
        Independent& answer = answers[name];
        if (refused != "-") answer.refusedBy = refused;
        if (rowsWord == "rows") {
            answer.rowsKnown = true;
            for (std::string hex; fields >> hex;) {
                Bytes row;
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    row.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
                answer.rows.push_back(row);
            }
        }
    }
    return answers;
}

// The vectors cases, files and opens run in step, so one index finds a case, its path and its
// result.
TEST(DamagedData, AgreesWithDecodersThatOweNothingToLibpng)
{
    // The process id keeps test processes that run side by side out of each other's directory.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("lumarine-damaged-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const std::vector<DamageCase> cases = DamageCases();
    std::vector<std::filesystem::path> files;
    std::vector<Opened> opens;
    for (const DamageCase& c : cases) {
        const Bytes file = DamagedFile(c);
        files.push_back(scratch / (c.name + ".png"));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the script reads it.
        std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                           static_cast<std::streamsize>(file.size()));
        auto session = MakeSession();
        opens.push_back(Open(*session, file));
    }
    const std::map<std::string, Independent> answers = DecodeIndependently(files);
    // Removed before the assertion below, which may leave the test early.
    std::filesystem::remove_all(scratch);
    ASSERT_EQ(answers.size(), cases.size()) << "the independent decoders did not answer for every file";

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Independent& independent = answers.at(files[i].filename().string());
        const bool opened = opens[i].header == noErr && opens[i].rows == noErr;
        if (!opened) {
            // Some damage is refused here but read by both decoders, such as text before the
            // header. Those cases expect no refusal, so a decoder that grows stricter shows up as
            // a failure.
            if (cases[i].independentDecodersSeeIt)
                EXPECT_FALSE(independent.refusedBy.empty()) << "refused here, read by pypng and by Pillow";
            else
                EXPECT_TRUE(independent.refusedBy.empty()) << "now refused by " << independent.refusedBy;
            continue;
        }
        // For a file that opened, only the pixels are compared; a refusal by either decoder is not
        // held against it.
        ASSERT_TRUE(independent.rowsKnown);
        EXPECT_EQ(opens[i].delivered, independent.rows);
    }
}

}  // namespace
