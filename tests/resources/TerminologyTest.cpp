// The scripting terminology, item by item, as a host reads it from the module file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/PluginProperties.h"
#include "host/ResourceReader.h"
#include "resources/ResourceDefinitions.h"
#include "resources/ResourceSerializer.h"
#include "tests/resources/ModuleFile.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using test::Bytes;

namespace {

// How an item is stored, which decides both how ExpectedBytes writes it and how the reading test
// steps over it: one byte, two bytes with the low one first, four bytes in reverse order, or a
// length byte followed by the characters.
enum class Kind { Int8, Int16, Code, String };

// One stored value. Only one of number and text counts, depending on kind; the other is left 0 or
// empty.
struct Item {
    // Equals the sum of all earlier sizes, and both ExpectedBytes and the reading test check it,
    // so a changed item means new offsets for all that follow.
    size_t offset;
    // For a String this includes the length byte: the 8 characters at offset 10 take 9 bytes, so
    // the next item starts at 19.
    size_t size;
    Kind kind;
    unsigned number;   // Int8, Int16
    std::string text;  // Code (in reading order), String
};

// Every item of the resource in stored order, with the offset and size the host expects.
const std::vector<Item>& Items()
{
    // The items run from the header through the suite to its class and properties. The 3 at offset
    // 113 is the number of properties, and from 115 on each takes five items: name, code, type
    // code, description and flags. Adding a property means raising that count too.
    static const std::vector<Item> items = {
        {0, 2, Kind::Int16, 1, ""},
        {2, 1, Kind::Int8, 1, ""},
        {3, 1, Kind::Int8, 0, ""},
        {4, 2, Kind::Int16, 0, ""},
        {6, 2, Kind::Int16, 0, ""},
        {8, 2, Kind::Int16, 1, ""},
        {10, 9, Kind::String, 0, "AdobeSDK"},
        {19, 23, Kind::String, 0, "Adobe example plug-ins"},
        {42, 4, Kind::Code, 0, "sdK4"},
        {46, 2, Kind::Int16, 1, ""},
        {48, 2, Kind::Int16, 1, ""},
        {50, 2, Kind::Int16, 0, ""},
        {52, 2, Kind::Int16, 1, ""},
        {54, 15, Kind::String, 0, "AdobeSDK Kelvo"},
        {69, 4, Kind::Code, 0, "lmRN"},
        {73, 40, Kind::String, 0, "simpleformat example file format module"},
        {113, 2, Kind::Int16, 3, ""},
        {115, 14, Kind::String, 0, "<Inheritance>"},
        {129, 4, Kind::Code, 0, "c@#^"},
        {133, 4, Kind::Code, 0, "Fmt "},
        {137, 20, Kind::String, 0, "parent class format"},
        {157, 2, Kind::Int16, 0x1000, ""},
        {159, 4, Kind::String, 0, "foo"},
        {163, 4, Kind::Code, 0, "fooB"},
        {167, 4, Kind::Code, 0, "bool"},
        {171, 7, Kind::String, 0, "foobar"},
        {178, 2, Kind::Int16, 0x1000, ""},
        {180, 4, Kind::String, 0, "bar"},
        {184, 4, Kind::Code, 0, "barF"},
        {188, 4, Kind::Code, 0, "bool"},
        {192, 7, Kind::String, 0, "foobar"},
        {199, 2, Kind::Int16, 0x1000, ""},
        {201, 2, Kind::Int16, 0, ""},
        {203, 2, Kind::Int16, 0, ""},
        {205, 2, Kind::Int16, 0, ""},
    };
    return items;
}

// Encodes the table independently of the module's own serializer, so that a mistake there cannot
// hide in the expected bytes.
std::vector<uint8_t> ExpectedBytes()
{
    Bytes bytes;
    for (const Item& item : Items()) {
        // Compares the bytes written so far with the offset in the table, which points at the
        // first item whose predecessor has a wrong size.
        EXPECT_EQ(bytes.size(), item.offset);
        switch (item.kind) {
        case Kind::Int8: bytes.u8(item.number); break;
        case Kind::Int16: bytes.u16(item.number); break;
        // Codes are listed in reading order but stored backwards: "fooB" becomes 42 6F 6F 66.
        case Kind::Code: bytes.reversed(item.text); break;
        case Kind::String: bytes.pascal(item.text); break;
        }
    }
    return bytes.bytes();
}

// A failed read is reported here but does not stop the caller, so the tests that index into the
// result first assert its size.
std::vector<uint8_t> ModuleTerminology()
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(host::ReadModuleResource(test::ModulePath(), "AETE", 16000, 1033, &bytes, &error)) << error;
    return bytes;
}

// Compares two sources with the table: the bytes in the module file and a fresh serialization of
// the definitions. If only the first differs, the fault lies between serializer and file.
TEST(Terminology, TheModuleFileCarriesTheExpectedBytes)
{
    const std::vector<uint8_t> expected = ExpectedBytes();
    // The last item is two bytes at offset 205, hence 207.
    ASSERT_EQ(expected.size(), 207u);
    EXPECT_EQ(test::FirstDifference(ModuleTerminology(), expected), -1);
    EXPECT_EQ(test::FirstDifference(resources::SerializeTerminology(resources::ModuleTerminology()), expected), -1);
}

