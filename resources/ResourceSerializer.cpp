/*
 * Encodes property lists, terminology, dialogs and string tables as little-endian bytes, each in a
 * ByteWriter of its own that starts empty, so alignment counts from the start of that writer.
 * ModuleResourceBlobs() runs the serializers over the module's definitions and labels each result
 * with its type, number and language. SerializeResourceBlock() packs such blobs behind a directory
 * of offsets. The "what" strings handed down to the helpers name the offending item when one of
 * them throws.
 */
#include "resources/ResourceSerializer.h"

#include <map>
#include <stdexcept>

#include "resources/CodePage1252.h"
#include "resources/ResourceDirectory.h"

namespace lumarine::resources {
namespace {

// Appends to a growing byte vector. Wider values are built from u8(), low byte first, so the
// result does not depend on the build machine's byte order: u32(0x01020304) gives 04 03 02 01.
class ByteWriter {
public:
    void u8(uint32_t value) { bytes_.push_back(static_cast<uint8_t>(value)); }
    void u16(uint32_t value)
    {
        u8(value & 0xFF);
        u8((value >> 8) & 0xFF);
    }
    void u32(uint32_t value)
    {
        u16(value & 0xFFFF);
        u16(value >> 16);
    }
    // A code's first character is its most significant byte; stored little-endian, the characters
    // come out reversed.
    void code(const std::string& code, const std::string& what)
    {
        // A code has no length field, so any other size would shift every field after it.
        if (code.size() != 4) throw std::invalid_argument(what + ": code \"" + code + "\" is not four characters");
        // "Fmt " is stored as " tmF"; the trailing space counts as a character.
        for (int i = 3; i >= 0; --i) u8(static_cast<unsigned char>(code[static_cast<size_t>(i)]));
    }
    // Writes neither length nor terminator; callers that need one add it themselves.
    void chars(const std::string& text)
    {
        for (char c : text) u8(static_cast<unsigned char>(c));
    }
    // The length goes into one byte before the text, hence the limit of 255: "foo" gives 03 66 6F
    // 6F.
    void pascal(const std::string& text, const std::string& what)
    {
        if (text.size() > 255) throw std::invalid_argument(what + ": text longer than 255 characters");
        u8(static_cast<uint32_t>(text.size()));
        chars(text);
    }
    // Zero-terminated UTF-16LE, from code page 1252.
    void wide(const std::string& text)
    {
        // The cast keeps a byte such as 0xAE at 174 where char is signed; it comes out as AE 00.
        for (char c : text) u16(CodePage1252ToUnicode(static_cast<unsigned char>(c)));
        u16(0);
    }
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    void alignTo(size_t multiple)
    {
        while (bytes_.size() % multiple != 0) u8(0);
    }
    void append(const std::vector<uint8_t>& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    size_t size() const { return bytes_.size(); }
    // A mutable reference, so that a finished serializer can move the buffer out instead of
    // copying it.
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Accepts the signed and the unsigned 16-bit range together, since both fit the same two bytes: -1
// and 65535 are each written FF FF.
void CheckInt16(int64_t value, const std::string& what)
{
    if (value < -32768 || value > 65535) throw std::invalid_argument(what + ": value out of 16-bit range");
}

void WriteField(ByteWriter& out, const Field& field, const std::string& what)
{
    switch (field.kind) {
    case FieldKind::Int16:
        CheckInt16(field.value, what);
        out.u16(static_cast<uint32_t>(field.value) & 0xFFFF);
        break;
    case FieldKind::Int16List:
        for (int value : field.numbers) {
            CheckInt16(value, what);
            out.u16(static_cast<uint32_t>(value) & 0xFFFF);
        }
        break;
    case FieldKind::Int32:
        out.u32(static_cast<uint32_t>(field.value));
        break;
    case FieldKind::Code:
        out.code(field.text, what);
        break;
    case FieldKind::Chars:
        out.chars(field.text);
        break;
    case FieldKind::PascalString:
        out.pascal(field.text, what);
        break;
    case FieldKind::CString:
        out.chars(field.text);
        out.u8(0);
        break;
    // Here value is the number of flag bytes, and numbers lists the bits to set, counted from the
    // most significant bit of the first byte.
    case FieldKind::FlagBits: {
        // Checked before the cast to size_t, which would turn a negative count into a huge one.
        if (field.value < 0) throw std::invalid_argument(what + ": negative flag byte count");
        std::vector<uint8_t> flags(static_cast<size_t>(field.value), 0);
        for (int bit : field.numbers) {
            if (bit < 0 || static_cast<size_t>(bit) >= flags.size() * 8)
                throw std::invalid_argument(what + ": flag bit " + std::to_string(bit) + " outside its bytes");
            // With two flag bytes, bit 10 falls in byte 1 as 0x80 >> 2 = 0x20. A bit listed twice
            // changes nothing.
            flags[static_cast<size_t>(bit) / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
        out.append(flags);
        break;
    }
    case FieldKind::Zeros:
        if (field.value < 0) throw std::invalid_argument(what + ": negative zero count");
        out.zeros(static_cast<size_t>(field.value));
        break;
    }
}

// The limit is 0x7FFF rather than 0xFFFF, so the count stays non-negative even when read as a
// signed 16-bit number.
uint16_t Count16(size_t count, const std::string& what)
{
    if (count > 0x7FFF) throw std::invalid_argument(what + ": too many items");
    return static_cast<uint16_t>(count);
}

}  // namespace

std::vector<uint8_t> SerializePropertyList(const PropertyList& list)
{
    ByteWriter out;
    out.u16(static_cast<uint16_t>(list.formatMarker));
    out.u32(list.version);
    out.u32(static_cast<uint32_t>(list.properties.size()));
    for (const Property& property : list.properties) {
        const std::string what = "property \"" + property.key + "\"";
        // The length precedes the data in the output but is known only once the fields are
        // written, so they are collected here first.
        ByteWriter data;
        for (const Field& field : property.data) WriteField(data, field, what);
        // Hosts step from property to property by the length, and expect each to start on a
        // multiple of 4.
        data.alignTo(4);
        out.code(property.vendor, what);
        out.code(property.key, what);
        out.u32(property.id);
        // The length includes the padding: 5 bytes of fields are padded to 8, and 8 is written.
        out.u32(static_cast<uint32_t>(data.size()));
        out.append(data.bytes());
    }
    return std::move(out.bytes());
}

std::vector<uint8_t> SerializeTerminology(const Terminology& terminology)
{
    // Nothing is aligned: every item follows the one before it, at odd offsets too.
    ByteWriter out;
    out.u16(static_cast<uint16_t>(terminology.formatMarker));
    out.u8(terminology.majorVersion);
    out.u8(terminology.minorVersion);
    out.u16(static_cast<uint16_t>(terminology.languageCode));
    out.u16(static_cast<uint16_t>(terminology.scriptCode));
    out.u16(Count16(terminology.suites.size(), "terminology suites"));
    for (const TermSuite& suite : terminology.suites) {
        const std::string what = "suite \"" + suite.name + "\"";
        out.pascal(suite.name, what);
        out.pascal(suite.description, what);
        // A suite has its description before its code; classes and properties below have the code
        // first.
        out.code(suite.id, what);
        out.u16(static_cast<uint16_t>(suite.level));
        out.u16(static_cast<uint16_t>(suite.version));
        // An empty list still needs its count, because a reader finds each item only by stepping
        // over those before it.
        out.u16(0);  // events
        out.u16(Count16(suite.classes.size(), what));
        for (const TermClass& termClass : suite.classes) {
            const std::string classWhat = "class \"" + termClass.name + "\"";
            out.pascal(termClass.name, classWhat);
            out.code(termClass.id, classWhat);
            out.pascal(termClass.description, classWhat);
            out.u16(Count16(termClass.properties.size(), classWhat));
            for (const TermProperty& property : termClass.properties) {
                const std::string propertyWhat = "terminology property \"" + property.name + "\"";
                out.pascal(property.name, propertyWhat);
                out.code(property.id, propertyWhat);
                out.code(property.type, propertyWhat);
                out.pascal(property.description, propertyWhat);
                out.u16(property.flags);
            }
            out.u16(0);  // elements
        }
        out.u16(0);  // comparison operators
        out.u16(0);  // enumerations
    }
    return std::move(out.bytes());
}

std::vector<uint8_t> SerializeDialog(const Dialog& dialog)
{
    ByteWriter out;
    out.u32(dialog.style);
    out.u32(0);  // extended style
    out.u16(Count16(dialog.controls.size(), "dialog controls"));
    out.u16(static_cast<uint16_t>(dialog.x));
    out.u16(static_cast<uint16_t>(dialog.y));
    out.u16(static_cast<uint16_t>(dialog.width));
    out.u16(static_cast<uint16_t>(dialog.height));
    out.u16(0);  // no menu
    out.u16(0);  // the system's dialog class
    out.wide(dialog.caption);
    // The font is there only with DS_SETFONT; resource compilers set it whenever a FONT is given.
    if ((dialog.style & 0x40u) != 0) {
        out.u16(dialog.fontPoints);
        out.wide(dialog.fontName);
    }
    for (const DialogControl& control : dialog.controls) {
        // The padding goes before a control, so none follows the last. A control with the text
        // "OK" takes 18 + 4 + 6 + 2 = 30 bytes, and two zeros precede the next one.
        out.alignTo(4);  // each control template starts on a 32-bit boundary
        out.u32(ControlStyle(control.kind));
        out.u32(0);
        out.u16(static_cast<uint16_t>(control.x));
        out.u16(static_cast<uint16_t>(control.y));
        out.u16(static_cast<uint16_t>(control.width));
        out.u16(static_cast<uint16_t>(control.height));
        out.u16(control.id);
        out.u16(0xFFFF);  // a predefined class by atom:
        out.u16(0x0080);  // Button
        out.wide(control.text);
        out.u16(0);  // no creation data
    }
    return std::move(out.bytes());
}

std::vector<ResourceBlob> SerializeStringTable(const StringTableEntry* entries, size_t count, uint16_t language)
{
    // The ordered map returns blocks by ascending number, whatever the order of the entries. It
    // holds pointers into the caller's array, used only during this call.
    std::map<uint16_t, std::vector<const StringTableEntry*>> blocks;
    for (size_t i = 0; i < count; ++i) {
        // Number 16989 goes to block 16989 / 16 + 1 = 1062, slot 13, while 16992 starts block 1063
        // at slot 0.
        const uint16_t block = static_cast<uint16_t>(entries[i].number / 16 + 1);
        std::vector<const StringTableEntry*>& slots = blocks[block];
        // Gives a new block its 16 null slots; for a block already begun this changes nothing.
        slots.resize(16, nullptr);
        const StringTableEntry*& slot = slots[entries[i].number % 16];
        if (slot != nullptr)
            throw std::invalid_argument("string " + std::to_string(entries[i].number) + " is defined twice");
        slot = &entries[i];
    }
    std::vector<ResourceBlob> result;
    for (const auto& [block, slots] : blocks) {
        ByteWriter out;
        for (const StringTableEntry* entry : slots) {
            // An unused slot and an entry with null text both become a bare zero length, which
            // keeps the later strings at their positions.
            const std::string text = entry != nullptr && entry->text != nullptr ? entry->text : "";
            // Text this long can only come from a real entry, so entry is not null in the message.
            if (text.size() > 0xFFFF)
                throw std::invalid_argument("string " + std::to_string(entry->number) + " is too long");
            // Each code page 1252 byte becomes one UTF-16 unit, so the byte count is also the
            // length in units.
            out.u16(static_cast<uint32_t>(text.size()));
            for (char c : text) out.u16(CodePage1252ToUnicode(static_cast<unsigned char>(c)));
        }
        result.push_back({kStringTableType, block, language, std::move(out.bytes())});
    }
    return result;
}

std::vector<ResourceBlob> ModuleResourceBlobs()
{
    std::vector<ResourceBlob> blobs;
    blobs.push_back({"PIPL", kPropertyListNumber, kResourceLanguage, SerializePropertyList(ModulePropertyList())});
    blobs.push_back({"AETE", kTerminologyNumber, kResourceLanguage, SerializeTerminology(ModuleTerminology())});
    // The returned vector lives until the loop ends, so its blobs can be moved out.
    for (ResourceBlob& block : SerializeStringTable(kStringTable, kStringTableCount, kResourceLanguage))
        blobs.push_back(std::move(block));
    blobs.push_back({kDialogType, kDialogNumber, kResourceLanguage, SerializeDialog(ModuleDialog())});
    return blobs;
}

// Works in two passes, as the directory stands before the data it points to: the first computes
// the offsets, the second writes. Both must round and order the blobs alike, or the offsets would
// miss their data.
std::vector<uint8_t> SerializeResourceBlock(const std::vector<ResourceBlob>& blobs)
{
    if (blobs.size() > 0xFFFF) throw std::invalid_argument("too many resources");
    // Checked before any writing, because a type longer than its field would make the padding
    // count below wrap around.
    for (const ResourceBlob& blob : blobs) {
        if (blob.type.empty() || blob.type.size() > kResourceTypeFieldSize)
            throw std::invalid_argument("resource type \"" + blob.type + "\" must have 1 to 8 characters");
    }
    // These sizes must match what is written below, including the 12 header bytes (4 + 2 + 2 + 4).
    size_t offset = kResourceDirectoryHeaderSize + blobs.size() * kResourceDirectoryEntrySize;
    std::vector<uint32_t> offsets;
    for (const ResourceBlob& blob : blobs) {
        // Rounds up to a multiple of 4: 33 becomes 36, and 32 stays.
        offset = (offset + 3) & ~static_cast<size_t>(3);
        offsets.push_back(static_cast<uint32_t>(offset));
        offset += blob.bytes.size();
    }
    const size_t total = (offset + 3) & ~static_cast<size_t>(3);
    // No offset exceeds the total, so this one check also covers the offsets narrowed to 32 bits
    // above.
    if (total > 0xFFFFFFFFu) throw std::invalid_argument("resources too large");

    ByteWriter out;
    out.chars("LMRS");
    out.u16(kResourceDirectoryVersion);
    out.u16(static_cast<uint32_t>(blobs.size()));
    out.u32(static_cast<uint32_t>(total));
    for (size_t i = 0; i < blobs.size(); ++i) {
        out.chars(blobs[i].type);
        // A type that fills the whole field is followed by no zero, so readers must bound it by
        // the field size.
        out.zeros(kResourceTypeFieldSize - blobs[i].type.size());
        out.u16(blobs[i].number);
        out.u16(blobs[i].language);
        out.u32(offsets[i]);
        out.u32(static_cast<uint32_t>(blobs[i].bytes.size()));
    }
    for (size_t i = 0; i < blobs.size(); ++i) {
        out.alignTo(4);
        out.append(blobs[i].bytes);
    }
    // Brings the buffer to the total already written in the header.
    out.alignTo(4);
    return std::move(out.bytes());
}

}  // namespace lumarine::resources
