// Length-prefixed texts and the few operations that the message boxes need.
#ifndef LUMARINE_HOSTSERVICES_MESSAGETEXT_H
#define LUMARINE_HOSTSERVICES_MESSAGETEXT_H

#include <stdint.h>

enum : int16_t { kMaxTextLength = 254 };

// A length byte and 255 character slots. The routines below keep at most 254 characters, so that
// a zero byte always fits after the last one.
struct PString {
    uint8_t length;
    char characters[255];
};

void ClearText(PString* text);
// Appends source[start] .. source[start + count - 1]. A PString source is passed as its characters
// with start 1 (so pass `&text.length`'s successor via PStringSource) and a zero-terminated text
// with start 0.
void AppendText(PString* destination, const char* source, int16_t start, int16_t count);
// The PString as a source for AppendText: its first character sits at index 1.
const char* PStringSource(const PString* text);
void FormatInteger(int32_t value, PString* destination);
double IntPower(uint32_t base, uint16_t exponent);
void FormatDecimal(PString* destination, double value, int16_t decimals);
void SubstituteParams(PString* text, const PString* param0, const PString* param1, const PString* param2);

#endif
