// The module's resources as a Windows host reads them with FindResource and LoadResource: exactly
// the resources that the definitions give (and the version block), with exactly the bytes the
// serializer makes of them, and the texts that LoadStringA hands out from its string table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "resources/ResourceDefinitions.h"
#include "resources/ResourceSerializer.h"
#include "resources/StringTable.h"
#include "tests/windows/CrossPlatformCases.h"
#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

using Key = std::tuple<std::string, uint16_t, uint16_t>;  // type, number, language

std::string TypeText(LPCSTR type)
{
    return IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(type)) : std::string(type);
}

BOOL CALLBACK AddLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR keys)
{
    // Every resource of the module is numbered; a named one would show up as number 0.
    const uint16_t number = IS_INTRESOURCE(name) ? static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)) : 0;
    reinterpret_cast<std::set<Key>*>(keys)->insert(Key{TypeText(type), number, language});
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR keys)
{
    EnumResourceLanguagesA(module, type, name, AddLanguage, keys);
    return TRUE;
}

BOOL CALLBACK AddType(HMODULE module, LPSTR type, LONG_PTR keys)
{
    EnumResourceNamesA(module, type, AddName, keys);
    return TRUE;
}

std::set<Key> ModuleResourceKeys()
{
    std::set<Key> keys;
    EnumResourceTypesA(test::ModuleHandle(), AddType, reinterpret_cast<LONG_PTR>(&keys));
    return keys;
}

// The bytes of one resource, found by type, number and language; false when there is none.
bool FindModuleResource(const std::string& type, uint16_t number, uint16_t language, std::vector<uint8_t>* bytes)
{
    const HMODULE module = test::ModuleHandle();
    const HRSRC found = FindResourceExA(module, type.c_str(), MAKEINTRESOURCEA(number), language);
    if (found == nullptr) return false;
    const HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (data == nullptr) return false;
    bytes->assign(data, data + SizeofResource(module, found));
    return true;
}

const char* TextOf(uint16_t number)
{
    for (size_t i = 0; i < kStringTableCount; ++i)
        if (kStringTable[i].number == number) return kStringTable[i].text;
    return "";
}

class ModuleResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
    }
};

TEST_F(ModuleResources, AreExactlyTheDefinedOnesWithTheSerializersBytes)
{
    const std::vector<resources::ResourceBlob> blobs = resources::ModuleResourceBlobs();
    std::set<Key> expected;
    for (const resources::ResourceBlob& blob : blobs) {
        expected.insert(Key{blob.type, blob.number, blob.language});
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(FindModuleResource(blob.type, blob.number, blob.language, &bytes))
            << blob.type << " " << blob.number << " " << blob.language;
        EXPECT_EQ(test::CompareBytes(bytes, blob.bytes), "same") << blob.type << " " << blob.number;
    }
    // Beside them the version block alone (VersionInfoTest.cpp): no manifest or stray language
    // that a resource compiler might add.
    expected.insert(Key{"#16", 1, 1033});
    EXPECT_EQ(ModuleResourceKeys(), expected);
}

TEST_F(ModuleResources, PropertyListAndTerminologyAreNamedTypesNumber16000InUsEnglish)
{
    const struct {
        const char* type;
        DWORD size;
    } kNamed[] = {{"PIPL", 390}, {"AETE", 207}};
    for (const auto& named : kNamed) {
        // FindResourceA, as a host that asks for no language, finds the one US English resource.
        const HRSRC any = FindResourceA(test::ModuleHandle(), MAKEINTRESOURCEA(16000), named.type);
        ASSERT_NE(any, nullptr) << named.type;
        EXPECT_EQ(SizeofResource(test::ModuleHandle(), any), named.size) << named.type;
        EXPECT_EQ(FindResourceExA(test::ModuleHandle(), named.type, MAKEINTRESOURCEA(16000), 1033), any) << named.type;
        // Type names compare without regard to case.
        std::string lower = named.type;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(FindResourceA(test::ModuleHandle(), MAKEINTRESOURCEA(16000), lower.c_str()), any) << lower;
        EXPECT_EQ(FindResourceExA(test::ModuleHandle(), named.type, MAKEINTRESOURCEA(16000), 1031), nullptr) << named.type;
    }
    const HRSRC dialog = FindResourceExA(test::ModuleHandle(), reinterpret_cast<LPCSTR>(RT_DIALOG), MAKEINTRESOURCEA(16000), 1033);
    EXPECT_NE(dialog, nullptr);
}

