#include "hosting/PngMetadata.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/SampleRows.h"
#include "hosting/FileCalls.h"
#include "hosting/PngChunks.h"
#include "hosting/PngFile.h"

namespace lumarine::hosting {

namespace {
// libpng's own bounds on what an ancillary chunk may cost (png_set_chunk_malloc_max's and
// png_set_chunk_cache_max's defaults), so that a host takes what an editor's loader takes.
constexpr size_t kLargestInflated = 8000000;
constexpr size_t kMostTexts = 1000;
// What the texts of one file may hold in all, inflated: libpng's bounds let 1000 texts of 8 MB
// each be kept at once, and a small file of compressed texts would take gigabytes; a host uses a
// comment, at most a few metadata blocks.
constexpr size_t kMostTextBytes = kLargestInflated;
// A compressed chunk larger than this cannot inflate within the bound above worth reading.
constexpr uint32_t kLargestRead = 16u << 20;

uint16_t Big16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A zlib stream inflated whole, within `limit` bytes; false when it is damaged, cut short or
// larger. `larger` tells the last apart.
bool Inflate(const uint8_t* in, size_t n, std::vector<uint8_t>* out, size_t limit = kLargestInflated,
             bool* larger = nullptr)
{
    if (larger != nullptr) *larger = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    out->clear();
    uint8_t buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = sizeof buffer - z.avail_out;
        if (out->size() + made > limit) {
            status = Z_MEM_ERROR;
            if (larger != nullptr) *larger = true;
        }
        else out->insert(out->end(), buffer, buffer + made);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// The keyword before the first NUL of `data` (1 to 79 bytes, as PNG allows); answers the offset
// after the NUL, or 0 when there is no valid keyword.
size_t Keyword(const std::vector<uint8_t>& data, std::string* keyword)
{
    // "Comment", a NUL and "Hi" give length 7 and the answer 8, where the H stands. A valid
    // keyword has at least one byte, so the smallest good answer is 2 and 0 is free to mean
    // failure.
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    const size_t length = static_cast<size_t>(nul - data.begin());
    if (nul == data.end() || length == 0 || length > 79) return 0;
    keyword->assign(data.begin(), nul);
    return length + 1;
}

// Why libpng refuses a profile, by the checks it makes of the header and the tag table before it
// takes one (png_icc_check_length, png_icc_check_header, png_icc_check_tag_table), or nullptr
// when it takes it; `profile` is what its stream inflates to, which libpng reads as far as the
// length that the header declares, and no further. What libpng only warns of (a rendering intent
// outside the four it knows, a PCS illuminant other than D50, an unknown or named-colour class, a
// tag that starts off a 4-byte boundary, data after the declared length) does not refuse it, so
// it does not here either.
const char* ProfileRefusal(const std::vector<uint8_t>& profile, int colorType)
{
    if (profile.size() < 132) return "a profile that is too short";
    const uint8_t* p = profile.data();
    const uint32_t length = BigEndian32(p);
    if (length < 132) return "a profile that is too short";
    if (length > profile.size()) return "a profile that is cut short";
    if (p[8] > 3 && (length & 3) != 0) return "a profile of an invalid length";
    const uint32_t tags = BigEndian32(p + 128);
    if (tags > 357913930u || length < 132 + 12 * static_cast<uint64_t>(tags)) return "a profile whose tags do not fit in it";
    if (BigEndian32(p + 64) >= 0xFFFF) return "a profile of an invalid rendering intent";
    if (std::memcmp(p + 36, "acsp", 4) != 0) return "a profile without the ICC signature";
    const bool colour = (colorType & 2) != 0;
    if (std::memcmp(p + 16, "RGB ", 4) == 0) {
        if (!colour) return "an RGB profile in a grayscale image";
    } else if (std::memcmp(p + 16, "GRAY", 4) == 0) {
        if (colour) return "a gray profile in a colour image";
    } else {
        return "a profile of a colour space that PNG does not have";
    }
    if (std::memcmp(p + 12, "abst", 4) == 0) return "an abstract profile, which an image may not embed";
    if (std::memcmp(p + 12, "link", 4) == 0) return "a device link profile, which an image may not embed";
    if (std::memcmp(p + 20, "XYZ ", 4) != 0 && std::memcmp(p + 20, "Lab ", 4) != 0)
        return "a profile whose connection space is neither XYZ nor Lab";
    for (uint32_t i = 0; i < tags; ++i) {
        const uint32_t start = BigEndian32(p + 132 + 12 * i + 4);
        const uint32_t size = BigEndian32(p + 132 + 12 * i + 8);
        if (start > length || size > length - start) return "a profile with a tag outside it";
    }
    return nullptr;
}

// libpng's range of a gAMA value (png_colorspace_set_gamma): beyond it the chunk is refused.
bool GammaInRange(uint32_t gamma)
{
    return gamma >= 16 && gamma <= 625000000;
}

struct Walk {
    PngMetadata* meta;
    bool seenPalette = false;
    bool seenImageData = false;
    bool seenProfile = false;  // iCCP or sRGB: a profile after either is not taken
    bool seenSrgb = false;
    bool seenGamma = false, seenChromaticities = false, seenKey = false, seenResolution = false;
    // Once libpng refuses a chunk of the colour space for its values (gAMA, sRGB, iCCP), it marks
    // the colour space invalid and takes none of those chunks after it.
    bool colourSpaceRefused = false;
    size_t textBytes = 0;       // of the texts taken
    size_t textsNotRead = 0;    // beyond kMostTexts or kMostTextBytes, told once

    void skip(const std::string& type, const std::string& why) { meta->skipped.push_back("its " + type + " chunk " + why); }

    // The sRGB, cHRM and iCCP taken before go too, as libpng drops them from what it gives once the
    // colour space is invalid; the gamma it has by then stays (an sRGB chunk's too), as libpng
    // still gives it.
    void refuseColourSpace(const std::string& type, const std::string& why)
    {
        skip(type, why);
        colourSpaceRefused = true;
        meta->gamma = FileGamma(*meta);
        meta->srgb = false;
        meta->chromaticities = PngChromaticities{};
        meta->iccProfile.clear();
        meta->iccName.clear();
    }

    // Room for `n` more bytes of text; a text that has none is not read.
    bool textRoom(size_t n)
    {
        if (meta->texts.size() < kMostTexts && n <= kMostTextBytes - textBytes) return true;
        ++textsNotRead;
        return false;
    }

    // Said once, after the walk: a file of many texts would otherwise say it of each.
    void tellTextsNotRead()
    {
        if (textsNotRead == 0) return;
        meta->skipped.push_back(std::to_string(textsNotRead) + (textsNotRead == 1 ? " text chunk was" : " text chunks were") +
                                " not read: a file's texts are read up to " + std::to_string(kMostTexts) +
                                " chunks and " + std::to_string(kMostTextBytes / 1000000) + " MB in all");
    }

    // A compressed text inflated within what is left of the texts' room; false when it is not
    // taken (and said, unless the room was what it lacked).
    bool inflateText(const std::string& type, const uint8_t* in, size_t n, std::vector<uint8_t>* out)
    {
        if (meta->texts.size() >= kMostTexts || textBytes >= kMostTextBytes) {
            ++textsNotRead;
            return false;
        }
        const size_t left = kMostTextBytes - textBytes;
        bool larger = false;
        if (Inflate(in, n, out, std::min(left, kLargestInflated), &larger)) return true;
        if (larger && left < kLargestInflated) ++textsNotRead;
        else skip(type, "is damaged, or its text is larger than 8 MB");
        return false;
    }

    // Before the palette and the image data, as libpng takes gAMA, cHRM, sRGB and iCCP.
    bool early(const std::string& type)
    {
        if (!seenPalette && !seenImageData) return true;
        skip(type, "comes after the image data or palette");
        return false;
    }

    void take(const std::string& type, const std::vector<uint8_t>& data)
    {
        PngMetadata& m = *meta;
        if (type == "tRNS") {
            if (seenImageData) return skip(type, "comes after the image data");
            if (seenKey || m.colorType == 3) return;  // a palette's alpha is the module's to apply
            // libpng reads no file of another depth; neither is there a key to match.
            if (m.bitDepth != 1 && m.bitDepth != 2 && m.bitDepth != 4 && m.bitDepth != 8 && m.bitDepth != 16) return;
            seenKey = true;
            if (m.colorType == 0 && data.size() == 2) {
                m.colorKey.present = true;
                m.colorKey.gray = Big16(data.data());
            } else if (m.colorType == 2 && data.size() == 6) {
                m.colorKey.present = true;
                m.colorKey.red = Big16(data.data());
                m.colorKey.green = Big16(data.data() + 2);
                m.colorKey.blue = Big16(data.data() + 4);
            } else {
                skip(type, "does not fit the image's colour type");
            }
        } else if (type == "gAMA") {
            if (!early(type) || seenGamma || colourSpaceRefused) return;
            seenGamma = true;
            if (data.size() != 4) return skip(type, "is damaged");
            if (!GammaInRange(BigEndian32(data.data()))) return refuseColourSpace(type, "holds a gamma out of range");
            m.gamma = BigEndian32(data.data());
        } else if (type == "cHRM") {
            if (!early(type) || seenChromaticities || colourSpaceRefused) return;
            seenChromaticities = true;
            if (data.size() != 32) return skip(type, "is damaged");
            uint32_t* fields[] = {&m.chromaticities.whiteX, &m.chromaticities.whiteY, &m.chromaticities.redX,
                                  &m.chromaticities.redY,   &m.chromaticities.greenX, &m.chromaticities.greenY,
                                  &m.chromaticities.blueX,  &m.chromaticities.blueY};
            for (size_t i = 0; i < 8; ++i) *fields[i] = BigEndian32(data.data() + 4 * i);
            m.chromaticities.present = true;
        } else if (type == "sRGB") {
            if (!early(type) || colourSpaceRefused) return;
            if (data.size() != 1) return skip(type, "is damaged");
            // libpng checks the intent before it looks for a profile taken already.
            if (data[0] > 3) return refuseColourSpace(type, "holds an invalid rendering intent");
            // After a profile it is taken too, as libpng takes it; a profile after it is not.
            if (seenSrgb) return;
            seenSrgb = seenProfile = true;
            m.srgb = true;
        } else if (type == "iCCP") {
            if (!early(type) || colourSpaceRefused) return;
            // After sRGB libpng takes the file's colour space for invalid; after a profile it
            // only ignores the second.
            if (seenSrgb) return refuseColourSpace(type, "follows an sRGB chunk");
            if (seenProfile) return skip(type, "follows another colour profile");
            seenProfile = true;
            std::string name;
            const size_t at = Keyword(data, &name);
            std::vector<uint8_t> profile;
            if (at == 0 || at >= data.size() || data[at] != 0 ||
                !Inflate(data.data() + at + 1, data.size() - at - 1, &profile))
                return skip(type, "is damaged, or its profile is larger than 8 MB");
            if (const char* why = ProfileRefusal(profile, m.colorType))
                return refuseColourSpace(type, std::string("holds ") + why);
            profile.resize(BigEndian32(profile.data()));
            m.iccProfile = std::move(profile);
            m.iccName = name;
        } else if (type == "pHYs") {
            if (seenImageData) return skip(type, "comes after the image data");
            if (seenResolution) return;
            seenResolution = true;
            if (data.size() != 9 || data[8] > 1) return skip(type, "is damaged");
            m.hasResolution = true;
            m.pixelsPerUnitX = BigEndian32(data.data());
            m.pixelsPerUnitY = BigEndian32(data.data() + 4);
            m.perMetre = data[8] == 1;
        } else if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            PngText text;
            size_t at = Keyword(data, &text.keyword);
            if (at == 0) return skip(type, "has no valid keyword");
            if (type == "tEXt") {
                if (!textRoom(data.size() - at)) return;
                text.text.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
            } else if (type == "zTXt") {
                std::vector<uint8_t> inflated;
                if (at >= data.size() || data[at] != 0) return skip(type, "is damaged");
                if (!inflateText(type, data.data() + at + 1, data.size() - at - 1, &inflated)) return;
                text.text.assign(inflated.begin(), inflated.end());
            } else {
                text.international = true;
                if (at + 2 > data.size() || data[at] > 1 || data[at + 1] != 0) return skip(type, "is damaged");
                const bool compressed = data[at] == 1;
                at += 2;
                // The language tag and the translated keyword, each ended by a NUL.
                for (int field = 0; field < 2; ++field) {
                    const auto nul = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), uint8_t{0});
                    if (nul == data.end()) return skip(type, "is damaged");
                    at = static_cast<size_t>(nul - data.begin()) + 1;
                }
                if (compressed) {
                    std::vector<uint8_t> inflated;
                    if (!inflateText(type, data.data() + at, data.size() - at, &inflated)) return;
                    text.text.assign(inflated.begin(), inflated.end());
                } else {
                    if (!textRoom(data.size() - at)) return;
                    text.text.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
                }
            }
            textBytes += text.text.size();
            m.texts.push_back(std::move(text));
        }
    }
};

