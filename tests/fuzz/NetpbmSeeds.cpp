// Seeds of fuzz_netpbm: the six PNM forms and PAM, each maxval class that the host treats apart
// (1, 3 and 15 as packed gray, other values to 255 as 8 bits, larger ones as 16 bits), white space
// and comments in every place where a header or a plain raster may hold them, and damaged files.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/Seeds.h"

namespace lumarine::fuzz {
namespace {

// Builds small Netpbm files in memory and passes them to WriteSeed. Most take one path: MakeImage
// fills an Image from a fixed number sequence, PnmHeader or PamHeader writes the text in front,
// Raster writes the samples in the form that the magic calls for, and Name makes the file name
// from the same Image, so that name, header and raster agree. The damaged files are cut from such
// files or written out as literals, and the odd PAM headers are literals before a raster made the
// usual way. No clock or random source is used, so a run gives the same bytes each time.
struct Image {
    char magic;
    int width, height, channels;
    uint32_t maxval;
    // Row after row with the channels side by side, width * height * channels in all. Raster walks
    // it by pointer without a bounds check, so the length must match the sizes above.
    std::vector<uint32_t> samples;
};

// The starting state takes in the sizes and the maxval but not the magic, so a plain and a raw
// image of one shape hold the same samples and differ in form alone. The maxval must stay below
// 0xFFFFFFFF, or maxval + 1 wraps to 0 and the remainder below divides by zero.
Image MakeImage(char magic, int width, int height, int channels, uint32_t maxval)
{
    Image image{magic, width, height, channels, maxval, {}};
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(width * 131 + height * 17 + channels) ^ maxval;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i) {
        // The sequence relies on unsigned arithmetic wrapping at 32 bits; its low bits repeat
        // soonest, so the last branch shifts 8 of them out. A row of one sample takes the first
        // branch: a 1x1 gray image holds 0, not the maxval.
        state = state * 1664525u + 1013904223u;
        // The ends of the range where they matter most: first and last sample of each row.
        if (i % static_cast<size_t>(width * channels) == 0) image.samples.push_back(0);
        else if (i % static_cast<size_t>(width * channels) == static_cast<size_t>(width * channels) - 1) image.samples.push_back(maxval);
        else image.samples.push_back((state >> 8) % (maxval + 1));
    }
    return image;
}

bool Plain(const Image& image)
{
    return image.magic >= '1' && image.magic <= '3';
}

// These two have no maxval in their header. A PAM of maxval 1 is not among them: its samples take
// a byte each, not a bit.
bool Bitmap(const Image& image)
{
    return image.magic == '1' || image.magic == '4';
}

// The raster, with `separator` between plain samples and `rowEnd` after each plain row.
std::string Raster(const Image& image, const std::string& separator = " ", const std::string& rowEnd = "\n")
{
    std::string out;
    const size_t perRow = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* row = image.samples.data() + static_cast<size_t>(y) * perRow;
        // Asked before Bitmap, since '1' is both: it must come out as digits, and only '4' as
        // packed bits.
        if (Plain(image)) {
            for (size_t i = 0; i < perRow; ++i) {
                if (i > 0) out += separator;
                out += std::to_string(row[i]);
            }
            out += rowEnd;
        } else if (Bitmap(image)) {
            // A row starts on a new byte, the unused low bits staying 0: 9 samples take 2 bytes,
            // 17 take 3.
            std::string bytes((perRow + 7) / 8, '\0');
            // The leftmost sample is the highest bit: sample 9 sets 0x80 >> 1 = 0x40 in byte 1.
            for (size_t i = 0; i < perRow; ++i)
                if (row[i] != 0) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
            out += bytes;
        } else {
            for (size_t i = 0; i < perRow; ++i) {
                // Two bytes start at maxval 256, the high one first: 1000 is written as 03 E8. The
                // choice goes by the maxval, not the sample, so a 0 takes two bytes there as well.
                if (image.maxval > 255) out += static_cast<char>(row[i] >> 8);
                out += static_cast<char>(row[i] & 0xFF);
            }
        }
    }
    return out;
}

// A PNM header with each of its gaps given: after the magic, between the sizes, before the
// maxval, and the one character (or comment) that ends it.
std::string PnmHeader(const Image& image, const std::string& a, const std::string& b, const std::string& c,
                      const std::string& end)
{
    std::string out = std::string("P") + image.magic + a + std::to_string(image.width) + b + std::to_string(image.height);
    // Bitmaps drop c along with the maxval, so whatever a caller passes for it has no effect on
    // them.
    if (!Bitmap(image)) out += c + std::to_string(image.maxval);
    return out + end;
}

