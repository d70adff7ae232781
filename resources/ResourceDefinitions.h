// The module's resources as data: the property list, the scripting terminology, the dialog and
// (in StringTable.h) the string table, each written once in the shape it has, whatever carries it.
// ResourceSerializer turns them into the exact bytes a host reads; the build tool puts those bytes
// into the Linux module's resource section or writes them out as a Windows resource script.
#ifndef LUMARINE_RESOURCES_RESOURCEDEFINITIONS_H
#define LUMARINE_RESOURCES_RESOURCEDEFINITIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "resources/StringTable.h"

namespace lumarine::resources {

// Every resource of the module is U.S. English, the string table's language.
constexpr uint16_t kResourceLanguage = kStringTableLanguage;
constexpr uint16_t kPropertyListNumber = 16000;
constexpr uint16_t kTerminologyNumber = 16000;
constexpr uint16_t kDialogNumber = 16000;

// The module's scripting class, named by the property list and declared by the terminology.
constexpr const char* kScriptingClass = "lmRN";

// ---- Property list ----

// One piece of a property's data.
enum class FieldKind {
    Int16,         // signed 16-bit, little-endian
    Int16List,     // several of them, back to back
    Int32,         // 32-bit, little-endian
    Code,          // four-character code, a 32-bit value stored little-endian (characters reversed)
    Chars,         // characters as they read, no length and no terminator ("PNG ")
    PascalString,  // a length byte and the characters
    CString,       // the characters and a NUL
    FlagBits,      // `count` bytes of flags, bit n counted from the first byte's most significant bit
    Zeros          // `count` zero bytes
};

struct Field {
    FieldKind kind;
    int64_t value = 0;          // Int16, Int32; the byte count of FlagBits and Zeros
    std::string text;           // Code, Chars, PascalString, CString
    std::vector<int> numbers;   // Int16List values; FlagBits bit numbers
};

Field Int16Field(int16_t value);
Field Int16ListField(std::vector<int> values);
Field Int32Field(uint32_t value);
Field CodeField(const std::string& code);
Field CharsField(const std::string& characters);
Field PascalStringField(const std::string& text);
Field CStringField(const std::string& text);
Field FlagBitsField(int byteCount, std::vector<int> bits);
Field ZerosField(int byteCount);

// A property: vendor, key and ID, then its data, which the serializer fills with zero bytes up to
// a multiple of 4 and counts, fill included, in the length.
struct Property {
    std::string key;
    std::vector<Field> data;
    std::string vendor = "8BIM";
    uint32_t id = 0;
};

struct PropertyList {
    int16_t formatMarker = 1;
    uint32_t version = 0;
    std::vector<Property> properties;
};

const PropertyList& ModulePropertyList();

// ---- Scripting terminology ----

// Property flags, read from the most significant bit down: reserved, list, enumerated, read/write.
constexpr uint16_t kTermFlagReadWrite = 0x1000;

struct TermProperty {
    std::string name;
    std::string id;    // code
    std::string type;  // code
    std::string description;
    uint16_t flags;
};

// Events, elements, comparison operators and enumerations: the module declares none, and the
// serializer writes their counts as 0.
struct TermClass {
    std::string name;
    std::string id;  // code
    std::string description;
    std::vector<TermProperty> properties;
};

struct TermSuite {
    std::string name;
    std::string description;
    std::string id;  // code
    int16_t level;
    int16_t version;
    std::vector<TermClass> classes;
};

struct Terminology {
    int16_t formatMarker = 1;
    uint8_t majorVersion = 1;
    uint8_t minorVersion = 0;
    int16_t languageCode = 0;  // English
    int16_t scriptCode = 0;    // Roman
    std::vector<TermSuite> suites;
};

const Terminology& ModuleTerminology();

// ---- Dialog ----

// Push buttons as resource compilers write them: DEFPUSHBUTTON and PUSHBUTTON.
enum class ControlKind { DefaultPushButton, PushButton };

struct DialogControl {
    ControlKind kind;
    std::string text;
    uint16_t id;
    int16_t x, y, width, height;
};

struct Dialog {
    uint32_t style;
    std::string caption;
    int16_t x, y, width, height;  // dialog units
    uint16_t fontPoints;
    std::string fontName;
    std::vector<DialogControl> controls;
};

const Dialog& ModuleDialog();

// The window style a resource compiler gives each kind of control: WS_CHILD | WS_VISIBLE |
// WS_TABSTOP, with BS_DEFPUSHBUTTON for the default button.
uint32_t ControlStyle(ControlKind kind);

}  // namespace lumarine::resources

#endif
