/*
 * Edits length-prefixed texts in place, formats numbers into them and fills numbered placeholders.
 * AppendText does the bounded copying for the others; a PString used as its source is read from
 * index 1, past the length byte. FormatDecimal and SubstituteParams build on it.
 */
#include "hostservices/MessageText.h"

#include <string.h>

void ClearText(PString* text)
{
    text->length = 0;
    text->characters[0] = 0;
}

const char* PStringSource(const PString* text)
{
    return reinterpret_cast<const char*>(&text->length);
}

void AppendText(PString* destination, const char* source, int16_t start, int16_t count)
{
    int32_t wanted = count;
    if (destination->length + wanted > 255) wanted = 255 - destination->length;
    for (int32_t i = 0; i < wanted; ++i) {
        destination->characters[destination->length] = source[start + i];
        destination->length++;
    }
    // One place is kept for the terminator. Appending 10 characters to 250 copies 5, then the
    // length drops from 255 to 254 and the zero replaces the last one copied.
    if (destination->length == 255) destination->length = 254;
    destination->characters[destination->length] = 0;
}

void FormatInteger(int32_t value, PString* destination)
{
    char work[33];
    memset(work, 0, sizeof work);
    // Digits are produced from the least significant end; a 64-bit magnitude keeps INT32_MIN exact.
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int at = 0;
    if (value < 0) work[at++] = '-';
    while (n > 0) work[at++] = digits[--n];
    ClearText(destination);
    AppendText(destination, work, 0, static_cast<int16_t>(strlen(work)));
}

double IntPower(uint32_t base, uint16_t exponent)
{
    double result = 1.0;
    for (uint16_t i = 0; i < exponent; ++i) result *= static_cast<double>(base);
    return result;
}

static double WholePart(double value)
{
    // The cast cuts toward zero and needs a value in the int32_t range. In FormatDecimal that
    // applies to the scaled value too, not just to the number itself.
    return static_cast<double>(static_cast<int32_t>(value));
}

static void AppendCharacter(PString* destination, char character)
{
    // No terminator is written, so FormatDecimal's result must be read by its length.
    if (destination->length >= kMaxTextLength) return;
    destination->length++;
    destination->characters[destination->length - 1] = character;
}

void FormatDecimal(PString* destination, double value, int16_t decimals)
{
    const bool negative = value < 0;
    ClearText(destination);
    double m = negative ? -value : value;
    int32_t d = decimals;

    double r = m * IntPower(10, static_cast<uint16_t>(d));
    double q = (r - WholePart(r)) * 10;
    // Rounds by the first digit that is cut off: 1.26 with one decimal gives q = 6, and adding
    // 0.05 makes 1.31, printed as 1.3.
    if (q >= 5) m += 5 / IntPower(10, static_cast<uint16_t>(d + 1));

    if (d >= 2) {
        r = m * IntPower(10, static_cast<uint16_t>(d - 1));
        q = (r - WholePart(r)) * 10;
        // Drops one trailing zero: 1.304 with two decimals has a second digit of 0, so it prints
        // as 1.3.
        if (q < 1) d -= 1;
    }

    PString whole;
    memset(&whole, 0, sizeof whole);
    FormatInteger(static_cast<int32_t>(m), &whole);
    // The sign is added apart from the whole part, which would lose it for -0.5.
    if (negative) AppendText(destination, "-", 0, 1);
    AppendText(destination, PStringSource(&whole), 1, whole.length);

    AppendCharacter(destination, '.');
    double f = m - WholePart(m);
    for (;;) {
        f = f * 10;
        const int32_t digit = static_cast<int32_t>(f);
        AppendCharacter(destination, static_cast<char>('0' + digit));
        f = f - digit;
        // At least one decimal is printed before this test, so 3 becomes 3.0.
        if (!(f > 0)) break;
        d -= 1;
        if (!(d > 0)) break;
    }
}

void SubstituteParams(PString* text, const PString* param0, const PString* param1, const PString* param2)
{
    const PString* params[3] = {param0, param1, param2};
    int32_t p = 0;
    bool caret = false;
    while (p < text->length) {
        p += 1;
        // p counts the characters read, so the current one is at p - 1.
        const char c = text->characters[p - 1];
        if (c == '^') {
            caret = true;
            continue;
        }
        if (c >= '0' && c <= '2' && caret) {
            caret = false;
            const PString* param = params[c - '0'];
            PString work;
            memset(&work, 0, sizeof work);
            // With "v ^1!" and "2.5", p is 4 at the digit: 2 characters are kept before the caret,
            // the parameter follows, and 1 character remains from index 5, giving "v 2.5!". A null
            // or empty parameter just removes the placeholder.
            AppendText(&work, PStringSource(text), 1, static_cast<int16_t>(p - 2));
            if (param != nullptr && param->length > 0) AppendText(&work, PStringSource(param), 1, param->length);
            AppendText(&work, PStringSource(text), static_cast<int16_t>(p + 1),
                       static_cast<int16_t>(text->length - p));
            memcpy(text, &work, sizeof work);
            p -= 1;
            continue;
        }
        caret = false;
    }
}
