/*
 * Works out from a whole Netpbm file in memory which samples each row holds and which bytes the
 * host should get for them. ReadNetpbmReference picks the header parser by the magic digit and
 * derives the host shape; for the text formats it also reads the samples at once. ReferenceSamples
 * then gives one row, from those stored samples or straight from the raw bytes, and
 * ReferenceHostRow turns it into the host's range and packing. Raw samples are not stored, so the
 * caller must keep the file's bytes and pass the same ones again.
 */
#include "tests/fuzz/NetpbmReference.h"

#include <cstring>

#include "protocol/HostInterface.h"

namespace lumarine::fuzz {
namespace {

constexpr uint64_t kLargestSide = 32767;
constexpr size_t kLargestPamHeader = 64 * 1024;

bool Space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool Digit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads a file from an offset; -1 past the end.
struct Bytes {
    const uint8_t* data;
    size_t size;
    // The -1 differs from every byte value and is neither digit nor space, so the scanning loops
    // stop at the end without a test of their own.
    int at(size_t i) const { return i < size ? data[i] : -1; }
};

// "#" to the end of its line, the line's end included.
size_t PastComment(const Bytes& in, size_t pos)
{
    while (pos < in.size) {
        const int c = in.at(pos++);
        // Of a CR LF pair only the CR is taken; the LF left behind counts as white space.
        if (c == '\n' || c == '\r') break;
    }
    return pos;
}

size_t PastSpaceAndComments(const Bytes& in, size_t pos)
{
    for (;;) {
        const int c = in.at(pos);
        if (c == '#')
            pos = PastComment(in, pos);
        else if (c >= 0 && Space(c))
            ++pos;
        else
            return pos;
    }
}

// A decimal number after white space and comments; false at the end of the file, on a character
// that begins no number, or for a number above `limit`.
bool Number(const Bytes& in, size_t* pos, uint64_t limit, uint64_t* value)
{
    size_t p = PastSpaceAndComments(in, *pos);
    if (!Digit(in.at(p))) return false;
    uint64_t v = 0;
    bool above = false;
    while (Digit(in.at(p))) {
        // Once the value is above the limit it stops growing, so a long run of digits cannot
        // overflow, yet all digits are still passed over. With limit 255, "9999" stops at 999 and
        // fails.
        if (!above) v = v * 10 + static_cast<uint64_t>(in.at(p) - '0');
        if (v > limit) above = true;
        ++p;
    }
    *pos = p;
    *value = v;
    return !above;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char ch : line) {
        if (Space(static_cast<unsigned char>(ch))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Takes the header lines in any order up to ENDHDR; a repeated size key replaces the earlier
// value. Fails unless all four numbers are present and in range.
bool PamHeader(const Bytes& in, NetpbmReference* ref)
{
    // Starts after the two magic bytes, so the first line read is the rest of the magic's line,
    // which is empty in "P7" with a newline and is skipped.
    size_t pos = 2;
    bool width = false, height = false, depth = false, maxval = false, ended = false;
    uint64_t w = 0, h = 0, d = 0, m = 0;
    for (;;) {
        // A line runs to its newline; the header's bytes are bounded.
        std::string line;
        bool got = false;
        for (;;) {
            if (pos - 2 > kLargestPamHeader) {
                got = false;
                break;
            }
            const int c = in.at(pos);
            if (c < 0) {
                // A last line without a newline still counts, so a file may end right after ENDHDR
                // and have a header but no raster.
                got = !line.empty();
                break;
            }
            ++pos;
            if (c == '\n') {
                got = true;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        if (!got) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = Words(line);
        // Words yields no empty word, so its first character can be read.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& key = words[0];
        if (key == "ENDHDR") {
            ended = true;
            break;
        }
        if (key == "TUPLTYPE") {
            // The rest of the line after the key and its blanks and tabs, as written.
            size_t from = line.find("TUPLTYPE") + 8;
            while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
            // Several TUPLTYPE lines are joined with a blank: "RGB" and "ALPHA" become "RGB
            // ALPHA", which matches no known kind and is refused below. Blanks at the end of a
            // line are kept and spoil the match as well.
            if (!ref->tupleType.empty()) ref->tupleType += ' ';
            ref->tupleType += line.substr(from);
            continue;
        }
        // Twelve digits at most keep stoull from overflowing, and with the digit test below it
        // cannot throw.
        if (words.size() < 2 || words[1].size() > 12) return false;
        for (char ch : words[1])
            if (!Digit(static_cast<unsigned char>(ch))) return false;
        const uint64_t value = std::stoull(words[1]);
        if (key == "WIDTH") w = value, width = true;
        else if (key == "HEIGHT") h = value, height = true;
        else if (key == "DEPTH") d = value, depth = true;
        else if (key == "MAXVAL") m = value, maxval = true;
        else return false;
    }
    if (!ended || !width || !height || !depth || !maxval) return false;
    if (w < 1 || w > kLargestSide || h < 1 || h > kLargestSide || m < 1 || m > 65535) return false;
    int channels = 0;
    // Without a tuple type the depth alone sets the channels, 1 to 4. With one, both must agree:
    // RGB with DEPTH 4 is refused.
    if (ref->tupleType.empty()) {
        if (d < 1 || d > 4) return false;
        channels = static_cast<int>(d);
    } else {
        static const std::pair<const char*, int> kinds[] = {{"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},
                                                            {"RGB", 3},                 {"BLACKANDWHITE_ALPHA", 2},
                                                            {"GRAYSCALE_ALPHA", 2},     {"RGB_ALPHA", 4}};
        for (const auto& [name, count] : kinds)
            if (ref->tupleType == name) channels = count;
        if (channels == 0 || static_cast<uint64_t>(channels) != d) return false;
    }
    ref->width = static_cast<int32_t>(w);
    ref->height = static_cast<int32_t>(h);
    ref->channels = channels;
    ref->maxval = static_cast<uint32_t>(m);
    ref->rasterOffset = pos;
    return true;
}

bool PnmHeader(const Bytes& in, NetpbmReference* ref)
{
    size_t pos = 2;
    // A bitmap header has no maxval, so m keeps its 1.
    uint64_t w = 0, h = 0, m = 1;
    if (!Number(in, &pos, kLargestSide, &w) || !Number(in, &pos, kLargestSide, &h)) return false;
    if (!ref->bitmap && !Number(in, &pos, 65535, &m)) return false;
    if (w < 1 || h < 1 || m < 1) return false;
    // One white-space character, or a comment with its line's end, closes the header.
    int c = in.at(pos);
    if (c == '#') {
        pos = PastComment(in, pos);
        // PastComment stops either behind a line end or at the end of the file; the byte before
        // pos tells which.
        c = pos > 0 ? in.at(pos - 1) : -1;
        if (c != '\n' && c != '\r') c = -1;  // the comment ran to the end of the file
    } else if (c >= 0) {
        ++pos;
    }
    // A text file may end right after its last header number and then has no rows; a raw file
    // needs the closing character.
    if (c < 0 && !ref->plain) return false;
    if (c >= 0 && !Space(c)) return false;
    ref->width = static_cast<int32_t>(w);
    ref->height = static_cast<int32_t>(h);
    ref->channels = ref->magic == '3' || ref->magic == '6' ? 3 : 1;
    ref->maxval = static_cast<uint32_t>(m);
    ref->rasterOffset = pos;
    return true;
}

// Collects a row before storing it, so plainSamples holds whole rows only and plainRows counts
// them. Input that ends or goes wrong keeps the rows before it: a bitmap of 3 by 2 with four
// digits has one row.
void ReadPlainRaster(const Bytes& in, NetpbmReference* ref)
{
    const size_t perRow = static_cast<size_t>(ref->width) * static_cast<size_t>(ref->channels);
    size_t pos = ref->rasterOffset;
    std::vector<uint32_t> row(perRow);
    for (int32_t y = 0; y < ref->height; ++y) {
        for (size_t i = 0; i < perRow; ++i) {
            if (ref->bitmap) {
                pos = PastSpaceAndComments(in, pos);
                const int c = in.at(pos);
                // Bitmap digits may stand without space between them, so "101" is three samples;
                // Number would read it as one.
                if (c != '0' && c != '1') return;
                row[i] = static_cast<uint32_t>(c - '0');
                ++pos;
            } else {
                uint64_t v = 0;
                if (!Number(in, &pos, ref->maxval, &v)) return;
                row[i] = static_cast<uint32_t>(v);
            }
        }
        ref->plainSamples.insert(ref->plainSamples.end(), row.begin(), row.end());
        ++ref->plainRows;
    }
}

host::ImageInfo Shape(const NetpbmReference& ref)
{
    host::ImageInfo info;
    info.width = ref.width;
    info.height = ref.height;
    info.planes = static_cast<int16_t>(ref.channels);
    const bool gray = ref.channels < 3;
    if (ref.maxval >= 256) {
        info.mode = gray ? plugInModeGray16 : plugInModeRGB48;
        info.depth = 16;
        return info;
    }
    info.mode = gray ? plugInModeGrayScale : plugInModeRGBColor;
    info.depth = 8;
    // One channel is packed only where maxval fills the bits exactly: 1, 3 and 15 give depths 1, 2
    // and 4. A maxval of 7 stays at depth 8 and is scaled.
    if (ref.channels == 1 && (ref.bitmap || ref.maxval == 1)) info.depth = 1;
    if (ref.channels == 1 && ref.maxval == 3) info.depth = 2;
    if (ref.channels == 1 && ref.maxval == 15) info.depth = 4;
    return info;
}

}  // namespace

NetpbmReference ReadNetpbmReference(const uint8_t* data, size_t size)
{
    NetpbmReference ref;
    const Bytes in{data, size};
    if (in.at(0) != 'P' || in.at(1) < '1' || in.at(1) > '7') return ref;
    ref.magic = static_cast<char>(in.at(1));
    ref.plain = ref.magic <= '3';
    ref.bitmap = ref.magic == '1' || ref.magic == '4';
    if (!(ref.magic == '7' ? PamHeader(in, &ref) : PnmHeader(in, &ref))) return ref;
    // Speaks for the header only; a short or bad raster shows later, as a row that
    // ReferenceSamples refuses.
    ref.ok = true;
    ref.shape = Shape(ref);
    if (ref.plain)
        ReadPlainRaster(in, &ref);
    else if (ref.bitmap)
        ref.rawRowBytes = (static_cast<size_t>(ref.width) + 7) / 8;
    else
        ref.rawRowBytes = static_cast<size_t>(ref.width) * static_cast<size_t>(ref.channels) * (ref.maxval > 255 ? 2 : 1);
    return ref;
}

// Returns false for a row outside the image, cut short, or holding a sample above maxval. The
// output is sized to a full row in each case, but after a refusal its values are not to be used.
bool ReferenceSamples(const NetpbmReference& ref, const uint8_t* data, size_t size, int32_t y,
                      std::vector<uint32_t>* samples)
{
    const size_t perRow = static_cast<size_t>(ref.width) * static_cast<size_t>(ref.channels);
    samples->assign(perRow, 0);
    if (y < 0 || y >= ref.height) return false;
    if (ref.plain) {
        if (y >= ref.plainRows) return false;
        std::memcpy(samples->data(), ref.plainSamples.data() + static_cast<size_t>(y) * perRow, perRow * 4);
        return true;
    }
    const size_t start = ref.rasterOffset + static_cast<size_t>(y) * ref.rawRowBytes;
    // Subtracting from size, once start is known not to exceed it, avoids a sum that could wrap.
    if (start > size || size - start < ref.rawRowBytes) return false;
    const uint8_t* row = data + start;
    for (size_t i = 0; i < perRow; ++i) {
        uint32_t v;
        if (ref.bitmap)
            v = (row[i / 8] & (0x80u >> (i % 8))) != 0 ? 1 : 0;
        else if (ref.maxval >= 256)
            v = static_cast<uint32_t>(row[2 * i]) * 256 + row[2 * i + 1];
        else
            v = row[i];
        if (v > ref.maxval) return false;
        (*samples)[i] = v;
    }
    return true;
}

std::vector<uint8_t> ReferenceHostRow(const NetpbmReference& ref, const std::vector<uint32_t>& samples)
{
    const host::ImageInfo& shape = ref.shape;
    // Starts at zero, so unused bits at the end of a packed row stay 0.
    std::vector<uint8_t> row(shape.rowBytes(), 0);
    const uint64_t m = ref.maxval;
    // No scaling is needed here, because maxval equals the largest value that the depth can hold.
    if (shape.depth < 8) {
        // Packed from each byte's top bit; the host's 1 is white, a bitmap's 1 black.
        for (size_t x = 0; x < samples.size(); ++x) {
            const uint32_t v = ref.bitmap ? 1 - samples[x] : samples[x];
            for (int b = 0; b < shape.depth; ++b) {
                // At depth 2 the sample at x = 5 takes bits 10 and 11; a value of 2 sets only bit
                // 10, which is 0x20 in byte 1.
                const size_t bit = x * static_cast<size_t>(shape.depth) + static_cast<size_t>(b);
                if ((v >> (shape.depth - 1 - b)) & 1u) row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (0x80u >> (bit % 8)));
            }
        }
        return row;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint64_t v = samples[i];
        // With maxval 7, a 3 gives (1530 + 7) / 14 = 109.
        if (shape.depth == 8) {
            // The nearest of 0..255, halves up: floor((2 v 255 + M) / 2M).
            row[i] = static_cast<uint8_t>((2 * v * 255 + m) / (2 * m));
            continue;
        }
        uint16_t h;
        // The host's 16-bit range ends at 32768. The general formula below would turn 1 of 65535
        // into 1, while this rule gives 0; 32767 becomes 16384 and 65535 becomes 32768.
        if (m == 65535)
            h = static_cast<uint16_t>(v < 32767 ? v / 2 : (v + 1) / 2);  // halved down below 32767, up from there
        else
            h = static_cast<uint16_t>((2 * v * 32768 + m) / (2 * m));
        // Stored in the machine's own byte order, unlike the file's high byte first.
        std::memcpy(row.data() + 2 * i, &h, 2);
    }
    return row;
}

}  // namespace lumarine::fuzz
