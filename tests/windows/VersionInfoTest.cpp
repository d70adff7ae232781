// The module's version as Windows shows it in the file's properties: the version block (numbers
// and texts, the file's description, maker, copyright and original name) and the PE header's
// image version, all from the project's one version number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(test::ModulePath().c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version block in " << test::ModulePath();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(test::ModulePath().c_str(), 0, size, block_.data()));
    }

    // A text of the US English, Unicode string table; "(none)" when there is no such text.
    std::string Text(const std::string& name)
    {
        void* value = nullptr;
        UINT length = 0;
        const std::string path = "\\StringFileInfo\\040904B0\\" + name;
        if (!VerQueryValueA(block_.data(), path.c_str(), &value, &length) || value == nullptr) return "(none)";
        return static_cast<const char*>(value);
    }

    std::vector<char> block_;
};

TEST_F(VersionInfo, GivesTheProjectsVersionAsNumbersAndAsText)
{
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD major = MAKELONG(LUMARINE_VERSION_MINOR, LUMARINE_VERSION_MAJOR);
    EXPECT_EQ(fixed->dwFileVersionMS, major);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, major);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Not marked as a debug, patched or pre-release build.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
    EXPECT_EQ(Text("FileVersion"), LUMARINE_VERSION);
    EXPECT_EQ(Text("ProductVersion"), LUMARINE_VERSION);

    const auto* base = reinterpret_cast<const uint8_t*>(test::ModuleHandle());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.MajorImageVersion, LUMARINE_VERSION_MAJOR);
    EXPECT_EQ(nt->OptionalHeader.MinorImageVersion, LUMARINE_VERSION_MINOR);
}

TEST_F(VersionInfo, NamesTheFileWhatItIsAndWhoMadeIt)
{
    EXPECT_EQ(Text("OriginalFilename"), "Lumarine.8bi");
    EXPECT_EQ(Text("ProductName"), "Lumarine");
    EXPECT_EQ(Text("FileDescription"), "Lumarine PNG file format module");
    EXPECT_EQ(Text("LegalCopyright"), "Copyright (c) 2002 Lumarine");
    // The translation table names the string table read above: US English, Unicode.
    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

}  // namespace
