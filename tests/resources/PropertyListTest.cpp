// The property list, byte for byte, as a host reads it from the module file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/PluginProperties.h"
#include "host/ResourceReader.h"
#include "resources/ResourceDefinitions.h"
#include "resources/ResourceSerializer.h"
#include "tests/resources/ModuleFile.h"

using namespace lumarine;
using test::Bytes;

namespace {

// One row serves both directions: ExpectedBytes writes the list from it, and the walking test
// checks the module's list against it. The key is kept in reading order and reversed by its users.
struct ExpectedProperty {
    size_t offset;  // from the start of the resource
    std::string key;
    // The byte count of the data, which must agree with the vector below, since the two are
    // written out separately.
    uint32_t length;
    std::vector<uint8_t> data;  // fill included
};

// Returns a copy, because the Bytes object in a table row is a temporary that is gone once the row
// is built.
std::vector<uint8_t> Data(const Bytes& bytes)
{
    return bytes.bytes();
}

// The fifteen properties as the host expects them, spelled out byte by byte.
const std::vector<ExpectedProperty>& Expected()
{
    // Each offset is the previous one plus a 16-byte header and the data length: 0x0A + 16 + 4 =
    // 0x1E. Data is filled up to a multiple of four, so the name takes 1 + 8 characters + 3 zeros
    // = 12. In the "hstm" row, 0x80 0x3E is 16000, low byte first.
    static const std::vector<ExpectedProperty> properties = {
        {0x000A, "kind", 4, Data(Bytes().raw("FIB8"))},
        {0x001E, "name", 12, Data(Bytes().u8(8).raw("Lumarine").zeros(3))},
        {0x003A, "vers", 4, {0x00, 0x00, 0x01, 0x00}},
        {0x004E, "wx86", 12, Data(Bytes().raw("PluginMain").u8(0).zeros(1))},
        {0x006A, "hstm", 36,
         Data(Bytes().u32(0).raw("NRml").raw("llun").u8(0x80).u8(0x3E).raw("AdobeSDK Lumarine").u8(0).zeros(4))},
        {0x009E, "mode", 4, {0x50, 0x00, 0x00, 0x00}},
        {0x00B2, "enbl", 8, Data(Bytes().raw("true").u8(0).zeros(3))},
        {0x00CA, "fmTC", 8, Data(Bytes().raw("fGNP").raw("MIB8"))},
        {0x00E2, "RdTy", 8, Data(Bytes().raw("fGNP").raw("    "))},
        {0x00FA, "RdEx", 4, Data(Bytes().raw("PNG "))},
        {0x010E, "WrEx", 4, Data(Bytes().raw("PNG "))},
        {0x0122, "fftE", 4, Data(Bytes().raw("PNG "))},
        {0x0136, "fmtf", 4, {0x38, 0x00, 0x00, 0x00}},
        {0x014A, "mxsz", 4, {0xFF, 0x7F, 0xFF, 0x7F}},
        {0x015E, "mxch", 24, {0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 0}},
    };
    return properties;
}

std::vector<uint8_t> ExpectedBytes()
{
    Bytes list;
    // The list header takes 2 + 4 + 4 = 10 bytes, which is why the first property starts at 0x0A.
    list.u16(1).u32(0).u32(15);
    for (const ExpectedProperty& property : Expected()) {
        // Checks the table against itself: a wrong length or fill in one row shows up as a wrong
        // offset in the next.
        EXPECT_EQ(list.size(), property.offset) << property.key;
        // The first code is written already reversed, while the key is reversed here; with the two
        // numbers this makes the 16-byte header.
        list.raw("MIB8").reversed(property.key).u32(0).u32(property.length);
        for (uint8_t byte : property.data) list.u8(byte);
    }
    return list.bytes();
}

// The check is non-fatal, as gtest's fatal ones cannot be used in a function that returns a value.
// After a failed read, callers go on with whatever was returned, so those that index into the list
// assert its size first.
std::vector<uint8_t> ModuleList()
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(host::ReadModuleResource(test::ModulePath(), "PIPL", 16000, 1033, &bytes, &error)) << error;
    return bytes;
}

