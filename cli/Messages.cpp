/*
 * Puts result codes, image shapes and the module's texts into words for the user. SaveFailure and
 * OpenFailure each start from the wording they share in Common, replace it where their own
 * operation can say more, and append the code from CodeName. WhyPngUnreadable looks at the file
 * itself instead of a code, and TextFromModule re-encodes text as UTF-8. Nothing here keeps state
 * between calls.
 */
#include "cli/Messages.h"

#include <unistd.h>

#include <cstring>

#include "host/HostModel.h"
#include "resources/CodePage1252.h"

namespace lumarine::cli {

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
    // The host model's own two codes are shown under names that differ from their constants.
    case host::kHostBadBlock: name = "paramErr"; break;
    case host::kHostRowFailed: name = "ioErr"; break;
    default: break;
    }
    const std::string number = std::to_string(code);
    return name != nullptr ? std::string(name) + " " + number : "code " + number;
}

namespace {
// An empty answer means that there is no shared wording; both callers test for it and put in their
// own fallback, so a new code may be left out here.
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

std::string SaveFailure(ResultCode code)
{
    std::string text = Common(code);
    if (code == formatBadParameters) text = "the module does not write an image of this shape";
    // This replaces the text that Common already gave for writErr, so it has to come after that
    // call.
    if (code == writErr) text = "the PNG file could not be written (disk full, or a write failed)";
    if (text.empty()) text = "the save failed";
    return text + " (" + CodeName(code) + ")";
}

std::string OpenFailure(ResultCode code)
{
    std::string text = Common(code);
    if (code == kReadFailed) text = "the module could not read this PNG file";
    if (code == formatCannotRead) text = "the module cannot read this file";
    // The same code reads differently in SaveFailure, where it speaks of the image's shape; that
    // is why Common does not hold it.
    if (code == formatBadParameters) text = "the module refused the request";
    if (text.empty()) text = "the open failed";
    return text + " (" + CodeName(code) + ")";
}

std::string WhyPngUnreadable(int fd)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes hold the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13 and
    // CRC 4.
    uint8_t head[33] = {};
    // pread takes its own offset and leaves the descriptor's position where it was.
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got <= 0) return "it is empty";
    if (got < 8 || std::memcmp(head, kSignature, 8) != 0) return "it is not a PNG file";
    if (got < 33 || std::memcmp(head + 12, "IHDR", 4) != 0) return "it is cut short or damaged in its header";
    // PNG numbers are big-endian: the bytes 00 00 02 80 give a width of 640.
    const uint32_t width = static_cast<uint32_t>(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]);
    const uint32_t height = static_cast<uint32_t>(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]);
    // Byte 28 is the interlace method, the last byte of the IHDR data. It is tested before the
    // size, so a file that is both interlaced and too large is reported as interlaced.
    if (head[28] == 1) return "it is interlaced, and the module reads only non-interlaced files";
    if (width > 32767 || height > 32767)
        return "it is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, larger than the 32767 x 32767 that the host holds";
    return "it is damaged or cut short";
}

std::string TextFromModule(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. Byte 0x80,
        // the euro sign, becomes U+20AC and leaves as E2 82 AC; a 16-bit code needs three bytes at
        // the most, so there is no four-byte case.
        const uint16_t u = CodePage1252ToUnicode(static_cast<unsigned char>(c));
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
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
    // The 16-bit modes share the words of the 8-bit ones because the depth follows at the end of
    // the line. Alpha is judged by the plane count: from 2 for gray, from 4 for RGB.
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

}  // namespace lumarine::cli
