// Message texts: PString building, number formatting, marker substitution, the string table and
// the two boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostservices/Alerts.h"
#include "hostservices/MessageText.h"
#include "platform/Platform.h"
#include "resources/StringTable.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// Builds a text with a length byte, the characters and, from the memset, zeros behind them. The
// length is cast to one byte while the copy takes the whole string, so a caller must pass no more
// than the character array and that byte can hold; the longest text passed here has 254
// characters.
PString Text(const std::string& characters)
{
    PString text;
    std::memset(&text, 0, sizeof text);
    text.length = static_cast<uint8_t>(characters.size());
    std::memcpy(text.characters, characters.data(), characters.size());
    return text;
}

// Goes by the length byte and does not look for the terminating zero, so a wrong length shows up
// in the comparison. Tests that care about the terminator check it separately.
std::string Characters(const PString& text)
{
    return std::string(text.characters, text.length);
}

std::string Loaded(unsigned number, int capacity = 256)
{
    // One byte more than the capacity that the call is told of, all filled with 'Z': a zero found
    // behind the copied characters must have been stored by the call, and the check stays inside
    // the buffer even if the call reports the full capacity.
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, 'Z');
    const int copied = PlatformLoadString(nullptr, number, buffer.data(), capacity);
    if (copied == 0) return "<none>";
    EXPECT_EQ(buffer[static_cast<size_t>(copied)], 0) << number;
    return std::string(buffer.data(), static_cast<size_t>(copied));
}

// The registered sign as the single byte of Windows-1252, not the two bytes of UTF-8, so it counts
// as one character toward the 254 limit.
const std::string kRegistered = "\xAE";

}  // namespace

TEST(PStringText, ClearTextEmptiesTheText)
{
    PString text = Text("abc");
    ClearText(&text);
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(text.characters[0], 0);
}

struct AppendCase {
    int destinationLength;
    const char* source;  // as a zero-terminated text, start 0
    // May be zero or negative; both append nothing.
    int16_t count;
    int lengthAfter;
};

// The cases sit on both sides of the limit: 250 + 3 fits and gives 253, 250 + 4 fills the text
// exactly, and 250 + 5 loses its last character.
TEST(PStringText, AppendTextCutsAt254AndEndsWithAZero)
{
    const AppendCase cases[] = {
        {250, "ABCDEFGHIJ", 10, 254}, {250, "ABCD", 4, 254}, {250, "ABCDE", 5, 254}, {250, "ABC", 3, 253},
        {0, "ABC", 3, 3},             {254, "A", 1, 254},    {253, "AB", 2, 254},   {10, "ABC", 0, 10},
        {10, "ABC", -3, 10},          {0, "", 0, 0},
    };
    for (const AppendCase& c : cases) {
        PString text = Text(std::string(static_cast<size_t>(c.destinationLength), 'd'));
        // A byte that is not zero where the terminator belongs, so that storing it shows.
        if (c.destinationLength < 255) text.characters[c.destinationLength] = 'Z';
        AppendText(&text, c.source, 0, c.count);
        const std::string label = std::to_string(c.destinationLength) + " + " + std::to_string(c.count);
        ASSERT_EQ(text.length, c.lengthAfter) << label;
        // How much of the source should have arrived. For 250 + 10 the text ends at 254, so 254 -
        // 250 = 4 and the expected addition is "ABCD"; for a count of -3 it is 0.
        const size_t added = static_cast<size_t>(c.lengthAfter - c.destinationLength);
        EXPECT_EQ(Characters(text), std::string(static_cast<size_t>(c.destinationLength), 'd') +
                                         std::string(c.source, added))
            << label;
        // The 'Z' planted above makes this hold for the cases that append nothing too: a count of
        // 0 or -3 on ten characters must still leave a zero at index 10.
        EXPECT_EQ(text.characters[text.length], 0) << label;
    }
}

// Seen as a source, a PString starts with its length byte at index 0, so its first character is at
// index 1, and a start of 0 would copy the length as a character.
TEST(PStringText, AppendTextTakesAPStringFromIndexOne)
{
    std::string hundred;
    // Runs from '!' to 'z', 90 different printable characters before it repeats, so a copy that
    // starts one place off differs from the expected text.
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('!' + i % 90);
    const PString source = Text(hundred);
    PString text = Text(std::string(200, 'd'));
    AppendText(&text, PStringSource(&source), 1, source.length);
    ASSERT_EQ(text.length, 254);
    // Of the hundred characters only 254 - 200 = 54 find room.
    EXPECT_EQ(Characters(text), std::string(200, 'd') + hundred.substr(0, 54));
    EXPECT_EQ(text.characters[254], 0);

    PString small = Text("ab");
    AppendText(&small, PStringSource(&source), 3, 4);  // the third to sixth characters
    EXPECT_EQ(Characters(small), "ab" + hundred.substr(2, 4));
}

