// The module's string table: its user-visible texts by number, as 8-bit text in the Windows
// code page 1252 ("\xAE" is the registered sign). Numbers absent here have no text.
#ifndef LUMARINE_RESOURCES_STRINGTABLE_H
#define LUMARINE_RESOURCES_STRINGTABLE_H

#include <stddef.h>
#include <stdint.h>

enum : uint16_t {
    kAboutTextNumber = 16000,
    kAboutLineTextNumber = 16002,
    kRefNumTextNumber = 16989,
    kIntegerRangeTextNumber = 16990,
    kDecimalRangeTextNumber = 16991,
    kRequiresHostTextNumber = 16992,
    kIncompatibleHostTextNumber = 16993,
    kSuiteUnavailableTextNumber = 16994
};

// The language of the string table, U.S. English.
enum : uint16_t { kStringTableLanguage = 1033 };

struct StringTableEntry {
    uint16_t number;
    const char* text;
};

extern const StringTableEntry kStringTable[];
extern const size_t kStringTableCount;

#endif
