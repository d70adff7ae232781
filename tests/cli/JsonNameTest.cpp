// File names in info's JSON: text that a JSON reader turns back into the name's bytes, and the
// bytes themselves beside a name that is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "cli/JsonName.h"

using namespace lumarine::cli;

namespace {

struct NameCase {
    const char* what;
    std::string name;
    std::string members;
};

TEST(JsonName, EveryNameComesBackToItsBytes)
{
    const NameCase cases[] = {
        {"plain", "ramp.png", R"("file": "ramp.png")"},
        {"quote and backslash", "a\"b\\c.png", R"("file": "a\"b\\c.png")"},
        {"control characters", "a\x01\x1b[2J\x7f.png", R"("file": "a\u0001\u001b[2J\u007f.png")"},
        {"letters beyond ASCII", "phötö — 日本.png", R"("file": "phötö — 日本.png")"},
        // Valid UTF-8 that a terminal would act on or that reorders text: escaped as the
        // character, not as its bytes.
        {"C1 control and bidi override", "a\xc2\x9b" "b\xe2\x80\xae" "c.png", R"("file": "a\u009bb\u202ec.png")"},
        {"stray bytes", "bad\xff\xfe.png", R"("file": "bad\ufffd\ufffd.png", "file_base64": "YmFk//4ucG5n")"},
        {"cut-short sequence", "x\xe6\x97", R"("file": "x\ufffd\ufffd", "file_base64": "eOaX")"},
        {"overlong slash", "a\xc0\xaf", R"("file": "a\ufffd\ufffd", "file_base64": "YcCv")"},
        {"surrogate half", "\xed\xa0\x80", R"("file": "\ufffd\ufffd\ufffd", "file_base64": "7aCA")"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(JsonFileMembers(c.name), c.members) << c.what;
}

}  // namespace