// INT32_MIN is among the cases because its magnitude, 2147483648, does not fit in an int32_t, so
// negating it in that type would overflow.
TEST(Numbers, FormatIntegerWritesPlainDecimalDigits)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"},   {7, "7"},         {-7, "-7"},          {100, "100"},
        {-10, "-10"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        // The target starts with a longer text, so a formatter that appended, or left the old
        // length standing, would fail.
        PString text = Text("junk that is longer than any number");
        FormatInteger(c.first, &text);
        EXPECT_EQ(Characters(text), c.second) << c.first;
        EXPECT_EQ(text.characters[text.length], 0);
    }
}

TEST(Numbers, IntPowerMultipliesOut)
{
    EXPECT_EQ(IntPower(10, 0), 1.0);
    EXPECT_EQ(IntPower(0, 0), 1.0);
    EXPECT_EQ(IntPower(10, 1), 10.0);
    EXPECT_EQ(IntPower(10, 3), 1000.0);
    EXPECT_EQ(IntPower(2, 10), 1024.0);
    // The square needs more than the 53 bits that a double holds exactly, so the expected value is
    // written as the same product, rounded in the same way.
    EXPECT_EQ(IntPower(4294967295u, 2), 4294967295.0 * 4294967295.0);
}

struct DecimalCase {
    double value;
    int16_t decimals;
    const char* text;
};

// Rounding comes first, then trailing zeros go until one decimal is left: 0.999 with two decimals
// rounds to 1.00 and is written "1.0". Zero decimals still give one, so 0.5 becomes "1.0". The
// zero inside 1.05 stays, and -0.5 keeps its sign although its whole part is 0.
TEST(Numbers, FormatDecimalRoundsAndKeepsAtLeastOneDecimal)
{
    const DecimalCase cases[] = {
        {2.5, 1, "2.5"},   {3, 1, "3.0"},     {0.999, 2, "1.0"},  {9.96, 1, "10.0"},  {12, 0, "12.0"},
        {0.5, 0, "1.0"},   {1.05, 2, "1.05"}, {-2.5, 1, "-2.5"},  {-0.5, 1, "-0.5"},  {0, 1, "0.0"},
        {123.456, 2, "123.46"}, {-3, 1, "-3.0"},
    };
    for (const DecimalCase& c : cases) {
        PString text;
        std::memset(&text, 0, sizeof text);
        FormatDecimal(&text, c.value, c.decimals);
        EXPECT_EQ(Characters(text), c.text) << c.value << " with " << c.decimals;
    }
}

// The index of a parameter is the digit of its marker, so ^0, ^1 and ^2 are markers and ^3 is
// plain text.
struct SubstituteCase {
    const char* text;
    const char* params[3];  // null: absent
    const char* result;
};

// With "Q" for ^1, "^1^1" first becomes "Q^1"; the scan goes on at index 1, which holds the second
// caret, and the result is "QQ". With an empty parameter the same text shrinks to "^1" and index 1
// is already past that caret, so the marker stays.
TEST(Substitution, MarkersAreReplacedInOneLeftToRightScan)
{
    const SubstituteCase cases[] = {
        {"a^1b^1c", {nullptr, "XY", nullptr}, "aXYbXYc"},
        {"^^1", {nullptr, "Z", nullptr}, "^Z"},
        {"^3^", {nullptr, "P", "Q"}, "^3^"},
        {"^1^2", {nullptr, "AB", "CD"}, "ABCD"},
        {"^1", {nullptr, "", nullptr}, ""},
        // The scan resumes where the digit stood: the marker now under the caret's place is skipped.
        {"^0^1", {"", "Q", nullptr}, "^1"},
        {"^0x^1", {"", "Q", nullptr}, "xQ"},
        {"^1^1", {nullptr, "", nullptr}, "^1"},
        {"^1^1", {nullptr, "Q", nullptr}, "QQ"},
        {"x1 y2 z0", {"A", "B", "C"}, "x1 y2 z0"},
        {"end^", {nullptr, "B", nullptr}, "end^"},
        {"^x1", {nullptr, "B", nullptr}, "^x1"},
        {"^2 and ^0", {"zero", nullptr, "two"}, "two and zero"},
        {"no markers", {nullptr, nullptr, nullptr}, "no markers"},
        {"", {nullptr, "B", nullptr}, ""},
    };
    for (const SubstituteCase& c : cases) {
        PString text = Text(c.text);
        PString params[3];
        const PString* given[3] = {nullptr, nullptr, nullptr};
        // An absent parameter stays a null pointer, while an empty one is passed as a pointer to a
        // text of length 0. The array outside this loop keeps the texts alive for the call below.
        for (int i = 0; i < 3; ++i)
            if (c.params[i] != nullptr) {
                params[i] = Text(c.params[i]);
                given[i] = &params[i];
            }
        SubstituteParams(&text, given[0], given[1], given[2]);
        EXPECT_EQ(Characters(text), c.result) << c.text;
    }
}

