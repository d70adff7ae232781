// The Windows module against the Linux module, from the files that the native reference exporter
// wrote with the Linux Lumarine.so: the same document saved by each gives the same PNG file, both
// carry the same resources, and both are built on the same libpng and zlib.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/ResourceSerializer.h"
#include "tests/read/DamagedPngs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHost.h"
#include "tests/windows/CrossPlatformCases.h"
#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

class MatchesLinux : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
        directory_ = test::LinuxReferenceDirectory();
        ASSERT_FALSE(directory_.empty()) << "LUMARINE_LINUX_REFERENCE names no directory of the Linux module's files";
    }

    std::vector<uint8_t> Reference(const std::string& name)
    {
        return test::ReadFileBytes(directory_ + "/" + name);
    }

    std::string directory_;
};

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(MatchesLinux, BothBuildsUseTheSameLibpngAndZlibVersionsAndSettings)
{
    const std::vector<uint8_t> linux = Reference(test::kFingerprintFileName);
    EXPECT_EQ(std::string(linux.begin(), linux.end()), test::LibraryFingerprint());

    // The module file itself holds the version texts of the copies linked into it: libpng's,
    // which it checks its contexts against, and zlib's copyright lines.
    const std::vector<uint8_t> module = test::ReadFileBytes(test::ModulePath());
    EXPECT_TRUE(Contains(module, std::string(PNG_LIBPNG_VER_STRING) + '\0')) << PNG_LIBPNG_VER_STRING;
    EXPECT_TRUE(Contains(module, std::string(" deflate ") + ZLIB_VERSION + " ")) << ZLIB_VERSION;
    EXPECT_TRUE(Contains(module, std::string(" inflate ") + ZLIB_VERSION + " ")) << ZLIB_VERSION;
}

TEST_F(MatchesLinux, EachDocumentGivesByteIdenticalFiles)
{
    for (size_t i = 0; i < test::kCrossShapeCount; ++i) {
        const test::CrossShape& shape = test::kCrossShapes[i];
        SCOPED_TRACE(shape.name);
        auto session = test::MakeModuleSession();
        std::vector<uint8_t> windows;
        ASSERT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::InfoOf(shape), shape.seed), &windows), noErr);
        const std::vector<uint8_t> linux = Reference(test::SavedFileName(shape));
        ASSERT_FALSE(linux.empty());
        EXPECT_EQ(test::CompareBytes(windows, linux), "same");
    }
}

TEST_F(MatchesLinux, BothModulesCarryTheSameResourcesByteForByte)
{
    const std::vector<uint8_t> listing = Reference("resources.txt");
    std::istringstream lines(std::string(listing.begin(), listing.end()));
    std::string type;
    unsigned number = 0;
    unsigned language = 0;
    size_t count = 0;
    std::set<std::string> seen;
    while (lines >> type >> number >> language) {
        SCOPED_TRACE(type + " " + std::to_string(number) + " " + std::to_string(language));
        ++count;
        const std::vector<uint8_t> linux = Reference(test::ResourceFileName(type, static_cast<uint16_t>(number),
                                                                            static_cast<uint16_t>(language)));
        const HRSRC found = FindResourceExA(test::ModuleHandle(), type.c_str(), MAKEINTRESOURCEA(number),
                                            static_cast<WORD>(language));
        ASSERT_NE(found, nullptr);
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(test::ModuleHandle(), found)));
        ASSERT_NE(data, nullptr);
        const std::vector<uint8_t> windows(data, data + SizeofResource(test::ModuleHandle(), found));
        EXPECT_EQ(test::CompareBytes(windows, linux), "same");
        seen.insert(type);
    }
    // Property list, terminology, string table and dialog, all of them.
    EXPECT_EQ(seen, (std::set<std::string>{"PIPL", "AETE", "#6", "#5"}));
    EXPECT_EQ(count, resources::ModuleResourceBlobs().size());
}

// Every damaged file is refused by the same pass, after the same rows, or opens with the same rows.
TEST_F(MatchesLinux, EachDamagedFileOpensAsOnLinux)
{
    const std::vector<uint8_t> listing = Reference(test::kDamagedFileName);
    std::istringstream lines(std::string(listing.begin(), listing.end()));
    std::map<std::string, std::string> linux;
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) linux[line.substr(0, space)] = line.substr(space + 1);
    }
    const std::vector<test::damaged::DamageCase> cases = test::damaged::DamageCases();
    ASSERT_EQ(linux.size(), cases.size());
    for (const test::damaged::DamageCase& c : cases) {
        auto session = test::MakeModuleSession();
        const test::damaged::Opened opened = test::damaged::OpenInSteps(*session, test::damaged::DamagedFile(c));
        EXPECT_EQ(test::damaged::Summary(opened), linux[c.name]) << c.name;
    }
}

}  // namespace
