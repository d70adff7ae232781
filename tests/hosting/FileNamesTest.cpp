// Names as the shared host layer takes them: every name is a file's, "-" too, and a host that
// means standard input or output asks for it by its own call; an output that a file's name stops
// is told as a state with a reason in plain words, for the host to word its own way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"
#include "hosting/Targets.h"
#include "tests/support/TestFiles.h"

namespace lumarine::hosting {
namespace {

using test::ScratchDir;

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string ReadText(const std::string& path)
{
    return Text(test::ReadFileBytes(path));
}

// The rest of an input, read through the InputFile.
std::string ReadAll(InputFile& in)
{
    std::string text;
    for (int c = in.get(); c >= 0; c = in.get()) text += static_cast<char>(c);
    return text;
}

// The test's working directory for a while: names without a folder ("-") are taken there.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir)
    {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) != nullptr) old_ = here;
        changed_ = ::chdir(dir.c_str()) == 0;
    }
    ~InDirectory()
    {
        if (changed_ && !old_.empty() && ::chdir(old_.c_str()) != 0) std::perror("chdir back");
    }
    bool changed() const { return changed_; }

private:
    std::string old_;
    bool changed_ = false;
};

// A standard descriptor (0 or 1) on a file for a while, then the program's own again. Nothing is
// asserted while it stands: gtest writes its reports to standard output.
class Redirected {
public:
    Redirected(int standard, const std::string& path, int flags) : standard_(standard)
    {
        saved_ = ::dup(standard);
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, standard) == standard;
        if (fd >= 0) ::close(fd);
    }
    ~Redirected() { restore(); }
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, standard_);
        ::close(saved_);
        saved_ = -1;
    }
    bool ok() const { return ok_; }

private:
    int standard_;
    int saved_ = -1;
    bool ok_ = false;
};

TEST(FileNames, AFileNamedDashIsReadAsThatFileAndStandardInputOnlyWhenAskedFor)
{
    ScratchDir dir;
    test::WriteFileBytes(dir / "-", Bytes("the file named dash"));
    test::WriteFileBytes(dir / "stdin", Bytes("standard input's bytes"));
    InDirectory there(dir.path());
    ASSERT_TRUE(there.changed());

    Redirected input(STDIN_FILENO, dir / "stdin", O_RDONLY);
    ASSERT_TRUE(input.ok());
    InputFile file;
    InputFile standard;
    std::string fileError;
    std::string standardError;
    const bool fileOpened = file.open("-", &fileError);
    const bool standardOpened = standard.openStandardInput(&standardError);
    const std::string fromFile = fileOpened ? ReadAll(file) : "";
    const std::string fromStandard = standardOpened ? ReadAll(standard) : "";
    input.restore();

    ASSERT_TRUE(fileOpened) << fileError;
    EXPECT_EQ(fromFile, "the file named dash");
    EXPECT_EQ(file.name(), "-");
    EXPECT_TRUE(file.seekable());
    ASSERT_TRUE(standardOpened) << standardError;
    EXPECT_EQ(fromStandard, "standard input's bytes");
    EXPECT_EQ(standard.name(), "standard input");
}

TEST(FileNames, AnOutputNamedDashIsAFileAndStandardOutputOnlyWhenAskedFor)
{
    ScratchDir dir;
    InDirectory there(dir.path());
    ASSERT_TRUE(there.changed());
    // Neither a missing nor an existing file of that name is a stream.
    EXPECT_FALSE(IsStreamTarget("-"));

    Redirected output(STDOUT_FILENO, dir / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(output.ok());
    OutputFile file;
    OutputFile standard;
    std::string fileError;
    std::string standardError;
    bool written = file.create("-", &fileError) && ::write(file.fd(), "to the file", 11) == 11;
    written = written && file.commit(&fileError);
    bool streamed = standard.createOnStandardOutput(&standardError) && ::write(standard.fd(), "to the stream", 13) == 13;
    const bool streamAwaitedPlacing = standard.awaitsPlacing();
    streamed = streamed && standard.finish(&standardError);
    output.restore();

    ASSERT_TRUE(written) << fileError;
    EXPECT_EQ(ReadText(dir / "-"), "to the file");
    EXPECT_FALSE(IsStreamTarget("-"));
    ASSERT_TRUE(streamed) << standardError;
    EXPECT_FALSE(streamAwaitedPlacing);
    EXPECT_EQ(ReadText(dir / "stdout"), "to the stream");
    // The stream made no file of any name.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"-", "stdout"}));
}

// An output whose name a file holds, or takes while it is written, where that file is not to be
// replaced: the output fails, the file stays, and what stopped it is a state (nameTaken) beside a
// reason that names no host's option.
struct TakenCase {
    const char* name;
    ExistingFile existing;
    bool thereAtCreate;  // the file is there before the output is made, else it comes meanwhile
    const char* reason;  // a part of the error
};

void PrintTo(const TakenCase& c, std::ostream* os)
{
    *os << c.name;
}

class NameTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(NameTaken, TheOutputFailsTheFileStaysAndTheStateIsTold)
{
    const TakenCase& c = GetParam();
    ScratchDir dir;
    const std::string target = dir / "out.png";
    if (c.thereAtCreate) test::WriteFileBytes(target, Bytes("old"));
    OutputFile out;
    std::string error;
    const bool created = out.create(target, &error, c.existing);
    if (c.thereAtCreate) {
        EXPECT_FALSE(created);
    } else {
        ASSERT_TRUE(created) << error;
        ASSERT_EQ(::write(out.fd(), "new", 3), 3);
        test::WriteFileBytes(target, Bytes("old"));
        EXPECT_FALSE(out.commit(&error));
    }
    EXPECT_TRUE(out.nameTaken());
    EXPECT_EQ(out.existing(), c.existing);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("--"), std::string::npos) << error;
    EXPECT_EQ(ReadText(target), "old");
    out.discard();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    FileNames, NameTaken,
    ::testing::Values(TakenCase{"kept_there_already", ExistingFile::kept, true, "exists and is kept"},
                      TakenCase{"kept_when_it_came_meanwhile", ExistingFile::kept, false,
                                "came into being while the output was written, and is kept"},
                      TakenCase{"refused_when_it_came_meanwhile", ExistingFile::refused, false,
                                "came into being while the output was written, and is not replaced"}),
    [](const ::testing::TestParamInfo<TakenCase>& param) { return std::string(param.param.name); });

// A file that may be replaced is, and no name is taken; nor does a failure of another kind say so.
TEST(FileNames, ReplacingOrFailingOtherwiseTakesNoName)
{
    ScratchDir dir;
    const std::string target = dir / "out.png";
    test::WriteFileBytes(target, Bytes("old"));
    OutputFile replacing;
    std::string error;
    ASSERT_TRUE(replacing.create(target, &error)) << error;
    ASSERT_EQ(::write(replacing.fd(), "new", 3), 3);
    ASSERT_TRUE(replacing.commit(&error)) << error;
    EXPECT_FALSE(replacing.nameTaken());
    EXPECT_EQ(ReadText(target), "new");

    OutputFile intoNowhere;
    EXPECT_FALSE(intoNowhere.create(dir / "no-such-folder/out.png", &error, ExistingFile::kept));
    EXPECT_FALSE(intoNowhere.nameTaken());
}

}  // namespace
}  // namespace lumarine::hosting