// Reading the carried bytes item by item, each by its own rule, ends exactly at the last byte.
TEST(Terminology, ReadingItemByItemEndsAtTheLastByte)
{
    const std::vector<uint8_t> bytes = ModuleTerminology();
    ASSERT_EQ(bytes.size(), 207u);
    size_t at = 0;
    for (const Item& item : Items()) {
        SCOPED_TRACE("item at " + std::to_string(item.offset));
        // at advances by what the bytes say, item.offset by what the table says; stopping at the
        // first mismatch avoids a trail of failures from misread items.
        ASSERT_EQ(at, item.offset);
        // Keeps the reads below inside the resource.
        ASSERT_LE(at + item.size, bytes.size());
        switch (item.kind) {
        case Kind::Int8:
            EXPECT_EQ(bytes[at], item.number);
            at += 1;
            break;
        case Kind::Int16:
            EXPECT_EQ(test::Le16(bytes, at), item.number);
            at += 2;
            break;
        case Kind::Code:
            // Puts the four bytes back into reading order, last byte first.
            EXPECT_EQ((std::string{static_cast<char>(bytes[at + 3]), static_cast<char>(bytes[at + 2]),
                                   static_cast<char>(bytes[at + 1]), static_cast<char>(bytes[at])}),
                      item.text);
            at += 4;
            break;
        case Kind::String: {
            // The length comes from the resource, not the table, so a wrong length byte also shows
            // up as a wrong offset at the next item.
            const size_t length = bytes[at];
            EXPECT_EQ(length + 1, item.size);
            EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at + 1),
                                  bytes.begin() + static_cast<long>(at + 1 + length)),
                      item.text);
            at += 1 + length;
            break;
        }
        }
    }
    // Nothing may be left over after the last item.
    EXPECT_EQ(at, 207u);
}

// Spells out single bytes by hand, so it holds even if the table and the helpers shared a wrong
// idea of the layout.
TEST(Terminology, StringsAreNotAlignedAndCodesAreReversed)
{
    const std::vector<uint8_t> bytes = ModuleTerminology();
    ASSERT_EQ(bytes.size(), 207u);
    // The suite name at an even offset, its description right after it at an odd one.
    EXPECT_EQ(bytes[10], 8);
    // 10 + 1 + 8 = 19: no pad byte brings the description to an even offset.
    EXPECT_EQ(bytes[19], 22);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 163, bytes.begin() + 167), (std::vector<uint8_t>{0x42, 0x6F, 0x6F, 0x66}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 184, bytes.begin() + 188), (std::vector<uint8_t>{0x46, 0x72, 0x61, 0x62}));
    // Read as a little-endian number, a reversed code has its first letter in the highest byte:
    // 'f' is 0x66. This is the value a parameter key is compared with.
    EXPECT_EQ(test::Le32(bytes, 163), 0x666F6F42u);
    EXPECT_EQ(test::Le32(bytes, 184), 0x62617246u);
    // The flags 0x1000 of the first property, low byte first.
    EXPECT_EQ(bytes[157], 0x00);
    EXPECT_EQ(bytes[158], 0x10);
}

// Runs the carried bytes through the host's decoder, which hands the codes back in reading order.
TEST(Terminology, DecodesToTheModulesClassAndParameters)
{
    host::Terminology terminology;
    std::string error;
    ASSERT_TRUE(host::DecodeTerminology(ModuleTerminology(), &terminology, &error)) << error;
    EXPECT_EQ(terminology.formatMarker, 1);
    EXPECT_EQ(terminology.majorVersion, 1);
    EXPECT_EQ(terminology.minorVersion, 0);
    EXPECT_EQ(terminology.languageCode, 0);
    EXPECT_EQ(terminology.scriptCode, 0);
    EXPECT_EQ(terminology.suiteName, "AdobeSDK");
    EXPECT_EQ(terminology.suiteDescription, "Adobe example plug-ins");
    EXPECT_EQ(terminology.suiteId, "sdK4");
    EXPECT_EQ(terminology.suiteLevel, 1);
    EXPECT_EQ(terminology.suiteVersion, 1);
    EXPECT_EQ(terminology.className, "AdobeSDK Kelvo");
    EXPECT_EQ(terminology.classId, "lmRN");
    EXPECT_EQ(terminology.classDescription, "simpleformat example file format module");
    // The loop below indexes three properties, so the test must stop if there are fewer.
    ASSERT_EQ(terminology.properties.size(), 3u);
    const struct {
        const char *name, *id, *type, *description;
    } expected[] = {{"<Inheritance>", "c@#^", "Fmt ", "parent class format"},
                    {"foo", "fooB", "bool", "foobar"},
                    {"bar", "barF", "bool", "foobar"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(terminology.properties[i].name, expected[i].name);
        EXPECT_EQ(terminology.properties[i].id, expected[i].id);
        EXPECT_EQ(terminology.properties[i].type, expected[i].type);
        EXPECT_EQ(terminology.properties[i].description, expected[i].description);
        EXPECT_EQ(terminology.properties[i].flags, 0x1000);
    }
}

// The key the module records after a save is the one the terminology names "bar".
TEST(Terminology, TheSavedParameterKeyIsTheDeclaredOne)
{
    const std::vector<uint8_t> bytes = ModuleTerminology();
    ASSERT_EQ(bytes.size(), 207u);
    auto session = test::MakeSession();
    auto document = test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 3, 2));
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    // One put is expected, so "foo" is declared but not recorded by this save.
    ASSERT_EQ(session->record.puts.size(), 1u);
    // Offset 184 holds the code of "bar", so the key is checked against the file's own bytes and
    // not a second copy of the constant.
    EXPECT_EQ(session->record.puts[0].key, test::Le32(bytes, 184));
    EXPECT_EQ(session->record.puts[0].type, test::Le32(bytes, 188));  // 'bool'
}

}  // namespace
