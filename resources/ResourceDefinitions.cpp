/*
 * Builds the pieces of property data and picks the window style of dialog buttons. Each builder
 * tags a Field with its kind and fills only the member that kind uses; turning it into bytes is
 * left to the serializer.
 */
#include "resources/ResourceDefinitions.h"

#include <utility>

namespace lumarine::resources {

Field Int16Field(int16_t value)
{
    return Field{FieldKind::Int16, value, {}, {}};
}

Field Int16ListField(std::vector<int> values)
{
    return Field{FieldKind::Int16List, 0, {}, std::move(values)};
}

Field Int32Field(uint32_t value)
{
    // Widened to 64 bits, so a value such as 0x80000000 stays positive.
    return Field{FieldKind::Int32, value, {}, {}};
}

Field CodeField(const std::string& code)
{
    return Field{FieldKind::Code, 0, code, {}};
}

Field CharsField(const std::string& characters)
{
    return Field{FieldKind::Chars, 0, characters, {}};
}

Field PascalStringField(const std::string& text)
{
    return Field{FieldKind::PascalString, 0, text, {}};
}

Field CStringField(const std::string& text)
{
    return Field{FieldKind::CString, 0, text, {}};
}

Field FlagBitsField(int byteCount, std::vector<int> bits)
{
    // Here `value` is the byte count, not the flags: 4 with {1, 3} stands for the bytes 50 00 00
    // 00.
    return Field{FieldKind::FlagBits, byteCount, {}, std::move(bits)};
}

Field ZerosField(int byteCount)
{
    return Field{FieldKind::Zeros, byteCount, {}, {}};
}

uint32_t ControlStyle(ControlKind kind)
{
    const uint32_t base = 0x40000000u | 0x10000000u | 0x00010000u;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP
    // Gives 0x50010001 for the default button and 0x50010000 for the other kind.
    return kind == ControlKind::DefaultPushButton ? base | 0x1u : base;  // BS_DEFPUSHBUTTON
}

}  // namespace lumarine::resources