TEST(PropertyList, TheModuleFileCarriesTheExpectedBytes)
{
    const std::vector<uint8_t> expected = ExpectedBytes();
    // Confirms that the expectation itself is complete before anything is compared with it.
    ASSERT_EQ(expected.size(), 390u);
    const std::vector<uint8_t> carried = ModuleList();
    EXPECT_EQ(carried.size(), 390u);
    // On failure this prints the offset of the first wrong byte, which can be looked up in the
    // table of properties.
    EXPECT_EQ(test::FirstDifference(carried, expected), -1);
}

// Serializes the definition without touching the module file. If this passes and the test above
// fails, the difference arose on the way into the module.
TEST(PropertyList, TheDefinitionSerializesToTheExpectedBytes)
{
    const std::vector<uint8_t> written = resources::SerializePropertyList(resources::ModulePropertyList());
    EXPECT_EQ(test::FirstDifference(written, ExpectedBytes()), -1);
}

// A host steps from property to property by the lengths: the walk must meet every property where
// the table puts it and land on the end after the fifteenth.
TEST(PropertyList, WalkingThePropertiesLandsOnTheEnd)
{
    const std::vector<uint8_t> list = ModuleList();
    ASSERT_EQ(list.size(), 390u);
    EXPECT_EQ(test::Le16(list, 0), 1u);
    EXPECT_EQ(test::Le32(list, 2), 0u);
    ASSERT_EQ(test::Le32(list, 6), 15u);
    // The walk starts just after the version, the zero field and the count.
    size_t at = 10;
    for (const ExpectedProperty& property : Expected()) {
        SCOPED_TRACE(property.key);
        // The 16 header bytes must be there before iterators are formed into them.
        ASSERT_LE(at + 16, list.size());
        EXPECT_EQ(at, property.offset);
        EXPECT_EQ(std::string(list.begin() + static_cast<long>(at), list.begin() + static_cast<long>(at) + 4), "MIB8");
        EXPECT_EQ(std::string(list.begin() + static_cast<long>(at) + 4, list.begin() + static_cast<long>(at) + 8),
                  std::string(property.key.rbegin(), property.key.rend()));
        EXPECT_EQ(test::Le32(list, at + 8), 0u) << "property ID";
        const uint32_t length = test::Le32(list, at + 12);
        EXPECT_EQ(length, property.length);
        // Lengths include the fill, so each next header stays at the same distance from a
        // four-byte boundary.
        EXPECT_EQ(length % 4, 0u);
        // Steps by the length found in the file, not by the table's, as a host without the table
        // has to.
        at += 16 + length;
    }
    EXPECT_EQ(at, 390u);
}

TEST(PropertyList, CodesAreStoredReversedAndExtensionsInReadingOrder)
{
    const std::vector<uint8_t> list = ModuleList();
    ASSERT_EQ(list.size(), 390u);
    // Takes offsets on trust, so the size assertion above must come first.
    const auto text = [&](size_t at, size_t count) {
        return std::string(list.begin() + static_cast<long>(at), list.begin() + static_cast<long>(at + count));
    };
    EXPECT_EQ(text(0x0A + 16, 4), "FIB8");       // kind 8BIF
    EXPECT_EQ(text(0x0A + 4, 4), "dnik");        // the key itself
    // The two codes are reversed one by one and keep their order; reversing all eight bytes would
    // swap them.
    EXPECT_EQ(text(0xCA + 16, 8), "fGNPMIB8");   // PNGf, 8BIM
    // The data starts 16 bytes into the property, and its first four bytes are a version, so the
    // class is at 20 and the event at 24.
    EXPECT_EQ(text(0x6A + 20, 4), "NRml");       // the scripting class lmRN
    EXPECT_EQ(text(0x6A + 24, 4), "llun");       // the event null
    for (size_t at : {0xFAu, 0x10Eu, 0x122u}) EXPECT_EQ(text(at + 16, 4), "PNG ") << at;
    // The stored bytes 00 00 01 00 read as 0x00010000, which is 65536.
    EXPECT_EQ(test::Le32(list, 0x3A + 16), 65536u);  // vers
    EXPECT_EQ(test::Le16(list, 0x14A + 16), 32767u);
    EXPECT_EQ(test::Le16(list, 0x14A + 18), 32767u);
}

