/*
 * Walks a 64-bit little-endian ELF file held in memory, and builds and compares the byte sequences
 * that the tests expect. ExportedSymbols starts from the section list that ElfSections returns and
 * follows each dynamic symbol table's link to its string table. The Bytes writers all append to
 * one buffer and return the object, so calls chain in the order the bytes are stored. Le16 and
 * Le32 read such bytes back, and DecodeStringBlock is built on Le16.
 */
#include "tests/resources/ModuleFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumarine::test {

namespace {

// Adds up width bytes, lowest first: 34 12 gives 0x1234. Throws when the range does not fit in the
// file.
uint64_t Get(const std::vector<uint8_t>& file, uint64_t at, int width)
{
    // The offset is compared first so that the subtraction cannot wrap; adding width to a huge
    // offset could.
    if (at > file.size() || file.size() - at < static_cast<uint64_t>(width)) throw std::out_of_range("ELF read");
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(file[at + static_cast<uint64_t>(i)]) << (8 * i);
    return value;
}

// Ends at a zero byte or at the end of the file, so an offset past the end gives an empty name.
std::string NameAt(const std::vector<uint8_t>& file, uint64_t at)
{
    std::string name;
    while (at < file.size() && file[at] != 0) name += static_cast<char>(file[at++]);
    return name;
}

}  // namespace

std::vector<ElfSection> ElfSections(const std::vector<uint8_t>& file)
{
    std::vector<ElfSection> sections;
    // Besides the magic, byte 4 must be 2 for 64-bit and byte 5 must be 1 for little-endian.
    if (file.size() < 64 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F' || file[4] != 2 ||
        file[5] != 1)
        return sections;
    try {
        const uint64_t tableOffset = Get(file, 0x28, 8);
        const uint64_t entrySize = Get(file, 0x3A, 2);
        const uint64_t count = Get(file, 0x3C, 2);
        const uint64_t namesIndex = Get(file, 0x3E, 2);
        // Names are stored as offsets into a string section, so that section's own file offset (24
        // bytes into its header) is needed before the loop.
        const uint64_t namesOffset = Get(file, tableOffset + namesIndex * entrySize + 24, 8);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t header = tableOffset + i * entrySize;
            ElfSection section;
            section.headerOffset = header;
            section.nameOffset = namesOffset + Get(file, header, 4);
            section.name = NameAt(file, section.nameOffset);
            section.type = static_cast<uint32_t>(Get(file, header + 4, 4));
            section.flags = Get(file, header + 8, 8);
            section.offset = Get(file, header + 24, 8);
            section.size = Get(file, header + 32, 8);
            section.link = static_cast<uint32_t>(Get(file, header + 40, 4));
            sections.push_back(section);
        }
    } catch (const std::out_of_range&) {
        // One unreadable header discards the sections already gathered: callers get the whole
        // table or nothing.
        sections.clear();
    }
    return sections;
}

std::vector<std::string> ExportedSymbols(const std::vector<uint8_t>& file)
{
    const std::vector<ElfSection> sections = ElfSections(file);
    std::vector<std::string> names;
    for (const ElfSection& symbols : sections) {
        // The link field is the index of the string table that holds this table's names.
        if (symbols.type != 11 || symbols.link >= sections.size()) continue;  // SHT_DYNSYM
        const ElfSection& strings = sections[symbols.link];
        // A symbol entry is 24 bytes; a shorter remainder at the end is ignored.
        for (uint64_t at = symbols.offset; at + 24 <= symbols.offset + symbols.size; at += 24) {
            const uint8_t info = file[at + 4];
            const uint8_t visibility = file[at + 5] & 3;
            const uint16_t index = static_cast<uint16_t>(Get(file, at + 6, 2));
            // For example, an info byte of 0x12 splits into binding 1 (global) and kind 2
            // (function).
            const int binding = info >> 4;
            const int kind = info & 0xF;
            if (kind == 3 || kind == 4 || index == 0 || (binding != 1 && binding != 2))
                continue;  // not SECTION or FILE; defined; GLOBAL or WEAK
            if (visibility != 0 && visibility != 3) continue;                          // DEFAULT/PROTECTED
            names.push_back(NameAt(file, strings.offset + Get(file, at, 4)));
        }
    }
    return names;
}

// Keeps only the low eight bits of the value.
Bytes& Bytes::u8(unsigned value)
{
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
}

// Low byte first: 0x1234 is appended as 34 12.
Bytes& Bytes::u16(unsigned value)
{
    return u8(value & 0xFF).u8((value >> 8) & 0xFF);
}

Bytes& Bytes::u32(uint32_t value)
{
    return u16(value & 0xFFFF).u16(value >> 16);
}

Bytes& Bytes::raw(const std::string& characters)
{
    for (char c : characters) u8(static_cast<unsigned char>(c));
    return *this;
}

Bytes& Bytes::reversed(const std::string& code)
{
    return raw(std::string(code.rbegin(), code.rend()));
}

// The length must fit in one byte, so the text may have at most 255 characters.
Bytes& Bytes::pascal(const std::string& text)
{
    return u8(static_cast<unsigned>(text.size())).raw(text);
}

Bytes& Bytes::zeros(size_t count)
{
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at)
{
    // Both bytes go through at(), so a read past the end throws instead of returning a value.
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(Le16(bytes, at)) | (static_cast<uint32_t>(Le16(bytes, at + 2)) << 16);
}

long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    // When one sequence is the start of the other, the shorter length is the answer: {1, 2}
    // against {1, 2, 3} gives 2.
    return a.size() == b.size() ? -1 : static_cast<long>(common);
}

// On a cut block, returns the strings read so far with ok false; bytes left over after the
// sixteenth string also make ok false.
std::vector<std::u16string> DecodeStringBlock(const std::vector<uint8_t>& block, bool* ok)
{
    std::vector<std::u16string> strings;
    size_t at = 0;
    *ok = false;
    for (int i = 0; i < 16; ++i) {
        if (block.size() - at < 2) return strings;
        const size_t length = Le16(block, at);
        at += 2;
        // Compares in whole characters: with 5 bytes left only 2 fit, so a length of 3 is refused.
        if ((block.size() - at) / 2 < length) return strings;
        std::u16string text;
        for (size_t c = 0; c < length; ++c) text += static_cast<char16_t>(Le16(block, at + 2 * c));
        at += 2 * length;
        strings.push_back(text);
    }
    *ok = at == block.size();
    return strings;
}

std::u16string Widen1252(const std::string& text)
{
    std::u16string wide;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Outside this range a code page 1252 byte equals its Unicode value (0xE9 is U+00E9);
        // inside it, plain widening would give a wrong character.
        if (u >= 0x80 && u < 0xA0) throw std::invalid_argument("no such character in these texts");
        wide += static_cast<char16_t>(u);
    }
    return wide;
}

}  // namespace lumarine::test