// This list and the branches of Walk::take must agree: a type missing here is passed over by its
// header and never reaches take.
bool Wanted(const std::string& type)
{
    static const char* const kTypes[] = {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "pHYs", "tEXt", "zTXt", "iTXt"};
    for (const char* t : kTypes)
        if (type == t) return true;
    return false;
}

bool ValidUtf8(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and the code's top bits. C0 and C1
        // are left out because they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) extra = 1, code = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, code = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, code = c & 0x07;
        else return false;
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and codes past U+10FFFF. E0 80 80 passes the byte
        // tests but gives code 0, below 0x800.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string Utf8FromLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Latin-1 values are Unicode code points, so two bytes are enough: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace

PngMetadata ReadPngMetadata(int fd)
{
    PngMetadata meta;
    uint8_t signature[8];
    if (!ReadAllAt(fd, signature, 8, 0) || !HasPngSignature(signature, 8)) return meta;
    PngChunkWalker walker(fd);
    PngChunk chunk;
    uint8_t ihdr[13];
    if (!walker.next(&chunk) || !chunk.is("IHDR") || chunk.length != 13 || !walker.readData(ihdr, 13)) return meta;
    meta.bitDepth = ihdr[8];
    meta.colorType = ihdr[9];
    Walk walk{&meta};
    std::vector<uint8_t> data;
    while (walker.next(&chunk)) {
        const std::string type = chunk.type();
        if (chunk.length > kLargestPngChunk || type == "IEND") break;
        if (type == "IDAT") walk.seenImageData = true;
        if (type == "PLTE") walk.seenPalette = true;
        if (!Wanted(type)) continue;
        if (chunk.length > kLargestRead) {
            walk.skip(type, "is larger than 16 MB");
            continue;
        }
        const ChunkCheck check = walker.readWhole(&data);
        if (check == ChunkCheck::cutShort) break;
        if (check == ChunkCheck::fails) walk.skip(type, "fails its CRC check");
        else walk.take(type, data);
    }
    walk.tellTextsNotRead();
    return meta;
}

uint32_t FileGamma(const PngMetadata& metadata)
{
    return metadata.srgb ? 45455 : metadata.gamma;
}

std::string PngComment(const PngMetadata& metadata)
{
    // The first "Comment" decides, even when its text turns out to be unusable; later ones are not
    // tried.
    for (const PngText& text : metadata.texts) {
        if (text.keyword != "Comment") continue;
        // Editors take the text as a C string: it ends at a NUL that the chunk holds.
        const std::string words = text.text.substr(0, text.text.find('\0'));
        if (!text.international) return Utf8FromLatin1(words);
        return ValidUtf8(words) ? words : "";
    }
    return "";
}

uint16_t ColorKeySample(const PngMetadata& metadata, int channel)
{
    const PngColorKey& key = metadata.colorKey;
    const uint16_t value = metadata.colorType == 0 ? key.gray : channel == 0 ? key.red : channel == 1 ? key.green : key.blue;
    if (metadata.bitDepth == 16) return host::HostFromFile16(value);
    // Without a usable depth there is no range to mask to, and the shift below stays small.
    if (metadata.bitDepth < 1 || metadata.bitDepth > 8) return value;
    // At depth 2 the mask is 3, so a stored key of 7 becomes 3.
    return static_cast<uint16_t>(value & ((1u << metadata.bitDepth) - 1));
}

}  // namespace lumarine::hosting
