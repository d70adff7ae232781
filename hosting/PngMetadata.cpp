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
// A compressed chunk larger than this cannot inflate within the bound above worth reading.
constexpr uint32_t kLargestRead = 16u << 20;

uint16_t Big16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A zlib stream inflated whole, within kLargestInflated; false when it is damaged, cut short or
// larger.
bool Inflate(const uint8_t* in, size_t n, std::vector<uint8_t>* out)
{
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
        if (out->size() + made > kLargestInflated) status = Z_MEM_ERROR;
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
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    const size_t length = static_cast<size_t>(nul - data.begin());
    if (nul == data.end() || length == 0 || length > 79) return 0;
    keyword->assign(data.begin(), nul);
    return length + 1;
}

// The ICC header checks by which libpng refuses a profile: its declared length, its signature, and
// a colour space that fits the file's colour type.
bool ProfileFits(const std::vector<uint8_t>& profile, int colorType)
{
    if (profile.size() < 132 || BigEndian32(profile.data()) != profile.size()) return false;
    if (std::memcmp(profile.data() + 36, "acsp", 4) != 0) return false;
    const bool gray = colorType == 0 || colorType == 4;
    return std::memcmp(profile.data() + 16, gray ? "GRAY" : "RGB ", 4) == 0;
}

struct Walk {
    PngMetadata* meta;
    bool seenPalette = false;
    bool seenImageData = false;
    bool seenProfile = false;  // iCCP or sRGB: the first of them is taken
    bool seenGamma = false, seenChromaticities = false, seenKey = false, seenResolution = false;

    void skip(const std::string& type, const char* why) { meta->skipped.push_back("its " + type + " chunk " + why); }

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
            if (!early(type) || seenGamma) return;
            seenGamma = true;
            if (data.size() != 4 || BigEndian32(data.data()) == 0) return skip(type, "is damaged");
            m.gamma = BigEndian32(data.data());
        } else if (type == "cHRM") {
            if (!early(type) || seenChromaticities) return;
            seenChromaticities = true;
            if (data.size() != 32) return skip(type, "is damaged");
            uint32_t* fields[] = {&m.chromaticities.whiteX, &m.chromaticities.whiteY, &m.chromaticities.redX,
                                  &m.chromaticities.redY,   &m.chromaticities.greenX, &m.chromaticities.greenY,
                                  &m.chromaticities.blueX,  &m.chromaticities.blueY};
            for (size_t i = 0; i < 8; ++i) *fields[i] = BigEndian32(data.data() + 4 * i);
            m.chromaticities.present = true;
        } else if (type == "sRGB") {
            if (!early(type) || seenProfile) return;
            seenProfile = true;
            if (data.size() != 1) return skip(type, "is damaged");
            m.srgb = true;
        } else if (type == "iCCP") {
            if (!early(type)) return;
            if (seenProfile) return skip(type, "follows another colour profile");
            seenProfile = true;
            std::string name;
            const size_t at = Keyword(data, &name);
            std::vector<uint8_t> profile;
            if (at == 0 || at >= data.size() || data[at] != 0 ||
                !Inflate(data.data() + at + 1, data.size() - at - 1, &profile))
                return skip(type, "is damaged, or its profile is larger than 8 MB");
            if (!ProfileFits(profile, m.colorType))
                return skip(type, "holds a profile that does not fit the image");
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
            if (m.texts.size() >= kMostTexts) return skip(type, "is one text too many (1000 are read)");
            PngText text;
            size_t at = Keyword(data, &text.keyword);
            if (at == 0) return skip(type, "has no valid keyword");
            if (type == "tEXt") {
                text.text.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
            } else if (type == "zTXt") {
                std::vector<uint8_t> inflated;
                if (at >= data.size() || data[at] != 0 || !Inflate(data.data() + at + 1, data.size() - at - 1, &inflated))
                    return skip(type, "is damaged, or its text is larger than 8 MB");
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
                    if (!Inflate(data.data() + at, data.size() - at, &inflated))
                        return skip(type, "is damaged, or its text is larger than 8 MB");
                    text.text.assign(inflated.begin(), inflated.end());
                } else {
                    text.text.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
                }
            }
            m.texts.push_back(std::move(text));
        }
    }
};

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
        if (c >= 0xC2 && c <= 0xDF) extra = 1, code = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, code = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, code = c & 0x07;
        else return false;
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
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
    return meta;
}

std::string PngComment(const PngMetadata& metadata)
{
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
    if (metadata.bitDepth < 1 || metadata.bitDepth > 8) return value;
    return static_cast<uint16_t>(value & ((1u << metadata.bitDepth) - 1));
}

}  // namespace lumarine::hosting
