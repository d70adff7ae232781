/*
 * Saves an RGB document with alpha through one host session, then opens the bytes in a second one
 * and expects equal pixels, so that nothing but the file can carry them across.
 */
#include <gtest/gtest.h>

#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

TEST(Smoke, SaveThenOpenGivesTheSameDocument)
{
    auto session = test::MakeSession();
    auto document = test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 4, 17, 9));
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session, document, &file), noErr);
    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    // In PNG, colour type 6 is truecolour with alpha, matching the four planes.
    EXPECT_EQ(decoded.colorType, 6);

    auto reader = test::MakeSession();
    ASSERT_EQ(test::OpenFromMemory(*reader, file), noErr);
    auto opened = std::dynamic_pointer_cast<host::Document>(reader->document());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->pixels(), document->pixels());
    EXPECT_TRUE(reader->record.violations.empty());
}
