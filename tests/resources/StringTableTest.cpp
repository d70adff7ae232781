// The string table carried in the module file: which numbers it holds, their texts, and that the
// module shows exactly these texts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/HostModel.h"
#include "host/ModuleLoader.h"
#include "host/ResourceReader.h"
#include "platform/Platform.h"
#include "resources/StringTable.h"
#include "tests/resources/ModuleFile.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// Every text of the file, by number, from whatever string blocks of language 1033 it carries.
std::map<unsigned, std::u16string> TextsInFile()
{
    std::map<unsigned, std::u16string> texts;
    std::vector<host::ResourceKey> keys;
    std::string error;
    EXPECT_TRUE(host::ListModuleResources(test::ModulePath(), &keys, &error)) << error;
    for (const host::ResourceKey& key : keys) {
        if (key.type != "#6") continue;
        EXPECT_EQ(key.language, 1033);
        std::vector<uint8_t> block;
        EXPECT_TRUE(host::ReadModuleResource(test::ModulePath(), "#6", key.number, key.language, &block, &error))
            << error;
        bool ok = false;
        const std::vector<std::u16string> strings = test::DecodeStringBlock(block, &ok);
        EXPECT_TRUE(ok) << "block " << key.number << " is not 16 counted strings";
        for (size_t i = 0; i < strings.size(); ++i)
            if (!strings[i].empty()) texts[(key.number - 1u) * 16u + static_cast<unsigned>(i)] = strings[i];
    }
    return texts;
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        EXPECT_LE(c, 0xFF) << "a character outside code page 1252's Latin-1 part";
        out += static_cast<char>(c);
    }
    return out;
}

TEST(StringTable, TheFileHoldsExactlyTheModulesNumbers)
{
    std::vector<unsigned> numbers;
    for (const auto& [number, text] : TextsInFile()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<unsigned>{16000, 16002, 16989, 16990, 16991, 16992, 16993, 16994}));
}

TEST(StringTable, BlocksAreNumberedBySixteens)
{
    std::vector<host::ResourceKey> keys;
    std::string error;
    ASSERT_TRUE(host::ListModuleResources(test::ModulePath(), &keys, &error)) << error;
    std::vector<unsigned> blocks;
    for (const host::ResourceKey& key : keys)
        if (key.type == "#6") blocks.push_back(key.number);
    // 16000 and 16002 in block 1001, 16989 to 16991 in 1062, 16992 to 16994 in 1063.
    EXPECT_EQ(blocks, (std::vector<unsigned>{1001, 1062, 1063}));
}

TEST(StringTable, TextsAreTheDefinedOnesAsUtf16)
{
    const std::map<unsigned, std::u16string> texts = TextsInFile();
    ASSERT_EQ(texts.size(), kStringTableCount);
    for (size_t i = 0; i < kStringTableCount; ++i) {
        SCOPED_TRACE(kStringTable[i].number);
        ASSERT_EQ(texts.count(kStringTable[i].number), 1u);
        EXPECT_EQ(texts.at(kStringTable[i].number), test::Widen1252(kStringTable[i].text));
    }
}

TEST(StringTable, TextsHaveTheirShapes)
{
    const std::map<unsigned, std::u16string> texts = TextsInFile();
    ASSERT_EQ(texts.count(16000), 1u);
    const std::string about = Narrow(texts.at(16000));
    std::vector<std::string> lines(1);
    for (char c : about) {
        if (c == '\n') lines.emplace_back();
        else lines.back() += c;
    }
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Lumarine");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Version 0.8b Release  (4 Mar 2002)");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "A file format module for writing PNG files in Adobe Photoshop\xAE.");
    // The registered sign is one 16-bit character, U+00AE.
    EXPECT_NE(texts.at(16992).find(u"Photoshop\u00AE ^1"), std::u16string::npos);
    EXPECT_EQ(texts.at(16994), u"the required suite \\'^0\\' is unavailable");
    EXPECT_EQ(texts.at(16989), u"Lumarine: ref num=^0.");
    EXPECT_EQ(texts.at(16993), u"This plug-in is incompatible with this version of the host program.");
    const std::string line = Narrow(texts.at(16002));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("Lumarine\\n\\nVersion 0.8b Release  (4 Mar 2002)\\n", 0), 0u);
    EXPECT_NE(line.find("\\nA file format module for writing PNG files in Adobe Photoshop\xAE.\\n\\n\\n\\n"),
              std::string::npos);
    EXPECT_EQ(line.size() - line.rfind("Photoshop\xAE.") - 11, 8u);  // four pairs at the end
}

