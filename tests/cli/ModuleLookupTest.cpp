// Where lumarine finds the module when no --module is given: the file named by LUMARINE_MODULE
// first, as peers take their environment before their built-in places; else beside itself, then in
// the library folder of the prefix it lies in, then under its configured install prefix; and, found
// nowhere, an error that names every place it looked.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/ProgramRunner.h"
#include "tests/cli/ToolFiles.h"

using namespace lumarine::clitest;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

const std::string kConfiguredModule = std::string(LUMARINE_INSTALL_PREFIX) + "/lib/lumarine/Lumarine.so";

// A prefix with the program in bin/ and module copies where a case puts them.
struct Layout {
    bool beside = false;
    bool inLibrary = false;
    bool named = false;
};

struct LookupCase {
    const char* name;
    Layout layout;
    bool environment;      // LUMARINE_MODULE names elsewhere/Lumarine.so
    const char* expected;  // the module that inspect reads, relative to the prefix
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

// The scratch directory as the program sees itself in it, with any symbolic link resolved.
std::string Real(const ScratchDir& dir)
{
    char resolved[PATH_MAX];
    return ::realpath(dir.path().c_str(), resolved) != nullptr ? std::string(resolved) : dir.path();
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Runs the copied program with LUMARINE_MODULE set to `named` (unset when empty).
RunResult RunCopy(const std::string& program, const std::string& named, const std::string& arguments)
{
    const std::string environment = named.empty() ? "env -u LUMARINE_MODULE " : "env LUMARINE_MODULE=" + Quoted(named) + " ";
    return RunShell(environment + Quoted(program) + " " + arguments);
}

void Install(const ScratchDir& scratch, const Layout& layout)
{
    const std::string prefix = Real(scratch);
    ASSERT_EQ(::mkdir((prefix + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((prefix + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((prefix + "/lib/lumarine").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((prefix + "/elsewhere").c_str(), 0755), 0);
    WriteFileBytes(prefix + "/bin/lumarine", ReadFileBytes(ProgramPath()));
    ASSERT_EQ(::chmod((prefix + "/bin/lumarine").c_str(), 0755), 0);
    const std::vector<uint8_t> module = ReadFileBytes(ModulePath());
    if (layout.beside) WriteFileBytes(prefix + "/bin/Lumarine.so", module);
    if (layout.inLibrary) WriteFileBytes(prefix + "/lib/lumarine/Lumarine.so", module);
    if (layout.named) WriteFileBytes(prefix + "/elsewhere/Lumarine.so", module);
}

TEST_P(Lookup, TheFirstPlaceThatHoldsTheModuleWins)
{
    if (FileExists(kConfiguredModule)) GTEST_SKIP() << "a module is installed in " << kConfiguredModule;
    const LookupCase& c = GetParam();
    ScratchDir scratch;
    Install(scratch, c.layout);
    const std::string prefix = Real(scratch);
    const RunResult inspect =
        RunCopy(prefix + "/bin/lumarine", c.environment ? prefix + "/elsewhere/Lumarine.so" : "", "inspect");
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_EQ(inspect.out.substr(0, inspect.out.find('\n')), prefix + "/" + c.expected) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(
    ModuleLookup, Lookup,
    ::testing::Values(LookupCase{"LUMARINE_MODULE_first", {true, true, true}, true, "elsewhere/Lumarine.so"},
                      LookupCase{"then_beside_the_program", {true, true, true}, false, "bin/Lumarine.so"},
                      LookupCase{"then_the_prefixs_library_folder", {false, true, true}, false, "lib/lumarine/Lumarine.so"}),
    [](const ::testing::TestParamInfo<LookupCase>& param) { return std::string(param.param.name); });

TEST(ModuleLookup, ProgramsInAnotherDirectoryFindTheInstalledModule)
{
    if (FileExists(kConfiguredModule)) GTEST_SKIP() << "a module is installed in " << kConfiguredModule;
    ScratchDir scratch, work;
    Install(scratch, Layout{false, true, false});
    const std::string prefix = Real(scratch);
    const RunResult demo = RunShell("cd " + Quoted(work.path()) + " && env -u LUMARINE_MODULE " +
                                    Quoted(prefix + "/bin/lumarine") + " demo -o out.png");
    EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_TRUE(Contains(demo.out, "module   " + prefix + "/lib/lumarine/Lumarine.so")) << demo.out;
    EXPECT_TRUE(FileExists(work / "out.png"));
}

TEST(ModuleLookup, FoundNowhereTheErrorNamesEveryPlaceLooked)
{
    if (FileExists(kConfiguredModule)) GTEST_SKIP() << "a module is installed in " << kConfiguredModule;
    ScratchDir scratch;
    Install(scratch, Layout{});
    const std::string prefix = Real(scratch);
    const RunResult about = RunCopy(prefix + "/bin/lumarine", "", "about");
    EXPECT_EQ(about.status, 1);
    for (const std::string& place : {prefix + "/bin/Lumarine.so", prefix + "/lib/lumarine/Lumarine.so", kConfiguredModule})
        EXPECT_TRUE(Contains(about.err, place)) << place << "\n" << about.err;
    EXPECT_TRUE(Contains(about.err, "LUMARINE_MODULE is not set")) << about.err;

    // A LUMARINE_MODULE that names no file is the file reported missing.
    const RunResult named = RunCopy(prefix + "/bin/lumarine", prefix + "/elsewhere/none.so", "about");
    EXPECT_EQ(named.status, 1);
    EXPECT_TRUE(Contains(named.err, "module " + prefix + "/elsewhere/none.so" + ": No such file or directory (named by LUMARINE_MODULE)")) << named.err;
    EXPECT_FALSE(Contains(named.err, "is not set")) << named.err;
}

// The whole line, as lumarine has always said it: the place it tried, the others, and the option
// that names a module file (the shared host layer words none of it but what the program gives).
TEST(ModuleLookup, FoundNowhereTheErrorEndsWithTheProgramsOwnAdvice)
{
    if (FileExists(kConfiguredModule)) GTEST_SKIP() << "a module is installed in " << kConfiguredModule;
    ScratchDir scratch;
    Install(scratch, Layout{});
    const std::string prefix = Real(scratch);
    const RunResult about = RunCopy(prefix + "/bin/lumarine", "", "about");
    EXPECT_EQ(about.status, 1);
    EXPECT_EQ(about.err, "lumarine: module " + prefix + "/bin/Lumarine.so: No such file or directory; not in " + prefix +
                             "/lib/lumarine/Lumarine.so or " + kConfiguredModule +
                             " either, and LUMARINE_MODULE is not set (name the module file with --module PATH)\n");
    // A file that --module names is the user's own: its error is the file's alone.
    const RunResult named = RunCopy(prefix + "/bin/lumarine", "", "--module '" + prefix + "/bin/Lumarine.so' about");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "lumarine: module " + prefix + "/bin/Lumarine.so: No such file or directory\n");
}

// A LUMARINE_MODULE that names a file which is not there is an error, also when a module lies in
// a built-in place: a name that went wrong is told, never passed over for another module.
TEST(ModuleLookup, AMissingNamedModuleIsNotPassedOver)
{
    ScratchDir scratch;
    Install(scratch, Layout{true, false, false});
    const std::string prefix = Real(scratch);
    const RunResult about = RunCopy(prefix + "/bin/lumarine", prefix + "/elsewhere/none.so", "about");
    EXPECT_EQ(about.status, 1) << about.out;
    EXPECT_TRUE(Contains(about.err, prefix + "/elsewhere/none.so: No such file or directory (named by LUMARINE_MODULE)"))
        << about.err;
}

}  // namespace