// The first marker leaves 200 + 2 characters, and the second replacement would make 400, so the
// cut falls inside the second parameter.
TEST(Substitution, ALongParameterIsCutAt254)
{
    PString text = Text("^1^1");
    const PString param = Text(std::string(200, 'x'));
    SubstituteParams(&text, nullptr, &param, nullptr);
    EXPECT_EQ(Characters(text), std::string(254, 'x'));
}

TEST(Substitution, TheHostVersionWarning)
{
    PString text = Text(Loaded(kRequiresHostTextNumber));
    const PString version = Text("2.5");
    SubstituteParams(&text, nullptr, &version, nullptr);
    EXPECT_EQ(Characters(text), "This plug-in requires Adobe Photoshop" + kRegistered + " 2.5 or later functionality.");
}

TEST(TextLoading, HoldsExactlyTheModuleTexts)
{
    EXPECT_EQ(Loaded(16989), "Lumarine: ref num=^0.");
    EXPECT_EQ(Loaded(16990), "An integer is required between ^1 and ^2.");
    EXPECT_EQ(Loaded(16991), "A decimal number is required between ^1 and ^2.");
    EXPECT_EQ(Loaded(16992), "This plug-in requires Adobe Photoshop" + kRegistered + " ^1 or later functionality.");
    EXPECT_EQ(Loaded(16993), "This plug-in is incompatible with this version of the host program.");
    // The backslashes before the apostrophes are characters of the stored text itself, and the
    // module's text must keep them.
    EXPECT_EQ(Loaded(16994), "the required suite \\'^0\\' is unavailable");
    // Mostly the direct neighbours of numbers in use, where a lookup that is off by one would
    // return a text.
    for (unsigned none : {0u, 1u, 15999u, 16001u, 16003u, 16988u, 16995u, 65535u})
        EXPECT_EQ(Loaded(none), "<none>") << none;

    // The one-line form: no line feeds, backslash-n pairs in their place.
    const std::string line = Loaded(16002);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("Lumarine\\n\\nVersion 0.8b Release  (4 Mar 2002)\\n", 0), 0u);
    const std::string tail =
        "\\n\\nA file format module for writing PNG files in Adobe Photoshop" + kRegistered + ".\\n\\n\\n\\n";
    // Must stop the test here: with a shorter line the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