std::string PamHeader(const Image& image, const std::string& tupleType, const std::string& eol = "\n")
{
    std::string out = "P7" + eol + "WIDTH " + std::to_string(image.width) + eol + "HEIGHT " +
                      std::to_string(image.height) + eol + "DEPTH " + std::to_string(image.channels) + eol +
                      "MAXVAL " + std::to_string(image.maxval) + eol;
    // An empty type leaves the whole line out, rather than writing one with no value.
    if (!tupleType.empty()) out += "TUPLTYPE " + tupleType + eol;
    return out + "ENDHDR" + eol;
}

// A literal with the NUL bytes it holds.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the terminator that ends the literal, hence N - 1. Building the string from a plain
    // pointer would stop at the first NUL and lose the raster bytes after it.
    return std::string(text, N - 1);
}

// For example p5-4x3x1-max200-crlf.pnm. Images of the same form, sizes and maxval are told apart
// by `what` alone, so it has to differ between them.
std::string Name(const Image& image, const std::string& what)
{
    return "p" + std::string(1, image.magic) + "-" + std::to_string(image.width) + "x" + std::to_string(image.height) +
           "x" + std::to_string(image.channels) + "-max" + std::to_string(image.maxval) + "-" + what + ".pnm";
}

}  // namespace

void NetpbmSeeds(const std::string& dir)
{
    // Values on both sides of a change of form stand together: 15 and 16, 255 and 256.
    const uint32_t grayMaxvals[] = {1, 2, 3, 7, 15, 16, 100, 254, 255, 256, 1000, 4095, 32767, 65534, 65535};
    const uint32_t colorMaxvals[] = {1, 3, 15, 31, 255, 256, 1023, 65535};
    // The widths try the packing of bits: a raw bitmap row takes 1, 1, 2 and 3 bytes, and the 9
    // and 17 wide ones use just one bit of their last byte.
    const int sizes[][2] = {{1, 1}, {3, 2}, {9, 3}, {17, 2}};

    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // Bitmaps, plain and raw.
        for (char magic : {'1', '4'}) {
            const Image image = MakeImage(magic, w, h, 1, 1);
            WriteSeed(dir, Name(image, "plain-header"), PnmHeader(image, "\n", " ", "", "\n") + Raster(image));
        }
        for (uint32_t maxval : grayMaxvals) {
            for (char magic : {'2', '5'}) {
                const Image image = MakeImage(magic, w, h, 1, maxval);
                WriteSeed(dir, Name(image, "header"), PnmHeader(image, "\n", " ", "\n", "\n") + Raster(image));
            }
        }
        for (uint32_t maxval : colorMaxvals) {
            for (char magic : {'3', '6'}) {
                const Image image = MakeImage(magic, w, h, 3, maxval);
                WriteSeed(dir, Name(image, "header"), PnmHeader(image, "\n", " ", "\n", "\n") + Raster(image));
            }
        }
    }

    // PAM: every tuple type, and each depth without one, at each maxval class.
    const std::pair<const char*, int> tuples[] = {{"BLACKANDWHITE", 1},   {"GRAYSCALE", 1},       {"RGB", 3},
                                                  {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
                                                  {"", 1},                {"", 2},                {"", 3},
                                                  {"", 4}};
    for (const auto& [tuple, channels] : tuples) {
        const std::string type = tuple;
        for (uint32_t maxval : {1u, 3u, 15u, 100u, 255u, 256u, 65535u}) {
            // A search from position 0 asks whether the type begins so, which takes in
            // BLACKANDWHITE_ALPHA too; both are written with maxval 1 only.
            if (type.rfind("BLACKANDWHITE", 0) == 0 && maxval != 1) continue;
            const Image image = MakeImage('7', 5, 3, channels, maxval);
            WriteSeed(dir, Name(image, "tuple-" + (type.empty() ? std::string("none") : type)),
                      PamHeader(image, type) + Raster(image));
        }
    }

    // White space and comments in each place of a PNM header, raw and plain.
    const Image raw = MakeImage('5', 4, 3, 1, 200);
    const Image plain = MakeImage('2', 4, 3, 1, 200);
    // Ten wide, so that the raw twin below needs a second, partly used byte per row.
    const Image bits = MakeImage('1', 10, 2, 1, 1);
    const Image rawBits = MakeImage('4', 10, 2, 1, 1);
    const Image color = MakeImage('6', 2, 2, 3, 65535);
    // Comments inside a gap end in a line break, or they would swallow the number after them. A
    // raw raster starts right after the one character that ends the header, which is why "crlf"
    // ends in "\r" alone: a "\n" after it would count as the first sample.
    const struct {
        const char* name;
        const char* a;
        const char* b;
        const char* c;
        const char* end;
    } gaps[] = {
        {"no-gap-after-magic", "", " ", " ", "\n"},
        {"spaces", " ", " ", " ", " "},
        {"tabs", "\t", "\t", "\t", "\t"},
        {"crlf", "\r\n", "\r\n", "\r\n", "\r"},
        {"vt-ff", "\v", "\f", "\v", "\f"},
        {"many-blanks", " \n\t \r\n", "  \t ", "\n\n\n", "\n"},
        {"comment-after-magic", "#after the magic\n", " ", " ", "\n"},
        {"comment-touching-magic", "# x\n\n", " ", " ", "\n"},
        {"comment-between-sizes", " ", "#between\n", " ", "\n"},
        {"comment-after-number", " ", "# right after the width\n ", " ", "\n"},
        {"comment-before-maxval", " ", " ", "\n# before the maxval\n", "\n"},
        {"comment-ends-header", " ", " ", " ", "# the comment that ends the header\n"},
        {"comment-cr", "#cr\r", "#cr\r", "#cr\r", "#cr\r"},
        {"comments-everywhere", "#1\n#2\n", "#3\n", "\n#4\n#5\n", "#6\n"},
        {"empty-comments", "#\n", "#\n", "#\n", "#\n"},
        {"leading-zeros", " 000", " 00", " 0", "\n"},
    };
    for (const auto& gap : gaps) {
        for (const Image* image : {&raw, &plain, &bits, &rawBits, &color})
            WriteSeed(dir, Name(*image, gap.name), PnmHeader(*image, gap.a, gap.b, gap.c, gap.end) + Raster(*image));
    }

    // Plain rasters: comments and odd spacing between samples, bitmaps without spaces.
    WriteSeed(dir, Name(plain, "raster-comments"), PnmHeader(plain, "\n", " ", "\n", "\n") + Raster(plain, " # a comment\n", "#row\n"));
    WriteSeed(dir, Name(plain, "raster-tabs-crlf"), PnmHeader(plain, "\n", " ", "\n", "\n") + Raster(plain, "\t\r\n", "\r\n"));
    // Rows end in a space like the samples, so a reader can find them only by counting samples.
    WriteSeed(dir, Name(plain, "raster-one-line"), PnmHeader(plain, "\n", " ", "\n", "\n") + Raster(plain, " ", " "));
    // The extra zeros join the first sample, 0, to make 00000. Later samples in a row gain one
    // zero from the separator; the first of the second and third rows gain none.
    WriteSeed(dir, Name(plain, "raster-leading-zeros"), PnmHeader(plain, "\n", " ", "\n", " ") + "0000" + Raster(plain, " 0", "\n"));
    // Works because a bitmap's samples are one digit each; with a larger maxval the numbers would
    // run together.
    WriteSeed(dir, Name(bits, "raster-packed"), PnmHeader(bits, "\n", " ", "", "\n") + Raster(bits, "", ""));
    WriteSeed(dir, Name(bits, "raster-comments"), PnmHeader(bits, "\n", " ", "", "\n") + Raster(bits, "#c\n", "# row\r"));

    // PAM headers: comments, blank lines, CRLF, order, repeats, a tuple type in two parts.
    const Image pam = MakeImage('7', 3, 2, 4, 255);
    // Shared by the PAM headers below that are written by hand, so those must go on describing 3x2
    // with 4 channels: 24 bytes.
    const std::string body = Raster(pam);
    WriteSeed(dir, "pam-comments.pam", "P7\n# a comment\nWIDTH 3\n#another\nHEIGHT 2\n\nDEPTH 4\n   # indented\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + body);
    WriteSeed(dir, "pam-crlf.pam", PamHeader(pam, "RGB_ALPHA", "\r\n") + body);
    WriteSeed(dir, "pam-order-and-blanks.pam", "P7\n\tMAXVAL\t255\n  TUPLTYPE   RGB_ALPHA\nDEPTH 4  \nHEIGHT 2\nWIDTH 3\nENDHDR\n" + body);
    // The raster fits the second width. A reader that kept the 9 would want 72 bytes and find 24.
    WriteSeed(dir, "pam-repeated-lines.pam", "P7\nWIDTH 9\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + body);
    WriteSeed(dir, "pam-tuple-two-lines.pam", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE ALPHA\nENDHDR\n" + body);
    // The file stops on the last letter of ENDHDR, with neither a line end nor a raster.
    WriteSeed(dir, "pam-endhdr-at-end", "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR");
    WriteSeed(dir, "pam-trailing-words.pam", "P7\nWIDTH 3 wide\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + body);

    // Damaged: cut short in each part, values out of range, words that are not numbers.
    const std::string whole = PnmHeader(raw, "\n", " ", "\n", "\n") + Raster(raw);
    // The header is 11 bytes and the raster 12. The cuts leave "P", the magic, the width, both
    // sizes with their line end, and the maxval without the character that ends it; then 7 raster
    // bytes, which is one whole row and part of the second, and 11, which spoils only the last
    // row.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{4}, size_t{7}, size_t{10}, whole.size() - 5, whole.size() - 1})
        WriteSeed(dir, "cut-raw-" + std::to_string(cut) + ".pgm", whole.substr(0, cut));
    const std::string wholePlain = PnmHeader(plain, "\n", " ", "\n", "\n") + Raster(plain);
    // Nine bytes end inside the maxval, leaving 20 of 200. The last cut takes the final line end
    // and one digit of the last sample, so 200 becomes 20, still a number in range.
    for (size_t cut : {size_t{9}, wholePlain.size() / 2, wholePlain.size() - 2})
        WriteSeed(dir, "cut-plain-" + std::to_string(cut) + ".pgm", wholePlain.substr(0, cut));
    const std::string wholePam = PamHeader(pam, "RGB_ALPHA") + body;
    // These end after the magic line, after the HEIGHT line, two letters into ENDHDR, and 3 bytes
    // short of a full second row.
    for (size_t cut : {size_t{3}, size_t{20}, size_t{60}, wholePam.size() - 3})
        WriteSeed(dir, "cut-pam-" + std::to_string(cut) + ".pam", wholePam.substr(0, cut));
    // The first row is good; the 8 that opens the second is above 7.
    WriteSeed(dir, "above-maxval-raw.pgm", "P5 2 2 7\n\x01\x02\x08\x03");
    // 03 E8 is 1000, the maxval itself, and 03 E9 is 1001, one above it.
    WriteSeed(dir, "above-maxval-raw16.pgm", Bytes("P5 2 1 1000\n\x03\xE8\x03\xE9"));
    WriteSeed(dir, "above-maxval-plain.pgm", "P2 2 2 7\n1 2\n8 3\n");
    // The 6 spoils the second row. The third is good by itself, but a plain row can be reached
    // only through the ones before it.
    WriteSeed(dir, "above-maxval-plain-later.ppm", "P3 1 3 5\n1 2 3\n4 5 6\n0 0 0\n");
    WriteSeed(dir, "plain-bad-character.pbm", "P1 3 2\n0 1 0\n1 2 1\n");
    WriteSeed(dir, "plain-letter.pgm", "P2 2 1 9\n4 x\n");
    WriteSeed(dir, "zero-width.pgm", "P5 0 3 255\n");
    WriteSeed(dir, "zero-maxval.pgm", Bytes("P5 1 1 0\n\x00"));
    WriteSeed(dir, "maxval-65536.pgm", Bytes("P5 1 1 65536\n\x00\x00"));
    // The header promises 32767 bytes and 64 follow, so the one row is cut short. The next seed
    // goes one past the largest signed 16-bit number.
    WriteSeed(dir, "side-32767.pgm", "P5 32767 1 255\n" + std::string(64, 'a'));
    WriteSeed(dir, "side-32768.pgm", "P5 1 32768 255\n");
    // Twenty nines do not fit even in 64 bits.
    WriteSeed(dir, "side-huge.pgm", "P5 99999999999999999999 1 255\n");
    WriteSeed(dir, "no-space-after-maxval.pgm", "P5 1 1 255x");
    WriteSeed(dir, "magic-only", "P6");
    WriteSeed(dir, "magic-p8", Bytes("P8 1 1 255\n\x00"));
    WriteSeed(dir, "pam-no-endhdr.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n");
    WriteSeed(dir, "pam-missing-maxval.pam", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n\x00"));
    WriteSeed(dir, "pam-unknown-line.pam", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOR 3\nENDHDR\n\x00"));
    WriteSeed(dir, "pam-depth-mismatch.pam", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x00\x00"));
    WriteSeed(dir, "pam-depth-5.pam", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x00\x00\x00\x00\x00"));
    WriteSeed(dir, "pam-unknown-tuple.pam", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x00"));
    WriteSeed(dir, "pam-value-not-number.pam", Bytes("P7\nWIDTH -1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x00"));
    // The value is just 1; its length in digits is what is tried.
    WriteSeed(dir, "pam-value-13-digits.pam", Bytes("P7\nWIDTH 0000000000001\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x00"));
    WriteSeed(dir, "pam-above-maxval.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 3\nENDHDR\n\x01\x04");
    // P is not a hex digit, so the escape ends at \x10 and the second image's magic stays whole.
    WriteSeed(dir, "two-images.pgm", "P5 1 1 255\n\x10P5 1 1 255\n\x20");
}

}  // namespace lumarine::fuzz
