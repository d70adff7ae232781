/*
 * Turns result codes, image shapes and foreign bytes into text for people and for JSON. A failure
 * sentence is built in layers: wording common to both directions, then what a save or an open says
 * differently, then a general fallback, and last the code in brackets. Text from outside passes
 * through one of several escapers, which differ in how much UTF-8 they let through; two of them
 * share a single check of what counts as printable.
 */
#include "hosting/Messages.h"

#include <unistd.h>

#include <cstring>

#include "hosting/PngFile.h"
#include "host/HostModel.h"
#include "resources/CodePage1252.h"

namespace lumarine::hosting {

std::string CodeName(ResultCode code)
{
    const char* name = nullptr;
    switch (code) {
    case noErr: name = "noErr"; break;
    case readErr: name = "readErr"; break;
    case writErr: name = "writErr"; break;
    case eofErr: name = "eofErr"; break;
    case memFullErr: name = "memFullErr"; break;
    case userCanceledErr: name = "userCanceledErr"; break;
    case kReadFailed: name = "kReadFailed"; break;
    case formatBadParameters: name = "formatBadParameters"; break;
    case formatCannotRead: name = "formatCannotRead"; break;
    // The host's own two codes are shown under the names paramErr and ioErr, not under their
    // constants' names.
    case host::kHostBadBlock: name = "paramErr"; break;
    case host::kHostRowFailed: name = "ioErr"; break;
    default: break;
    }
    const std::string number = std::to_string(code);
    return name != nullptr ? std::string(name) + " " + number : "code " + number;
}

namespace {
// An empty result means that the code has no wording common to saves and opens. SaveFailure and
// OpenFailure test for it after their own cases, so a new code added here needs no change there.
std::string Common(ResultCode code)
{
    switch (code) {
    case userCanceledErr: return "cancelled";
    case memFullErr: return "not enough memory";
    case readErr: return "a read of the file failed";
    case writErr: return "a write of the file failed";
    case eofErr: return "the file ended too soon";
    case host::kHostBadBlock: return "the module asked for a block that the host cannot move";
    case host::kHostRowFailed: return "a row could not be read or kept";
    default: return "";
    }
}
}  // namespace

std::string ModuleCode(ResultCode code)
{
    return " (the module's code: " + CodeName(code) + ")";
}

std::string SaveFailure(ResultCode code)
{
    std::string text = Common(code);
    if (code == formatBadParameters) text = "the module does not write an image of this shape";
    // Replaces the wording from Common, which does not say which file was being written.
    if (code == writErr) text = "the PNG file could not be written";
    if (text.empty()) text = "the save failed";
    return text + ModuleCode(code);
}

std::string OpenFailure(ResultCode code)
{
    std::string text = Common(code);
    if (code == kReadFailed) text = "the module could not read this PNG file";
    if (code == formatCannotRead) text = "the module cannot read this file";
    if (code == formatBadParameters) text = "the module refused the request";
    if (text.empty()) text = "the open failed";
    return text + ModuleCode(code);
}

// The order of the checks decides which reason is given, and the first that applies wins. The
// header comes first, since the later answers depend on it, and a refusal by the host comes before
// damage, so an unsupported file is reported as such even if it is also damaged.
std::string WhyPngUnreadable(int fd, bool* named)
{
    if (named != nullptr) *named = true;
    const PngSummary png = ScanPng(fd);
    if (!png.headerRead) return png.damage.empty() ? "it is cut short or damaged in its header" : png.damage;
    const std::string refusal = PngRefusal(png);
    if (!refusal.empty()) return refusal;
    if (!png.damage.empty()) return "it is damaged: " + png.damage;
    const std::string failing = FirstChunkFailingItsCrc(fd);
    // The chunk's name is bytes of the file, which may be damaged themselves, so it is escaped.
    if (!failing.empty()) return "it is damaged: its " + OutsideText(failing) + " chunk fails its CRC check";
    if (!png.misplaced.empty()) return "it is damaged: " + png.misplaced;
    const std::string whole = "; a whole copy of the file may open";
    // Tested before the general case below, so that a file cut within IEND gets the narrower
    // sentence.
    if (png.endCut) return "it is cut short: it ends inside its last chunk (IEND)" + whole;
    if (!png.ended) return "it is cut short: it ends before its last chunk (IEND)" + whole;
    if (named != nullptr) *named = false;
    // Colour type 3 is PNG's palette type, where a pixel is an index: with 16 palette entries, an
    // index of 20 has no colour.
    if (png.colorType == 3)
        return "it is damaged in its image data, or a pixel's colour index lies past the " +
               std::to_string(png.paletteEntries) + " colours of its palette";
    return "it is damaged in its image data";
}

std::string TextFromModule(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: a byte such as 0xE9 would otherwise arrive as a
        // negative number.
        const uint16_t u = CodePage1252ToUnicode(static_cast<unsigned char>(c));
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            // Three bytes are enough for any 16-bit value. The euro sign, 0x80 in the code page,
            // is U+20AC and becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | u >> 12));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

const char* ModeName(int16_t mode)
{
    switch (mode) {
    case plugInModeBitmap: return "bitmap";
    case plugInModeGrayScale: return "grayscale";
    case plugInModeIndexedColor: return "indexed";
    case plugInModeRGBColor: return "RGB";
    case plugInModeGray16: return "grayscale 16";
    case plugInModeRGB48: return "RGB 48";
    default: return "unknown mode";
    }
}

std::string DescribeShape(const host::ImageInfo& info)
{
    // The 8-bit and 16-bit modes share one word here because the depth is printed after it: a 640
    // by 480 RGB48 image of 4 planes and depth 16 gives "640 x 480, RGB with alpha, 16 bits".
    const bool gray = info.mode == plugInModeGrayScale || info.mode == plugInModeGray16;
    std::string kind;
    if (gray)
        kind = info.planes >= 2 ? "grayscale with alpha" : "grayscale";
    else if (info.mode == plugInModeRGBColor || info.mode == plugInModeRGB48)
        kind = info.planes >= 4 ? "RGB with alpha" : "RGB";
    else
        kind = ModeName(info.mode);
    return std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + kind + ", " +
           std::to_string(info.depth) + (info.depth == 1 ? " bit" : " bits");
}

}  // namespace lumarine::hosting

namespace lumarine::hosting {

namespace {
void AppendEscaped(std::string* out, unsigned char c)
{
    static const char kHex[] = "0123456789abcdef";
    // Doubling the backslash keeps escapes unambiguous: byte 0x1B prints as \x1b, while those four
    // characters in the input print as \\x1b.
    if (c == '\\') {
        out->append("\\\\");
    } else if (c >= 0x20 && c < 0x7F) {
        out->push_back(static_cast<char>(c));
    } else {
        out->append("\\x");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
}

// The length of a well-formed UTF-8 sequence for a character from U+00A0 up at `at`, or 0.
size_t PrintableUtf8At(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF. ASCII also
    // gives 0, so callers handle it themselves.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07u;
    else return 0;
    // Must come before the loop, which reads the continuation bytes without checking the end of
    // the text.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length, the smallest code that needs that many bytes. E0 80 AF decodes to 0x2F,
    // below 0x800, so this overlong slash is refused.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls, and the marks that reorder or hide text on a terminal.
    if (code < 0xA0 || (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069))
        return 0;
    return length;
}
}  // namespace

std::string OutsideText(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Goes by the string's length, so a zero byte inside is shown as \x00 and does not end the
    // text.
    for (const char c : bytes) AppendEscaped(&out, static_cast<unsigned char>(c));
    return out;
}

std::string JsonString(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c >= 0x80 ? PrintableUtf8At(text, i) : 0;
        if (length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out + "\"";
}

std::string ShownName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        // Called for ASCII too, which gives 0 and falls to AppendEscaped, so a backslash in a name
        // is doubled.
        const size_t length = PrintableUtf8At(name, i);
        if (length > 0) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        AppendEscaped(&out, static_cast<unsigned char>(name[i]));
        ++i;
    }
    return out;
}

}  // namespace lumarine::hosting
