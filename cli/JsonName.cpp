/*
 * Turns a file name, which is just bytes, into JSON members. JsonFileMembers walks the name one
 * UTF-8 sequence at a time: DecodeUtf8 judges each sequence, Escaped decides whether its character
 * is copied or written as an escape, and bytes that fit no sequence become replacement characters.
 * One such byte is enough to have Base64 encode the whole name beside the text.
 */
#include "cli/JsonName.h"

#include <cstdint>
#include <cstdio>

namespace lumarine::cli {

namespace {
// The code point of a well-formed UTF-8 sequence at `at` and its length, or a length of 0.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    // Leads 0x80 to 0xC1 and 0xF5 upwards fall through to the 0 below: they are continuation
    // bytes, or could begin only overlong or too large codes.
    if (lead < 0x80) length = 1, *code = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2, *code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, *code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, *code = lead & 0x07u;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        *code = *code << 6 | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length, this rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach. ED A0 80 gives 0xD800, a surrogate, and fails too.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (*code < smallest[length] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return length;
}

// Characters that a terminal would act on or that hide and reorder text are written as \u
// escapes, which a JSON reader turns back into the same character.
bool Escaped(uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x2028 ||
           code == 0x2029;
}

std::string Base64(const std::string& bytes)
{
    // Three bytes make a 24-bit group, cut into four 6-bit digits; missing bytes count as zero and
    // their digits become "=". The single byte FF gives "/w==".
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t left = bytes.size() - at;
        uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
        out.push_back(left > 1 ? kDigits[group >> 6 & 63] : '=');
        out.push_back(left > 2 ? kDigits[group & 63] : '=');
    }
    return out;
}
}  // namespace

std::string JsonFileMembers(const std::string& name)
{
    std::string text = "\"file\": \"";
    bool exact = true;
    for (size_t at = 0; at < name.size();) {
        uint32_t code = 0;
        const size_t length = DecodeUtf8(name, at, &code);
        if (length == 0) {
            // Stepping one byte, not a whole sequence, lets a good character right after a bad
            // byte still be read.
            text += "\\ufffd";
            exact = false;
            ++at;
            continue;
        }
        if (code == '"' || code == '\\') {
            text.push_back('\\');
            text.push_back(static_cast<char>(code));
        } else if (Escaped(code)) {
            char escape[12];
            // Four hex digits suffice, since the largest code that Escaped accepts is 0x2069.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            text += escape;
        } else {
            text.append(name, at, length);
        }
        at += length;
    }
    text.push_back('"');
    // A valid name may itself contain U+FFFD, so the presence of this member, not the character,
    // tells that the text is inexact.
    if (!exact) text += ", \"file_base64\": \"" + Base64(name) + "\"";
    return text;
}

}  // namespace lumarine::cli
