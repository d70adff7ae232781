// The host's decoders on damaged resources, and the checks a host makes from the property list
// before it offers the module a document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/PluginProperties.h"
#include "host/ResourceReader.h"
#include "tests/resources/ModuleFile.h"

using namespace lumarine;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed read
// the test goes on with whatever was filled in, which is why callers that depend on offsets assert
// the size first.
std::vector<uint8_t> Resource(const char* type)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(host::ReadModuleResource(test::ModulePath(), type, 16000, 1033, &bytes, &error)) << error;
    return bytes;
}

// Writes low byte first, so 16 at offset 6 becomes 10 00 00 00 in hex. at() throws for an offset
// outside the list, so a wrong offset fails the test instead of writing over other memory.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

void Put16(std::vector<uint8_t>& bytes, size_t at, unsigned value)
{
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Every cut of a whole resource is refused (copied into a buffer of exactly that length, so that
// the sanitizers see any read past it).
TEST(Decoders, EveryCutIsRefused)
{
    const std::vector<uint8_t> list = Resource("PIPL");
    // The byte offsets used to damage this list hold only for this exact layout. A change to the
    // module's properties changes the size and stops here, a sign that the offsets need working
    // out again.
    ASSERT_EQ(list.size(), 390u);
    // Runs from the empty list to one byte short of the whole; the uncut list is left out because
    // it must decode.
    for (size_t length = 0; length < list.size(); ++length) {
        const std::vector<uint8_t> cut(list.begin(), list.begin() + static_cast<long>(length));
        host::PluginProperties properties;
        // Fresh for each cut, so a message from an earlier length cannot satisfy the check that an
        // error was given.
        std::string error;
        EXPECT_FALSE(host::DecodePropertyList(cut, &properties, &error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
    const std::vector<uint8_t> terminology = Resource("AETE");
    ASSERT_EQ(terminology.size(), 207u);
    for (size_t length = 0; length < terminology.size(); ++length) {
        const std::vector<uint8_t> cut(terminology.begin(), terminology.begin() + static_cast<long>(length));
        host::Terminology decoded;
        std::string error;
        EXPECT_FALSE(host::DecodeTerminology(cut, &decoded, &error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}

// One edit to a copy of a good resource and the text its refusal must contain. Matching the text
// shows that the intended check refused it and not an earlier one.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;  // part of the error; null for a list that still decodes
};

TEST(Decoders, DamagedPropertyListsAreRefused)
{
    const std::vector<uint8_t> list = Resource("PIPL");
    ASSERT_EQ(list.size(), 390u);
    // The list opens with a marker at 0, a version at 2 and a count at 6; properties start at 10,
    // each with its length at +12 and data at +16. The property at 0x15E has data from 366, so a
    // length of 28 would end at 394, past 390. 0xFFFFFFFC is a multiple of 4 and would wrap to 362
    // in 32-bit arithmetic, so the bounds check must not overflow. "PluginMain" takes 10 bytes,
    // hence both bytes after it are overwritten to remove every NUL.
    const Damage cases[] = {
        {"format marker 2", [](auto& b) { Put16(b, 0, 2); }, "format marker 2"},
        {"list version 1", [](auto& b) { Put32(b, 2, 1); }, "list version 1"},
        {"16 properties counted", [](auto& b) { Put32(b, 6, 16); }, "property 16 of 16"},
        {"14 properties counted", [](auto& b) { Put32(b, 6, 14); }, "after the last"},
        {"count near 2^32", [](auto& b) { Put32(b, 6, 0xFFFFFFFF); }, "property 16 of"},
        {"length not a multiple of 4", [](auto& b) { Put32(b, 10 + 12, 5); }, "not a multiple of 4"},
        {"length past the end", [](auto& b) { Put32(b, 0x15E + 12, 28); }, "ends at byte 390"},
        {"length near 2^32", [](auto& b) { Put32(b, 0x15E + 12, 0xFFFFFFFC); }, "ends at byte 390"},
        {"a byte after the end", [](auto& b) { b.push_back(0); }, "1 bytes after the last"},
        {"name longer than its data", [](auto& b) { b.at(0x1E + 16) = 12; }, "the name"},
        {"entry point without NUL", [](auto& b) { b.at(0x4E + 16 + 10) = 'x'; b.at(0x4E + 16 + 11) = 'y'; },
         "no terminating NUL"},
        {"empty entry point", [](auto& b) { b.at(0x4E + 16) = 0; }, "entry point name is empty"},
        {"scope text without NUL",
         [](auto& b) { for (size_t i = 0x6A + 16 + 14; i < 0x6A + 16 + 36; ++i) b.at(i) = 'z'; },
         "no terminating NUL"},
        {"read types of 4 bytes", [](auto& b) { Put32(b, 0xE2 + 12, 4); }, "(type, creator) pairs"},
        // Properties of other vendors are not the host's to read: stepped over.
        {"another vendor's kind", [](auto& b) { b.at(0x0A) = 'X'; }, nullptr},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so edits do not add up.
        std::vector<uint8_t> bytes = list;
        c.apply(bytes);
        host::PluginProperties properties;
        std::string error;
        const bool decoded = host::DecodePropertyList(bytes, &properties, &error);
        if (c.message == nullptr) {
            EXPECT_TRUE(decoded) << error;
            // The changed property was the one carrying the kind. It drops out, leaving 14 of the
            // 15 keys, and the entry point further on is still found, so stepping over it kept the
            // right position.
            EXPECT_EQ(properties.kind, "");
            EXPECT_EQ(properties.keys.size(), 14u);
            EXPECT_EQ(properties.entryPoint, "PluginMain");
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

TEST(Decoders, DamagedTerminologiesAreRefused)
{
    const std::vector<uint8_t> terminology = Resource("AETE");
    ASSERT_EQ(terminology.size(), 207u);
    // Counts are two bytes and texts start with a length byte. A 255 at offset 10 would run the
    // suite name to byte 266 of 207, and 200 at offset 192 would run that description to 393. The
    // last three counts, at 201, 203 and 205, close the resource, so one more byte is already too
    // many.
    const Damage cases[] = {
        {"format marker 0", [](auto& b) { Put16(b, 0, 0); }, "format marker 0"},
        {"two suites", [](auto& b) { Put16(b, 8, 2); }, "2 suites"},
        {"no suite", [](auto& b) { Put16(b, 8, 0); }, "0 suites"},
        {"an event", [](auto& b) { Put16(b, 50, 1); }, "1 events"},
        {"two classes", [](auto& b) { Put16(b, 52, 2); }, "2 classes"},
        {"suite name past the end", [](auto& b) { b.at(10) = 255; }, "inside the suite name"},
        {"description past the end", [](auto& b) { b.at(192) = 200; }, "description of property 3"},
        {"four properties", [](auto& b) { Put16(b, 113, 4); }, "property 4"},
        {"an element", [](auto& b) { Put16(b, 201, 1); }, "1 elements"},
        {"a comparison operator", [](auto& b) { Put16(b, 203, 1); }, "1 comparison operators"},
        {"an enumeration", [](auto& b) { Put16(b, 205, 1); }, "1 enumerations"},
        {"a byte after the end", [](auto& b) { b.push_back(0); }, "after its end"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = terminology;
        c.apply(bytes);
        host::Terminology decoded;
        std::string error;
        EXPECT_FALSE(host::DecodeTerminology(bytes, &decoded, &error));
        // Every row here needs a message: unlike the property list test there is no branch for
        // null, and find must not be given a null pointer.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Decodes the built module's own list, so the offer checks below test what the module really
// declares along with the host's rules.
host::PluginProperties ModuleProperties()
{
    host::PluginProperties properties;
    std::string error;
    EXPECT_TRUE(host::DecodePropertyList(Resource("PIPL"), &properties, &error)) << error;
    return properties;
}

TEST(OfferChecks, ExtensionsCompareInTheirPaddedForm)
{
    const host::PluginProperties properties = ModuleProperties();
    // Case, a leading dot and a trailing space make no difference. A shorter name is padded before
    // comparing, so "pn" becomes "pn" with two spaces and still differs from "png" with one.
    for (const char* extension : {"png", "PNG", "Png", ".png", ".PNG", "PNG ", "png "})
        EXPECT_TRUE(host::PluginHandlesExtension(properties, extension)) << extension;
    for (const char* extension : {"", ".", " ", "pn", "pngx", "jpg", "PNGf", "p ng"})
        EXPECT_FALSE(host::PluginHandlesExtension(properties, extension)) << extension;
    EXPECT_TRUE(host::PluginReadsExtension(properties, "png"));
    EXPECT_TRUE(host::PluginWritesExtension(properties, "png"));
    EXPECT_TRUE(host::PluginFiltersExtension(properties, "png"));

    host::PluginProperties readOnly = properties;
    // Only the copy loses its write list. The extension is still handled through the remaining
    // lists, while the write check looks at its own list alone.
    readOnly.writeExtensions.clear();
    EXPECT_TRUE(host::PluginHandlesExtension(readOnly, "png"));
    EXPECT_FALSE(host::PluginWritesExtension(readOnly, "png"));
}

TEST(OfferChecks, SaveAndOpenOffersFollowTheList)
{
    const host::PluginProperties properties = ModuleProperties();
    // Each refused row breaks a single rule, so the message can be tied to it. The channel limit
    // depends on the mode: 3 channels pass in mode 3 but not in mode 1. 32767 is the last accepted
    // size and 32768 the first refused, in each direction.
    const struct {
        int16_t mode;
        int channels;
        int32_t rows, columns;
        const char* extension;
        const char* refusal;  // null: accepted
    } cases[] = {
        {3, 3, 100, 100, "png", nullptr},
        {3, 4, 32767, 32767, "PNG", nullptr},
        {1, 1, 1, 1, ".png", nullptr},
        {1, 2, 5, 5, "png", nullptr},
        {1, 3, 5, 5, "png", "at most 2 channels"},
        {3, 5, 5, 5, "png", "at most 4 channels"},
        {10, 1, 5, 5, "png", "image mode 10"},  // 16-bit grayscale is not declared
        {11, 3, 5, 5, "png", "image mode 11"},
        {2, 1, 5, 5, "png", "image mode 2"},
        {0, 1, 5, 5, "png", "image mode 0"},
        {3, 3, 32768, 5, "png", "32767 rows"},
        {3, 3, 5, 32768, "png", "32767 columns"},
        {3, 3, 5, 5, "tif", "extension \"tif\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.channels) + " " + c.extension);
        std::string why;
        const bool accepted =
            host::PluginAcceptsSave(properties, c.mode, c.channels, c.rows, c.columns, c.extension, &why);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(accepted) << why;
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
    std::string why;
    EXPECT_TRUE(host::PluginAcceptsOpen(properties, "png", &why)) << why;
    // An open is judged by the extension alone, with no mode or size, and the refusal must quote
    // the extension it was given.
    EXPECT_FALSE(host::PluginAcceptsOpen(properties, "gif", &why));
    EXPECT_NE(why.find("\"gif\""), std::string::npos) << why;
}

}  // namespace
