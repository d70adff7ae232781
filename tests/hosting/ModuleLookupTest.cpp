// The module file as a host finds it: LUMARINE_MODULE before the host's own places, then the
// first place that holds a file; found nowhere, an error that names the places looked in and
// closes with the host's own advice, which is all that the host layer says of how to name one.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hosting/ModuleFile.h"
#include "tests/support/TestFiles.h"

namespace lumarine::hosting {
namespace {

using test::ScratchDir;

// LUMARINE_MODULE as a case sets it, and as it was after.
class ModuleVariable {
public:
    explicit ModuleVariable(const char* value)
    {
        const char* old = std::getenv(kModuleVariable);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) ::setenv(kModuleVariable, value, 1);
        else ::unsetenv(kModuleVariable);
    }
    ~ModuleVariable()
    {
        if (had_) ::setenv(kModuleVariable, old_.c_str(), 1);
        else ::unsetenv(kModuleVariable);
    }

private:
    bool had_ = false;
    std::string old_;
};

constexpr const char* kAdvice = "the host's own words";

struct LookupCase {
    const char* name;
    const char* variable;                // LUMARINE_MODULE: nullptr unset; "@x" the scratch file x
    std::vector<std::string> places;     // in the scratch folder
    std::vector<std::string> existing;   // of those, the files there
    std::string found;                   // what FindModuleFile gives, in the scratch folder
    std::string error;                   // how loadFound's error begins (@: the scratch folder)
    bool advised;                        // whether it ends with the host's advice
};

void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string InScratch(const ScratchDir& dir, const std::string& text)
{
    std::string out;
    for (char ch : text) out += ch == '@' ? dir.path() + "/" : std::string(1, ch);
    return out;
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, TheFileFoundAndTheErrorWhenItIsMissing)
{
    const LookupCase& c = GetParam();
    ScratchDir dir;
    ModuleLookup lookup;
    for (const std::string& place : c.places) lookup.places.push_back(dir / place);
    lookup.advice = kAdvice;
    // Not modules: the cases that find one need only find it; its load is lumarine's tests' part.
    for (const std::string& name : c.existing) test::WriteFileBytes(dir / name, {'n', 'o'});
    const std::string variable = c.variable == nullptr ? "" : InScratch(dir, c.variable);
    const ModuleVariable set(c.variable == nullptr ? nullptr : variable.c_str());

    EXPECT_EQ(FindModuleFile(lookup), dir / c.found);
    ModuleFile module;
    std::string error;
    EXPECT_FALSE(module.loadFound(lookup, &error));
    EXPECT_EQ(module.path(), dir / c.found);
    EXPECT_EQ(error.substr(0, InScratch(dir, c.error).size()), InScratch(dir, c.error)) << error;
    const std::string closing = std::string(" (") + kAdvice + ")";
    EXPECT_EQ(error.size() >= closing.size() && error.compare(error.size() - closing.size(), closing.size(), closing) == 0,
              c.advised)
        << error;
}

INSTANTIATE_TEST_SUITE_P(
    ModuleFile, Lookup,
    ::testing::Values(
        LookupCase{"the_variable_first_even_when_it_names_no_file", "@named.so", {"a.so", "b.so"}, {"a.so"}, "named.so",
                   "module @named.so: No such file or directory (named by LUMARINE_MODULE)", false},
        LookupCase{"an_empty_variable_is_unset", "", {"a.so", "b.so"}, {"b.so"}, "b.so",
                   "cannot load plug-in @b.so: ", false},
        LookupCase{"the_first_place_that_holds_a_file", nullptr, {"a.so", "b.so", "c.so"}, {"b.so", "c.so"}, "b.so",
                   "cannot load plug-in @b.so: ", false},
        LookupCase{"found_nowhere_every_other_place_and_the_advice", nullptr, {"a.so", "b.so", "c.so"}, {}, "a.so",
                   "module @a.so: No such file or directory; not in @b.so or @c.so either, and LUMARINE_MODULE is "
                   "not set (the host's own words)",
                   true},
        LookupCase{"two_other_places_are_listed_with_a_comma", nullptr, {"a.so", "b.so", "c.so", "d.so"}, {}, "a.so",
                   "module @a.so: No such file or directory; not in @b.so, @c.so or @d.so either, and "
                   "LUMARINE_MODULE is not set (the host's own words)",
                   true},
        LookupCase{"a_single_place_has_no_others", nullptr, {"a.so"}, {}, "a.so",
                   "module @a.so: No such file or directory; LUMARINE_MODULE is not set (the host's own words)", true}),
    [](const ::testing::TestParamInfo<LookupCase>& param) { return std::string(param.param.name); });

// A file that the user named is the user's own: missing, its error is the file's alone, also where
// it is the place that a lookup would find first.
TEST(ModuleFile, ANamedFileHasNoAdviceAndNoPlaces)
{
    ScratchDir dir;
    const ModuleVariable unset(nullptr);
    ModuleFile module;
    std::string error;
    EXPECT_FALSE(module.load(dir / "a.so", &error));
    EXPECT_EQ(error, "module " + (dir / "a.so") + ": No such file or directory");

    // A lookup without advice adds no parentheses of its own.
    ModuleLookup lookup;
    lookup.places = {dir / "a.so"};
    EXPECT_FALSE(module.loadFound(lookup, &error));
    EXPECT_EQ(error, "module " + (dir / "a.so") + ": No such file or directory; LUMARINE_MODULE is not set");
}

}  // namespace
}  // namespace lumarine::hosting