// The About box, as the module file shows it to a host: its body is text 16000 of the file, its
// title the (missing) text 16001.
TEST(StringTable, TheAboutBoxShowsTheFilesText)
{
    const std::map<unsigned, std::u16string> texts = TextsInFile();
    ASSERT_EQ(texts.count(16000), 1u);
    host::LoadedModule module;
    ASSERT_TRUE(module.loadPlugin(test::ModulePath())) << module.error();
    host::HostSession session(module.entry());
    session.callAbout();
    ASSERT_EQ(session.record.boxes.size(), 1u);
    EXPECT_EQ(session.record.boxes[0].text, Narrow(texts.at(16000)));
    EXPECT_EQ(session.record.boxes[0].caption, "");
    EXPECT_EQ(session.record.boxes[0].style, kBoxOk | kBoxIconInformation);
}

// The version warning shown for a buffer suite newer than the module knows is text 16993.
TEST(StringTable, AWarningBoxShowsTheFilesText)
{
    const std::map<unsigned, std::u16string> texts = TextsInFile();
    ASSERT_EQ(texts.count(16993), 1u);
    auto session = test::MakeSession();
    session->setup.bufferProcsVersion = static_cast<int16_t>(kCurrentBufferProcsVersion + 1);
    session->setDocument(test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 2, 2)));
    EXPECT_EQ(session->call(formatSelectorOptionsStart), userCanceledErr);
    ASSERT_EQ(session->record.boxes.size(), 1u);
    EXPECT_EQ(session->record.boxes[0].text, Narrow(texts.at(16993)));
}

// LoadStringA's rules: the text cut to capacity − 1 characters and a zero byte; 0 and the buffer
// untouched for a number without text.
TEST(StringTable, LoadStringCutsAndLeavesTheBufferForMissingTexts)
{
    const std::string full = "This plug-in requires Adobe Photoshop\xAE ^1 or later functionality.";
    struct Case {
        unsigned number;
        int capacity;
        int answer;
        std::string text;  // what the buffer then starts with; "untouched" for no change
    } cases[] = {
        {16992, 256, static_cast<int>(full.size()), full},
        {16992, static_cast<int>(full.size()) + 1, static_cast<int>(full.size()), full},
        {16992, static_cast<int>(full.size()), static_cast<int>(full.size()) - 1, full.substr(0, full.size() - 1)},
        {16992, 39, 38, full.substr(0, 38)},  // ends on the registered sign, byte 0xAE
        {16992, 2, 1, "T"},
        {16992, 1, 0, ""},
        {16992, 0, 0, "untouched"},
        {16001, 256, 0, "untouched"},  // a number within a block, without text
        {16003, 256, 0, "untouched"},
        {16015, 256, 0, "untouched"},
        {16988, 256, 0, "untouched"},
        {16995, 256, 0, "untouched"},
        {17000, 256, 0, "untouched"},  // no block at all
        {0, 256, 0, "untouched"},
        {65535, 256, 0, "untouched"},
        {65536 + 16000, 256, 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " capacity " + std::to_string(c.capacity));
        char buffer[300];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(PlatformLoadString(nullptr, c.number, buffer, c.capacity), c.answer);
        if (c.text == "untouched") {
            EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
        } else {
            EXPECT_EQ(std::string(buffer), c.text);
            EXPECT_EQ(buffer[c.text.size()], 0);
            EXPECT_EQ(buffer[c.text.size() + 1], 'x');
        }
    }
    EXPECT_EQ(PlatformLoadString(nullptr, 16000, nullptr, 256), 0);
}

}  // namespace