// The terminator takes one place of the capacity, so 10 gives the nine characters of "This plug"
// and 2 gives one.
TEST(TextLoading, LoadingCutsToOneLessThanTheCapacity)
{
    EXPECT_EQ(Loaded(16993, 10), "This plug");
    EXPECT_EQ(Loaded(16993, 2), "T");
    char untouched[4] = {'a', 'b', 'c', 0};
    // With a capacity of 0 there is no room even for the terminator, so nothing may be written. A
    // number without a text also leaves the buffer alone, though there is room.
    EXPECT_EQ(PlatformLoadString(nullptr, 16993, untouched, 0), 0);
    EXPECT_EQ(PlatformLoadString(nullptr, 16001, untouched, 4), 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(WarningBox, ShowZeroShowsNothingAndAnswersZero)
{
    auto session = test::MakeSession();
    session->onBox = [](const host::BoxShown&) { return 7; };
    const PString version = Text("2.5");
    // Neither the expected 0 nor the 7 that a shown box would answer, so a call that never ran is
    // told apart from both.
    int16_t answer = -1;
    session->runAsCurrent([&] { answer = ShowWarningBox(nullptr, 0, 0, kRequiresHostTextNumber, &version, nullptr); });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(session->record.boxes.empty());
}

// A number that yields no text does not suppress the box: it appears with an empty message, and
// its answer still comes back.
TEST(WarningBox, ShowsTheTextWithItsParametersAndAnswersTheBox)
{
    struct Case {
        int16_t number;
        const char* param1;
        std::string text;
    };
    const Case cases[] = {
        {0, "2.5", ""},  // no text number: an empty message
        {-5, "2.5", ""},
        {16001, "2.5", ""},  // a number with no text
        {kRequiresHostTextNumber, "2.5",
         "This plug-in requires Adobe Photoshop" + kRegistered + " 2.5 or later functionality."},
        {kRequiresHostTextNumber, "3.0",
         "This plug-in requires Adobe Photoshop" + kRegistered + " 3.0 or later functionality."},
        {kIncompatibleHostTextNumber, "2.5", "This plug-in is incompatible with this version of the host program."},
    };
    for (const Case& c : cases) {
        // A new session for each case, so that the count of one box below belongs to this case
        // alone.
        auto session = test::MakeSession();
        session->onBox = [](const host::BoxShown&) { return 7; };
        const PString param = Text(c.param1);
        int16_t answer = -1;
        session->runAsCurrent([&] { answer = ShowWarningBox(nullptr, 0x99, 1, c.number, &param, nullptr); });
        EXPECT_EQ(answer, 7) << c.number;
        ASSERT_EQ(session->record.boxes.size(), 1u) << c.number;
        const host::BoxShown& box = session->record.boxes[0];
        EXPECT_EQ(box.text, c.text) << c.number;
        EXPECT_EQ(box.owner, 0x99);
        EXPECT_FALSE(box.hasCaption) << "the system's default title";
        EXPECT_EQ(box.style, 0x30u);
    }
}

TEST(WarningBox, TheMessageIsCutAt254Characters)
{
    auto session = test::MakeSession();
    const PString param = Text(std::string(250, 'v'));
    session->runAsCurrent([&] { ShowWarningBox(nullptr, 0, 1, kRequiresHostTextNumber, &param, nullptr); });
    ASSERT_EQ(session->record.boxes.size(), 1u);
    // The words before the version take 39 characters, so 215 of the 250 'v' remain and the rest
    // of the sentence is lost; that is why the expected text leaves it out.
    const std::string expected = "This plug-in requires Adobe Photoshop" + kRegistered + " " + std::string(250, 'v');
    EXPECT_EQ(session->record.boxes[0].text, expected.substr(0, 254));
}

TEST(AboutBox, ShowsTheSevenLinesUnderAnEmptyTitleOwnedByTheHostWindow)
{
    auto session = test::MakeSession();
    session->setup.ownerWindow = 0x5678;
    EXPECT_EQ(session->callAbout(), 1);
    ASSERT_EQ(session->record.boxes.size(), 1u);
    const host::BoxShown& box = session->record.boxes[0];

    std::string fromTable;
    for (size_t i = 0; i < kStringTableCount; ++i)
        if (kStringTable[i].number == kAboutTextNumber) fromTable = kStringTable[i].text;
    // A message is cut at 254 characters, so the table's text has to fit for the box to show it
    // whole.
    ASSERT_LE(fromTable.size(), 254u);
    EXPECT_EQ(box.text, fromTable);

    std::vector<std::string> lines;
    size_t from = 0;
    // Splits at real line feeds, not at the backslash-n pairs of text 16002, and keeps empty
    // lines. The last line has no line feed behind it and is added after the loop.
    for (size_t at; (at = box.text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(box.text.substr(from, at - from));
    lines.push_back(box.text.substr(from));
    ASSERT_EQ(lines.size(), 7u) << box.text;
    EXPECT_EQ(lines[0], "Lumarine");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Version 0.8b Release  (4 Mar 2002)");
    EXPECT_FALSE(lines[3].empty());  // the maker's notice
    EXPECT_FALSE(lines[4].empty());
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "A file format module for writing PNG files in Adobe Photoshop" + kRegistered + ".");

    // Text 16001 does not exist: an empty caption, handed over as a text, not as no caption.
    EXPECT_TRUE(box.hasCaption);
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(box.owner, 0x5678);
    EXPECT_EQ(box.style, 0x40u);
    // Showing the box must leave the session's data slot at zero.
    EXPECT_EQ(session->dataSlot(), 0);
}

TEST(AboutBox, WithoutPlatformDataTheBoxHasNoOwner)
{
    auto session = test::MakeSession();
    // Every field is zero, so the record carries no platform data to take an owner window from;
    // the box must still appear, with owner 0.
    AboutRecord about{};
    session->runAsCurrent([&] { ShowAboutBox(&about, nullptr, kAboutTextNumber); });
    ASSERT_EQ(session->record.boxes.size(), 1u);
    EXPECT_EQ(session->record.boxes[0].owner, 0);
    EXPECT_EQ(session->record.boxes[0].text.rfind("Lumarine\n", 0), 0u);
}