// The dialog, read with the system's own template records rather than the serializer's layout.
TEST_F(ModuleResources, DialogIsTheSimpleFormatBoxWithItsTwoButtons)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(FindModuleResource("#5", 16000, 1033, &bytes));
    ASSERT_GE(bytes.size(), sizeof(DLGTEMPLATE));
    DLGTEMPLATE dialog;
    std::memcpy(&dialog, bytes.data(), sizeof dialog);
    EXPECT_EQ(dialog.style, 0x80C000C4u);
    EXPECT_NE(dialog.style & DS_SETFONT, 0u);
    EXPECT_EQ(dialog.cdit, 2);
    EXPECT_EQ(dialog.cx, 159);
    EXPECT_EQ(dialog.cy, 93);

    // After the fixed part: menu, class, caption, point size and font name, as 16-bit words.
    size_t at = sizeof(DLGTEMPLATE);
    auto word = [&]() {
        uint16_t value = 0;
        if (at + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 2);
        at += 2;
        return value;
    };
    auto text = [&]() {
        std::string out;
        for (uint16_t c = word(); c != 0 && at <= bytes.size(); c = word()) out += static_cast<char>(c);
        return out;
    };
    EXPECT_EQ(word(), 0);  // no menu
    EXPECT_EQ(word(), 0);  // the system's dialog class
    EXPECT_EQ(text(), "SimpleFormat");
    EXPECT_EQ(word(), 8);
    EXPECT_EQ(text(), "Helv");

    const struct {
        uint16_t id;
        short x, y;
        const char* text;
        bool isDefault;
    } kButtons[] = {{1, 104, 3, "&OK", true}, {2, 104, 20, "&Cancel", false}};
    for (const auto& button : kButtons) {
        SCOPED_TRACE(button.text);
        at = (at + 3) & ~size_t{3};  // each item on a 32-bit boundary
        ASSERT_LE(at + sizeof(DLGITEMTEMPLATE), bytes.size());
        DLGITEMTEMPLATE item;
        std::memcpy(&item, bytes.data() + at, sizeof item);
        at += sizeof item;
        EXPECT_EQ(item.id, button.id);
        EXPECT_EQ(item.x, button.x);
        EXPECT_EQ(item.y, button.y);
        EXPECT_EQ(item.cx, 50);
        EXPECT_EQ(item.cy, 14);
        EXPECT_EQ(item.style & 0xFu, static_cast<DWORD>(button.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
        EXPECT_NE(item.style & WS_CHILD, 0u);
        EXPECT_NE(item.style & WS_VISIBLE, 0u);
        EXPECT_EQ(word(), 0xFFFF);  // a predefined class by atom:
        EXPECT_EQ(word(), 0x0080);  // Button
        EXPECT_EQ(text(), button.text);
        EXPECT_EQ(word(), 0);  // no creation data
    }
    EXPECT_EQ(at, bytes.size());
}

TEST_F(ModuleResources, LoadStringAGivesEachTextOfTheTableInCodePage1252)
{
    // The table's texts are code page 1252; LoadStringA converts to the system's code page.
    ASSERT_EQ(GetACP(), 1252u) << "the texts are compared as code page 1252";
    for (size_t i = 0; i < kStringTableCount; ++i) {
        char loaded[256];
        std::memset(loaded, 'x', sizeof loaded);
        const int length = LoadStringA(test::ModuleHandle(), kStringTable[i].number, loaded, 255);
        EXPECT_EQ(length, static_cast<int>(std::strlen(kStringTable[i].text))) << kStringTable[i].number;
        EXPECT_STREQ(loaded, kStringTable[i].text) << kStringTable[i].number;
    }
    // The About box's own registered sign, character 174.
    char about[256] = {};
    LoadStringA(test::ModuleHandle(), kAboutTextNumber, about, 255);
    EXPECT_NE(std::strchr(about, '\xAE'), nullptr);
}

TEST_F(ModuleResources, NumbersWithoutTextLoadNothingAndLongTextsAreCut)
{
    for (unsigned number : {16001u, 15999u, 16003u, 16995u, 0u}) {
        char loaded[60];
        std::memset(loaded, 'x', sizeof loaded);
        EXPECT_EQ(LoadStringA(test::ModuleHandle(), number, loaded, 60), 0) << number;
        EXPECT_EQ(loaded[0], 0) << number;
    }
    // The About caption's buffer: 60 bytes, at most 59 characters.
    char caption[60];
    std::memset(caption, 'x', sizeof caption);
    EXPECT_EQ(LoadStringA(test::ModuleHandle(), kAboutTextNumber, caption, 60), 59);
    EXPECT_EQ(std::string(caption), std::string(TextOf(kAboutTextNumber), 59));
}

}  // namespace
