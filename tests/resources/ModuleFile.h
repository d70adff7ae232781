// Helpers for the resource tests: an ELF walk of the tests' own (sections and exported symbols,
// independent of the host's reader), and the byte writers with which the tests spell out expected
// resources. The module file and scratch directories come from tests/support/TestFiles.h.
#ifndef LUMARINE_TESTS_RESOURCES_MODULEFILE_H
#define LUMARINE_TESTS_RESOURCES_MODULEFILE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace lumarine::test {

struct ElfSection {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint64_t offset, size;
    uint64_t headerOffset;  // where its section header is
    uint64_t nameOffset;    // where its name is in the file
    uint32_t link;
};

// A 64-bit little-endian ELF file's sections; empty for anything else.
std::vector<ElfSection> ElfSections(const std::vector<uint8_t>& file);
// The names the file exports: the defined global or weak symbols of its dynamic symbol table
// with default or protected visibility, functions and data alike.
std::vector<std::string> ExportedSymbols(const std::vector<uint8_t>& file);

// Little-endian writers for expected bytes.
class Bytes {
public:
    Bytes& u8(unsigned value);
    Bytes& u16(unsigned value);
    Bytes& u32(uint32_t value);
    Bytes& raw(const std::string& characters);  // the characters as they are
    Bytes& reversed(const std::string& code);   // a four-character code as stored: reversed
    Bytes& pascal(const std::string& text);     // length byte and characters
    Bytes& zeros(size_t count);
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at);

// The index of the first differing byte, or -1 when equal (lengths included).
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// An RT_STRING block decoded by the tests: its 16 counted UTF-16 strings.
std::vector<std::u16string> DecodeStringBlock(const std::vector<uint8_t>& block, bool* ok);
// 8-bit code page 1252 text as 16-bit characters (only ASCII and Latin-1 letters occur here).
std::u16string Widen1252(const std::string& text);

}  // namespace lumarine::test

#endif
