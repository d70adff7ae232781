// Length-prefixed texts and the few operations that the message boxes need.
#ifndef LUMARINE_HOSTSERVICES_MESSAGETEXT_H
#define LUMARINE_HOSTSERVICES_MESSAGETEXT_H

#include <stdint.h>

#include "pluginstate/PString.h"

void ClearText(PString* text);
// Appends source[start] .. source[start + count - 1]. A zero-terminated text is passed with start
// 0, a PString through PStringSource with start 1.
void AppendText(PString* destination, const char* source, int16_t start, int16_t count);
// A PString as a source for AppendText: the address of its length byte itself, so that its first
// character sits at index 1, as in a counted string.
const char* PStringSource(const PString* text);
void FormatInteger(int32_t value, PString* destination);
double IntPower(uint32_t base, uint16_t exponent);
void FormatDecimal(PString* destination, double value, int16_t decimals);
void SubstituteParams(PString* text, const PString* param0, const PString* param1, const PString* param2);

#endif