// Checks the meaning of the bytes pinned above: codes come back in reading order and flag bytes as
// lists of bit numbers.
TEST(PropertyList, DecodesToWhatTheModuleDeclares)
{
    host::PluginProperties properties;
    std::string error;
    ASSERT_TRUE(host::DecodePropertyList(ModuleList(), &properties, &error)) << error;
    EXPECT_EQ(properties.kind, "8BIF");
    EXPECT_EQ(properties.name, "Lumarine");
    EXPECT_EQ(properties.entryPoint, "PluginMain");
    EXPECT_EQ(properties.version, 65536u);
    EXPECT_EQ(properties.modes, (std::vector<int>{1, 3}));
    EXPECT_EQ(properties.enable, "true");
    EXPECT_EQ(properties.fileType, "PNGf");
    EXPECT_EQ(properties.fileCreator, "8BIM");
    EXPECT_EQ(properties.readTypes, (std::vector<std::string>{"PNGf"}));
    EXPECT_EQ(properties.readCreators, (std::vector<std::string>{"    "}));
    EXPECT_EQ(properties.readExtensions, (std::vector<std::string>{"PNG "}));
    EXPECT_EQ(properties.writeExtensions, (std::vector<std::string>{"PNG "}));
    EXPECT_EQ(properties.filterExtensions, (std::vector<std::string>{"PNG "}));
    EXPECT_EQ(properties.formatFlags, 0x38u);
    // Counted from the top bit of the byte, 0x38 is 0011 1000, so bits 2, 3 and 4 are set.
    EXPECT_EQ(properties.formatFlagBits, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(properties.maxRows, 32767);
    EXPECT_EQ(properties.maxColumns, 32767);
    // Twelve 16-bit values from 24 bytes; the position in the list matters, so the zeros must
    // stay.
    EXPECT_EQ(properties.maxChannels, (std::vector<int16_t>{0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 2, 4}));
    EXPECT_EQ(properties.scriptingVersion, 0u);
    EXPECT_EQ(properties.scriptingClass, "lmRN");
    EXPECT_EQ(properties.scriptingEvent, "null");
    EXPECT_EQ(properties.terminologyNumber, 16000);
    EXPECT_EQ(properties.scriptingName, "AdobeSDK Lumarine");
    // The keys keep the order in which they are stored, so moving a property changes this list
    // too.
    EXPECT_EQ(properties.keys, (std::vector<std::string>{"kind", "name", "vers", "wx86", "hstm", "mode", "enbl", "fmTC",
                                                         "RdTy", "RdEx", "WrEx", "fftE", "fmtf", "mxsz", "mxch"}));
}

// Bit n of the mode flags is image mode n, counted from the first byte's top bit: 0x50 is modes 1
// and 3. The 16-bit modes 10 and 11 are not declared.
TEST(PropertyList, ModeFlagsDeclareGrayscaleAndRgbOnly)
{
    host::PluginProperties properties;
    std::string error;
    ASSERT_TRUE(host::DecodePropertyList(ModuleList(), &properties, &error)) << error;
    // Tries all 32 positions that four flag bytes can hold, so a stray bit anywhere makes one of
    // these checks fail.
    for (int16_t mode = 0; mode < 32; ++mode)
        EXPECT_EQ(host::PluginAcceptsMode(properties, mode), mode == 1 || mode == 3) << mode;
}

}  // namespace
