// Windows code page 1252, the 8-bit text of the module's strings, against the 16-bit characters in
// which Windows string resources hold them. Header-only and free of the C++ library, so that the
// module (which loads its texts as 8-bit text) and the host-side resource tools share one table.
#ifndef LUMARINE_RESOURCES_CODEPAGE1252_H
#define LUMARINE_RESOURCES_CODEPAGE1252_H

#include <stdint.h>

// 0x80 to 0x9F are the only bytes that do not stand for the character of the same number; the
// five holes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of those numbers, as
// Windows' own conversion does.
static const uint16_t kCodePage1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

static inline uint16_t CodePage1252ToUnicode(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F) return kCodePage1252High[c - 0x80];
    return c;
}

// Characters that the code page cannot show become "?", as with WideCharToMultiByte's default.
static inline unsigned char UnicodeToCodePage1252(uint16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<unsigned char>(u);
    for (int i = 0; i < 32; ++i)
        if (kCodePage1252High[i] == u) return static_cast<unsigned char>(0x80 + i);
    return '?';
}

#endif
