// The dialog the module carries, decoded from the file as a Windows DLGTEMPLATE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ResourceReader.h"
#include "tests/resources/ModuleFile.h"

using namespace lumarine;

namespace {

// Decode fills one of these for each control record in stored order. The zero defaults stand only
// until the reads overwrite them.
struct Control {
    uint32_t style = 0, extendedStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned id = 0;
    unsigned classAtom = 0;  // 0x0080 for a button
    std::u16string text;
    unsigned creationData = 0;
};

// Decode leaves points and font at their defaults when the style lacks the font bit. The end field
// is the offset just after the last control.
struct DialogTemplate {
    uint32_t style = 0, extendedStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned menu = 0, windowClass = 0;
    std::u16string caption;
    unsigned points = 0;
    std::u16string font;
    std::vector<Control> controls;
    size_t end = 0;
};

// Reads the template by Windows' rules; every read is checked (at() throws past the end).
class Reader {
public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // The position moves before the read, so after a throw it already lies past the failed field.
    unsigned u16() { at_ += 2; return test::Le16(bytes_, at_ - 2); }
    uint32_t u32() { at_ += 4; return test::Le32(bytes_, at_ - 4); }
    int s16() { return static_cast<int16_t>(u16()); }
    std::u16string text()
    {
        std::u16string out;
        // The terminating zero is consumed too: an empty text still takes two bytes, and the next
        // read starts behind it.
        for (unsigned c = u16(); c != 0; c = u16()) out += static_cast<char16_t>(c);
        return out;
    }
    // Rounds up to a multiple of four, counted from the start of the resource: 5 becomes 8, while
    // 8 stays 8.
    void align() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
    size_t at() const { return at_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

DialogTemplate Decode(const std::vector<uint8_t>& bytes)
{
    Reader in(bytes);
    DialogTemplate dialog;
    dialog.style = in.u32();
    dialog.extendedStyle = in.u32();
    const unsigned count = in.u16();
    dialog.x = in.s16();
    dialog.y = in.s16();
    dialog.width = in.s16();
    dialog.height = in.s16();
    dialog.menu = in.u16();         // 0: none (0xFFFF would introduce an ordinal)
    dialog.windowClass = in.u16();  // 0: the system's dialog class
    dialog.caption = in.text();
    // Without this bit the two font fields are absent, and reading them would eat into the first
    // control.
    if (dialog.style & 0x40) {  // DS_SETFONT
        dialog.points = in.u16();
        dialog.font = in.text();
    }
    for (unsigned i = 0; i < count; ++i) {
        // The padding comes before a control, never after the last one, so the final offset can
        // equal the resource's size.
        in.align();
        Control control;
        control.style = in.u32();
        control.extendedStyle = in.u32();
        control.x = in.s16();
        control.y = in.s16();
        control.width = in.s16();
        control.height = in.s16();
        control.id = in.u16();
        // A mismatch is recorded but decoding goes on, so the next word is taken as the atom
        // either way.
        EXPECT_EQ(in.u16(), 0xFFFFu) << "the class is given by atom";
        control.classAtom = in.u16();
        control.text = in.text();
        control.creationData = in.u16();
        dialog.controls.push_back(control);
    }
    dialog.end = in.at();
    return dialog;
}

TEST(Dialog, TheFileCarriesTheSimpleFormatDialog)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), "#5", 16000, 1033, &bytes, &error)) << error;
    const DialogTemplate dialog = Decode(bytes);
    // Worked through: the header, caption and font take 60 bytes, the first control 32 and the
    // second 40, which gives 132.
    EXPECT_EQ(dialog.end, bytes.size()) << "bytes after the last control";
    EXPECT_EQ(dialog.style, 0x80C000C4u);
    EXPECT_EQ(dialog.extendedStyle, 0u);
    EXPECT_EQ(dialog.width, 159);
    EXPECT_EQ(dialog.height, 93);
    EXPECT_EQ(dialog.menu, 0u);
    EXPECT_EQ(dialog.windowClass, 0u);
    EXPECT_EQ(dialog.caption, u"SimpleFormat");
    EXPECT_EQ(dialog.points, 8u);
    EXPECT_EQ(dialog.font, u"Helv");
    // Fatal on a mismatch, because the loop below indexes both controls.
    ASSERT_EQ(dialog.controls.size(), 2u);

    const struct {
        const char16_t* text;
        unsigned id;
        int x, y;
        uint32_t buttonStyle;  // BS_DEFPUSHBUTTON or BS_PUSHBUTTON
    } expected[] = {{u"&OK", 1, 104, 3, 1}, {u"&Cancel", 2, 104, 20, 0}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Control& control = dialog.controls[i];
        EXPECT_EQ(control.text, expected[i].text);
        EXPECT_EQ(control.id, expected[i].id);
        EXPECT_EQ(control.x, expected[i].x);
        EXPECT_EQ(control.y, expected[i].y);
        EXPECT_EQ(control.width, 50);
        EXPECT_EQ(control.height, 14);
        EXPECT_EQ(control.classAtom, 0x0080u);
        // The low four bits hold the button type, so 0x50010001 gives 1 here and leaves 0x50010000
        // for the check below.
        EXPECT_EQ(control.style & 0xF, expected[i].buttonStyle);
        // A child window, visible, reached by the Tab key: what resource compilers give buttons.
        EXPECT_EQ(control.style & ~0xFu, 0x50010000u);
        EXPECT_EQ(control.extendedStyle, 0u);
        EXPECT_EQ(control.creationData, 0u);
    }
}

}  // namespace
