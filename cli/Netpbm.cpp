/*
 * Reads Netpbm images of kinds P1 to P7 as host rows, and builds the headers and rows of the
 * Netpbm files written from host rows. For reading, readHeader must succeed first: it sets the
 * shape, the raster's offset and the row buffer, and nextRow_ then tracks the row at which the
 * file stands, so that rows taken in order need no seek. For writing, a form is chosen once, and
 * header text, row size and row conversion follow it. Host samples of 16 bits run from 0 to 32768,
 * while two-byte file samples are stored high byte first.
 */
#include "cli/Netpbm.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hosting/FileCalls.h"
#include "hosting/Messages.h"
#include "host/SampleRows.h"
#include "protocol/HostInterface.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
// The largest width or height taken. A row of four 16-bit channels is then at most 262136 bytes,
// and height + 1 still fits the row counter.
constexpr int32_t kLargestSide = 32767;
// A PAM header longer than this is not a header but some other file.
constexpr int64_t kLargestPamHeader = 64 * 1024;

// Takes the int that peek and get return, and answers false for the negative value they give at
// the end of the file. The set is fixed and does not depend on the locale.
bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Shape(int32_t width, int32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Skips white space and comments, which run from "#" to the end of the line.
int SkipSpaceAndComments(InputFile& file)
{
    for (;;) {
        const int c = file.peek();
        if (c == '#') {
            int d;
            // A carriage return ends a comment as well as a newline does. The end of the file also
            // stops the loop, and the next peek reports it.
            while ((d = file.get()) >= 0 && d != '\n' && d != '\r') {
            }
            continue;
        }
        if (c >= 0 && IsSpace(c)) {
            file.get();
            continue;
        }
        // This byte has been peeked at, not taken: the caller tests it and must read it itself. A
        // negative value means the end of the file.
        return c;
    }
}

// A decimal number of the header or of a plain raster. Answers false at the end of the file or
// on a character that does not begin a number; too large a number is an error of its own.
enum class Number { ok, end, notNumber, tooLarge };
// `value` is written only when the answer is ok. The byte after the last digit stays unread, and
// readHeader depends on that to find the single white-space character that ends a raw header.
Number ReadNumber(InputFile& file, uint64_t limit, uint32_t* value)
{
    const int first = SkipSpaceAndComments(file);
    if (first < 0) return Number::end;
    if (!std::isdigit(first)) return Number::notNumber;
    uint64_t v = 0;
    bool tooLarge = false;
    int c;
    while ((c = file.peek()) >= 0 && std::isdigit(c)) {
        file.get();
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Past the limit, v is held at limit + 1, so that a long run of digits is consumed whole
        // without overflowing. With limit 255, "25600" goes 2, 25, 256, and each further digit
        // sets v back to 256.
        if (v > limit) {
            tooLarge = true;
            v = limit + 1;
        }
    }
    if (tooLarge) return Number::tooLarge;
    *value = static_cast<uint32_t>(v);
    return Number::ok;
}

// Gives the next line without its newline; a last line that lacks one is still given. False means
// that the file ended with nothing more to give or that the header grew too long, and readHeader
// tells the two apart by the file's position.
bool ReadLine(InputFile& file, std::string* line, int64_t headerStart)
{
    line->clear();
    for (;;) {
        // Measured from the start of the header, not of the line, so that many short lines are
        // bounded as well as a single endless one.
        if (file.position() - headerStart > kLargestPamHeader) return false;
        const int c = file.get();
        if (c < 0) return !line->empty();
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
}

// The next word of a PAM header line from `*at` on, words parted by white space as Netpbm's are;
// "" at the end of the line.
std::string NextWord(const std::string& line, size_t* at)
{
    static const char kSpace[] = " \t\r\v\f";
    const size_t from = line.find_first_not_of(kSpace, *at);
    if (from == std::string::npos) {
        *at = line.size();
        return "";
    }
    // For a word that runs to the end of the line find_first_of gives npos, which the minimum
    // turns into the line's length. `*at` then stands just after the word, where the next call
    // goes on.
    const size_t to = std::min(line.find_first_of(kSpace, from), line.size());
    *at = to;
    return line.substr(from, to - from);
}

struct TupleKind {
    const char* name;
    int channels;
};
// The tuple types that are taken, each with the DEPTH it requires. The comparison is exact,
// including upper case.
constexpr TupleKind kTupleKinds[] = {
    {"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3},
    {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
};

}  // namespace

// Chooses the document that holds the file's samples. A maxval above 255 gives 16 bits for any
// channel count, and one or two channels count as gray, the second being alpha.
host::ImageInfo HostShapeFor(const NetpbmHeader& header)
{
    host::ImageInfo info;
    info.width = header.width;
    info.height = header.height;
    info.planes = static_cast<int16_t>(header.channels);
    const bool gray = header.channels <= 2;
    if (header.maxval > 255) {
        info.depth = 16;
        info.mode = gray ? plugInModeGray16 : plugInModeRGB48;
        return info;
    }
    info.mode = gray ? plugInModeGrayScale : plugInModeRGBColor;
    info.depth = 8;
    // Depths below 8 are for one channel whose maxval is exactly the depth's largest value, since
    // such samples can be packed unscaled. A gray file of maxval 7 becomes an 8-bit document with
    // 7 scaled to 255, and gray with alpha stays at 8 bits even for maxval 1.
    if (header.channels == 1) {
        if (header.bitmap || header.maxval == 1) info.depth = 1;
        if (header.maxval == 3) info.depth = 2;
        if (header.maxval == 15) info.depth = 4;
    }
    return info;
}

namespace {
// The sample rules, inlined into the row loops below.
inline uint16_t ScaledSample16(uint32_t value, uint32_t maxval)
{
    // Adding half the maxval rounds to the nearest step. For value 512 of maxval 1023: 512 * 32768
    // + 511 = 16777727, and divided by 1023 that is 16400.
    return static_cast<uint16_t>((static_cast<uint64_t>(value) * 32768 + maxval / 2) / maxval);
}

inline uint8_t ScaledSample8(uint32_t value, uint32_t maxval)
{
    // Rounds to nearest, halves upward: value 50 of maxval 100 gives (12750 + 50) / 100 = 128.
    return static_cast<uint8_t>((value * 255 + maxval / 2) / maxval);
}

inline uint16_t ClampedFileSample16(uint16_t host)
{
    // The host's scale ends at 32768 although the type holds more, so larger values are brought
    // down before the conversion.
    return host::FileFromHost16(host < 32768 ? host : 32768);
}

// round(v * 255 / maxval) for every v up to a maxval below 255, made once per thread and
// maxval: a row then costs a lookup a sample instead of a division.
const uint8_t* Scale8Table(uint32_t maxval)
{
    // Each thread has its own table, so no lock is needed, but the pointer is good only until the
    // same thread asks for another maxval. The starting maxval of 0 matches no header, as
    // readHeader refuses 0. Entries above the maxval are not filled, which is why checkMaxval must
    // pass before a raw row is looked up here.
    thread_local uint8_t table[256];
    thread_local uint32_t tableMaxval = 0;
    if (tableMaxval != maxval) {
        for (uint32_t v = 0; v <= maxval; ++v) table[v] = ScaledSample8(v, maxval);
        tableMaxval = maxval;
    }
    return table;
}
}  // namespace

// The maxval must not be 0, since the scaling divides by it, and the value must not exceed it, or
// the result would pass 32768. readHeader and ReadNumber see to both for plain rows.
uint16_t HostSample16(uint32_t value, uint32_t maxval)
{
    if (maxval == 65535) return host::HostFromFile16(static_cast<uint16_t>(value));
    return ScaledSample16(value, maxval);
}

uint8_t HostSample8(uint32_t value, uint32_t maxval)
{
    if (maxval == 255) return static_cast<uint8_t>(value);
    return ScaledSample8(value, maxval);
}

uint16_t FileSample16(uint16_t host)
{
    return ClampedFileSample16(host);
}

// Reads up to the first byte of the raster and prepares the row calls. Errors are phrases without
// a subject, such as "is not a Netpbm image". A failure leaves header_ partly filled, so no row
// may be read after it.
bool NetpbmReader::readHeader(std::string* error)
{
    header_ = NetpbmHeader{};
    const int p = file_.get();
    const int digit = file_.get();
    // An empty or one-byte file gives negative values here and fails the same test.
    if (p != 'P' || digit < '1' || digit > '7') {
        *error = "is not a Netpbm image";
        return false;
    }
    NetpbmHeader& h = header_;
    h.magic = static_cast<char>(digit);
    // Kinds 1 to 3 hold their samples as text. Kind 7 is raw, and it is not a bitmap even when its
    // tuple type is BLACKANDWHITE: its samples take a byte each.
    h.plain = digit <= '3';
    h.bitmap = digit == '1' || digit == '4';

    if (digit == '7') {
        const int64_t start = file_.position();
        std::string line;
        bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false, ended = false;
        uint64_t width = 0, height = 0, depth = 0, maxval = 0;
        while (ReadLine(file_, &line, start)) {
            // NextWord would skip a carriage return, but the tuple type is taken up to the end of
            // the line, and with one left on it would match no known type.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t at = 0;
            const std::string key = NextWord(line, &at);
            if (key.empty() || key[0] == '#') continue;
            if (key == "ENDHDR") {
                ended = true;
                break;
            }
            if (key == "TUPLTYPE") {
                const size_t from = line.find_first_not_of(" \t", at);
                const std::string rest = from == std::string::npos ? "" : line.substr(from);
                // Repeated TUPLTYPE lines are joined with a space, so "RGB" followed by "ALPHA"
                // becomes "RGB ALPHA", which is not in the table and is refused. A line without a
                // type leaves the string empty, as if it were absent.
                if (!h.tupleType.empty()) h.tupleType += " ";
                h.tupleType += rest;
                continue;
            }
            uint64_t value = 0;
            const std::string word = NextWord(line, &at);
            // The digits-only test keeps out signs, which stoull would accept, and the limit of 12
            // digits keeps stoull from throwing on overflow. Further text after the number is
            // ignored.
            if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 12) {
                *error = "has a damaged PAM header (line \"" + OutsideText(line.substr(0, 60)) + "\")";
                return false;
            }
            value = std::stoull(word);
            // A key given twice keeps its last value. The flags record that a key was present, so
            // WIDTH 0 is reported as a wrong size and not as a missing line.
            if (key == "WIDTH") width = value, haveWidth = true;
            else if (key == "HEIGHT") height = value, haveHeight = true;
            else if (key == "DEPTH") depth = value, haveDepth = true;
            else if (key == "MAXVAL") maxval = value, haveMaxval = true;
            else {
                *error = "has a damaged PAM header (unknown line \"" + OutsideText(line.substr(0, 60)) + "\")";
                return false;
            }
        }
        if (!ended) {
            *error = file_.position() - start > kLargestPamHeader
                         ? "has a PAM header longer than " + std::to_string(kLargestPamHeader / 1024) +
                               " KiB, more than any PAM header needs (it may not be a PAM file)"
                         : "has a PAM header without its ENDHDR line";
            return false;
        }
        if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
            *error = "has a PAM header that lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
            return false;
        }
        // Compared while still 64 bits wide: narrowed first, a width of 4294967297 would turn into
        // 1 and pass.
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
            *error = "is " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels; the host holds images of 1 to 32767 pixels each way";
            return false;
        }
        h.width = static_cast<int32_t>(width);
        h.height = static_cast<int32_t>(height);
        if (maxval == 0 || maxval > 65535) {
            *error = "has MAXVAL " + std::to_string(maxval) + "; Netpbm allows 1 to 65535";
            return false;
        }
        h.maxval = static_cast<uint32_t>(maxval);
        int channels = 0;
        if (h.tupleType.empty()) {
            // Without a tuple type the depth alone decides: 1 is gray, 2 gray with alpha, 3 RGB, 4
            // RGB with alpha. Any other depth leaves 0 and is refused further down.
            channels = depth >= 1 && depth <= 4 ? static_cast<int>(depth) : 0;
        } else {
            for (const TupleKind& kind : kTupleKinds)
                if (h.tupleType == kind.name) channels = kind.channels;
            if (channels == 0) {
                *error = "has tuple type " + OutsideText(h.tupleType) +
                         "; lumarine saves grayscale and RGB images, with or without alpha";
                return false;
            }
            // The row size is computed from the channel count, so a differing DEPTH would shift
            // every row after the first.
            if (static_cast<uint64_t>(channels) != depth) {
                *error = "has tuple type " + OutsideText(h.tupleType) + " with DEPTH " + std::to_string(depth) +
                         " (it needs " + std::to_string(channels) + ")";
                return false;
            }
        }
        if (channels == 0) {
            *error = "has DEPTH " + std::to_string(depth) +
                     "; lumarine saves images of 1 to 4 channels (gray, gray and alpha, RGB, RGB and alpha)";
            return false;
        }
        h.channels = channels;
    } else {
        h.channels = digit == '3' || digit == '6' ? 3 : 1;
        // A bitmap's header has no maxval, so the 1 set here stays and stands for its two values.
        uint32_t width = 0, height = 0, maxval = 1;
        // The limit lies far above the largest side so that a size such as 40000 x 10 can still be
        // named in the message below, and it keeps both numbers within int32_t. Numbers beyond it
        // get the message without the size.
        const Number w = ReadNumber(file_, 1u << 30, &width);
        // If the width failed, the height is not read and takes over the width's result, so the
        // tests below see the first failure.
        const Number hh = w == Number::ok ? ReadNumber(file_, 1u << 30, &height) : w;
        if (w == Number::tooLarge || hh == Number::tooLarge) {
            *error = "is larger than 32767 pixels; the host holds images of 1 to 32767 pixels each way";
            return false;
        }
        if (w != Number::ok || hh != Number::ok) {
            *error = w == Number::end || hh == Number::end ? "is cut short in its header" : "has a damaged header";
            return false;
        }
        if (!h.bitmap) {
            const Number m = ReadNumber(file_, 1u << 20, &maxval);
            if (m == Number::end) {
                *error = "is cut short in its header";
                return false;
            }
            if (m != Number::ok && m != Number::tooLarge) {
                *error = "has a damaged header";
                return false;
            }
            if (m == Number::tooLarge || maxval == 0 || maxval > 65535) {
                *error = "has maxval " + (m == Number::tooLarge ? std::string("above 65535") : std::to_string(maxval)) +
                         "; Netpbm allows 1 to 65535";
                return false;
            }
        }
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
            *error = "is " + Shape(static_cast<int32_t>(width), static_cast<int32_t>(height)) +
                     " pixels; the host holds images of 1 to 32767 pixels each way";
            return false;
        }
        h.width = static_cast<int32_t>(width);
        h.height = static_cast<int32_t>(height);
        h.maxval = maxval;
        // One white-space character ends the header of a raw image; a comment may stand there too.
        int c = file_.get();
        // The line end that closes the comment is left in c and serves as the one white-space
        // character tested below.
        if (c == '#') {
            while ((c = file_.get()) >= 0 && c != '\n' && c != '\r') {
            }
        }
        // A plain file may end here without an error: its first row is then reported as cut short
        // when it is asked for.
        if (c < 0 && !h.plain) {
            *error = "is cut short after its header";
            return false;
        }
        if (c >= 0 && !IsSpace(c)) {
            *error = "has a damaged header";
            return false;
        }
    }

    h.rasterOffset = file_.position();
    // One of the two buffers is sized, according to the kind: fileRow_ holds a raw row's bytes,
    // plainRow_ one number for each sample. Bitmap rows are padded to whole bytes, so 10 pixels
    // take 2.
    if (!h.plain) {
        if (h.bitmap)
            h.fileRowBytes = (h.width + 7) / 8;
        else
            h.fileRowBytes = static_cast<int64_t>(h.width) * h.channels * (h.maxval > 255 ? 2 : 1);
        fileRow_.resize(static_cast<size_t>(h.fileRowBytes));
    } else {
        plainRow_.resize(static_cast<size_t>(h.width) * static_cast<size_t>(h.channels));
    }
    shape_ = HostShapeFor(h);
    nextRow_ = 0;
    return true;
}

// True means that the file is surely too short. False proves nothing for a plain raster, whose
// length depends on its text, or where the size is negative. A 10 x 4 raw bitmap with an 8-byte
// header needs 8 + 2 * 4 = 16 bytes.
bool NetpbmReader::rasterTruncated() const
{
    if (header_.plain || file_.size() < 0) return false;
    return file_.size() < header_.rasterOffset + header_.fileRowBytes * header_.height;
}

// Parses the next row from where the file stands. Line ends count as mere white space, so a row is
// the next width times channels samples however the text is broken. nextRow_ moves on only after a
// whole row.
bool NetpbmReader::readPlainRow(std::string* error)
{
    const NetpbmHeader& h = header_;
    const size_t count = plainRow_.size();
    for (size_t i = 0; i < count; ++i) {
        if (h.bitmap) {
            // Plain bitmaps need no space between their digits.
            const int c = SkipSpaceAndComments(file_);
            if (c != '0' && c != '1') {
                *error = c < 0 ? "is cut short in row " + std::to_string(nextRow_)
                               : "has a character that is not 0 or 1 in row " + std::to_string(nextRow_);
                loseRowPosition();
                return false;
            }
            file_.get();
            plainRow_[i] = static_cast<uint32_t>(c - '0');
            continue;
        }
        uint32_t value = 0;
        // The maxval is the limit here, so a larger sample is caught while parsing and checkMaxval
        // can pass plain rows by.
        const Number n = ReadNumber(file_, h.maxval, &value);
        if (n == Number::ok) {
            plainRow_[i] = value;
            continue;
        }
        if (n == Number::end)
            *error = "is cut short in row " + std::to_string(nextRow_);
        else if (n == Number::tooLarge)
            *error = "has a sample above its maxval " + std::to_string(h.maxval) + " in row " + std::to_string(nextRow_);
        else
            *error = "has a character that is not a number in row " + std::to_string(nextRow_);
        loseRowPosition();
        return false;
    }
    ++nextRow_;
    return true;
}

// A row that failed was read in part, so the file stands at no row's start: past every row, the
// next request positions the file again (from the raster's start for a plain raster) rather than
// reading on from inside the failed row.
void NetpbmReader::loseRowPosition()
{
    nextRow_ = header_.height + 1;
}

// Brings the file to the start of row y. The row already at hand needs no seek, which is what lets
// a stream be read as long as its rows are asked for in order.
bool NetpbmReader::skipToRow(int32_t y, std::string* error)
{
    if (y == nextRow_) return true;
    if (!header_.plain) {
        if (!file_.seek(header_.rasterOffset + header_.fileRowBytes * y)) {
            *error = file_.seekable() ? "cannot be positioned at row " + std::to_string(y)
                                      : "is read from a stream and row " + std::to_string(y) + " was asked for out of order";
            return false;
        }
        nextRow_ = y;
        return true;
    }
    // Plain rows have no fixed size: start again from the raster, or read on.
    if (y < nextRow_) {
        if (!file_.seek(header_.rasterOffset)) {
            *error = "is read from a stream and row " + std::to_string(y) + " was asked for out of order";
            return false;
        }
        nextRow_ = 0;
    }
    // Rows in between must be parsed to be passed, and an error in one of them fails the request.
    // Going from row 5 back to row 3 seeks to the raster and parses rows 0 to 2 again.
    while (nextRow_ < y)
        if (!readPlainRow(error)) return false;
    return true;
}

// Leaves row y in plainRow_ or fileRow_, in the file's own scale, with the file standing at row y
// + 1. Raw samples are not yet tested against the maxval; both callers do that next.
bool NetpbmReader::readFileRow(int32_t y, std::string* error)
{
    if (!skipToRow(y, error)) return false;
    if (header_.plain) return readPlainRow(error);
    if (!file_.readExact(fileRow_.data(), fileRow_.size())) {
        *error = file_.ioError() != 0 ? "cannot be read: " + ErrnoText(file_.ioError())
                                      : "is cut short in row " + std::to_string(y);
        loseRowPosition();
        return false;
    }
    ++nextRow_;
    return true;
}

// Sample i of the row read last, counted across the channels and unscaled. The leftmost pixel of a
// bitmap is the highest bit: i = 10 is in byte 1, shifted right by 7 - 2 = 5.
uint32_t NetpbmReader::sample(size_t i) const
{
    const NetpbmHeader& h = header_;
    if (h.plain) return plainRow_[i];
    if (h.bitmap) return (fileRow_[i / 8] >> (7 - i % 8)) & 1u;
    if (h.maxval > 255) return static_cast<uint32_t>(fileRow_[2 * i] << 8 | fileRow_[2 * i + 1]);
    return fileRow_[i];
}

// A raw sample above the maxval is a damaged file; plain ones were tested as they were read.
bool NetpbmReader::checkMaxval(int32_t y, std::string* error) const
{
    const NetpbmHeader& h = header_;
    // With maxval 255 or 65535 no stored value can be too large, and a bitmap holds just 0 and 1,
    // so these rows need no scan.
    if (h.plain || h.bitmap || h.maxval == 255 || h.maxval == 65535) return true;
    const size_t samples = static_cast<size_t>(h.width) * static_cast<size_t>(h.channels);
    const uint8_t* raw = fileRow_.data();
    uint32_t largest = 0;
    if (h.maxval > 255) {
        for (size_t i = 0; i < samples; ++i) largest = std::max<uint32_t>(largest, raw[2 * i] << 8 | raw[2 * i + 1]);
    } else {
        for (size_t i = 0; i < samples; ++i) largest = std::max<uint32_t>(largest, raw[i]);
    }
    if (largest > h.maxval) {
        *error = "has a sample above its maxval " + std::to_string(h.maxval) + " in row " + std::to_string(y);
        return false;
    }
    return true;
}

// Gives the file's own numbers, so a 1 from a bitmap is black here, while readHostRow turns it
// round. Each call reads its row anew: taking the same row through both needs a file that can
// seek.
bool NetpbmReader::readSamples(int32_t y, std::vector<uint32_t>* values, std::string* error)
{
    if (y < 0 || y >= header_.height) {
        *error = "has no row " + std::to_string(y);
        return false;
    }
    if (!readFileRow(y, error) || !checkMaxval(y, error)) return false;
    const size_t samples = static_cast<size_t>(header_.width) * static_cast<size_t>(header_.channels);
    values->resize(samples);
    for (size_t i = 0; i < samples; ++i) (*values)[i] = sample(i);
    return true;
}

bool NetpbmReader::readHostRow(int32_t y, uint8_t* out, std::string* error)
{
    // Needed before the row is sought: after the last row nextRow_ equals the height, and
    // skipToRow would accept that number without a seek and read past the raster.
    if (y < 0 || y >= header_.height) {
        *error = "has no row " + std::to_string(y);
        return false;
    }
    if (!readFileRow(y, error) || !checkMaxval(y, error)) return false;
    const NetpbmHeader& h = header_;
    const size_t width = static_cast<size_t>(h.width);
    const size_t samples = width * static_cast<size_t>(h.channels);
    const uint8_t* raw = fileRow_.data();
    const uint32_t* plain = plainRow_.data();

    if (shape_.depth < 8) {
        const size_t bytes = shape_.rowBytes();
        const int bits = shape_.depth;
        if (h.plain) {
            // Few files are plain and their text costs far more than this loop.
            std::memset(out, 0, bytes);
            for (size_t x = 0; x < width; ++x) {
                // In a bitmap 1 is black and is turned round; in a plain graymap of maxval 1 it is
                // white already.
                const uint32_t v = h.bitmap ? 1 - plain[x] : plain[x];
                const size_t bit = x * static_cast<size_t>(bits);
                // Values are merged into the zeroed row, leftmost pixel highest. At depth 2, x = 5
                // begins at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
                out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | v << (8 - bits - bit % 8));
            }
            return true;
        }
        if (h.bitmap) {
            // A bitmap's 1 is black, the host's is white.
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~raw[i]);
            // Inverting also set the padding bits, which are cleared again. With 10 pixels in 2
            // bytes 6 bits are spare, and the last byte is masked with 0xC0.
            const int spare = static_cast<int>(bytes * 8 - width);
            if (spare > 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF << spare));
            return true;
        }
        // These files use a byte for each sample. Their maxval is the largest value of the depth,
        // so the samples are packed without scaling.
        host::PackRow(raw, out, width, bits, false);
        return true;
    }
    if (shape_.depth == 8) {
        if (h.plain) {
            for (size_t i = 0; i < samples; ++i) out[i] = HostSample8(plain[i], h.maxval);
        } else if (h.maxval == 255) {
            std::memcpy(out, raw, samples);
        } else {
            const uint8_t* table = Scale8Table(h.maxval);
            for (size_t i = 0; i < samples; ++i) out[i] = table[raw[i]];
        }
        return true;
    }
    // The 65536 file values meet only 32769 host values, so some cannot come back unchanged, and
    // these are counted. rowsCounted_ is one past the highest row counted: reading rows 0, 1, 1, 2
    // counts row 1 once.
    const bool count = h.maxval == 65535 && y >= rowsCounted_;
    if (count) rowsCounted_ = y + 1;
    if (!h.plain && h.maxval == 65535) {
        host::HostRowFromFile16(raw, out, samples);
        if (count) samplesNotKept_ += static_cast<int64_t>(host::SamplesNotKept16(raw, samples));
        return true;
    }
    // 16-bit documents come from maxvals above 255, whose raw samples take two bytes. Of these
    // only a plain file's samples are counted here: the raw ones of maxval 65535 went above.
    for (size_t i = 0; i < samples; ++i) {
        const uint16_t host = h.plain ? HostSample16(plain[i], h.maxval)
                                      : ScaledSample16(static_cast<uint32_t>(raw[2 * i] << 8 | raw[2 * i + 1]), h.maxval);
        // The host sample is converted back as a writer would do it, and counts as not kept when
        // the result differs from the file's.
        if (count && ClampedFileSample16(host) != plain[i]) ++samplesNotKept_;
        // Copied as bytes because `out` need not be aligned for 16-bit access. Host rows keep the
        // machine's byte order.
        std::memcpy(out + 2 * i, &host, 2);
    }
    return true;
}

const char* NetpbmForm::extension() const
{
    if (pam) return ".pam";
    if (bitmap) return ".pbm";
    return channels == 1 ? ".pgm" : ".ppm";
}

// Planes past the first alpha are left out: RGB with 5 planes becomes 4 channels. Alpha forces a
// PAM, as the older kinds cannot carry it. A 1-bit image gets maxval 1 here, and bitmap is left
// for ChooseForm to set.
NetpbmForm FormFor(const host::ImageInfo& info, bool forcePam)
{
    NetpbmForm form;
    const bool gray = info.mode == plugInModeGrayScale || info.mode == plugInModeGray16 ||
                      info.mode == plugInModeBitmap;
    if (gray)
        form.channels = info.planes >= 2 ? 2 : 1;
    else
        form.channels = info.planes >= 4 ? 4 : 3;
    if (info.depth < 8)
        form.maxval = (1u << info.depth) - 1;
    else
        form.maxval = info.depth == 16 ? 65535 : 255;
    const bool alpha = form.channels == 2 || form.channels == 4;
    form.pam = forcePam || alpha;
    switch (form.channels) {
    case 1: form.tupleType = form.maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE"; break;
    case 2: form.tupleType = "GRAYSCALE_ALPHA"; break;
    case 3: form.tupleType = "RGB"; break;
    default: form.tupleType = "RGB_ALPHA"; break;
    }
    return form;
}

// Adds an alpha channel that is computed from the colour key, so the image must not have one: gray
// goes from 1 channel to 2, RGB from 3 to 4. Gray rows use just the first of the three key values.
NetpbmForm KeyedForm(const host::ImageInfo& info, const uint16_t key[3])
{
    NetpbmForm form = FormFor(info, true);
    form.keyed = true;
    form.channels += 1;
    form.tupleType = form.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA";
    for (int c = 0; c < 3; ++c) form.key[c] = key[c];
    return form;
}

bool NetpbmKindFromWord(const std::string& word, NetpbmKind* kind)
{
    std::string lower;
    // tolower is undefined for negative values other than EOF, so bytes above 127 are made
    // unsigned first.
    for (const char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const struct {
        const char* word;
        NetpbmKind kind;
    } kWords[] = {{"pbm", NetpbmKind::pbm}, {"pgm", NetpbmKind::pgm}, {"ppm", NetpbmKind::ppm},
                  {"pam", NetpbmKind::pam}, {"pnm", NetpbmKind::pnm}};
    for (const auto& w : kWords) {
        if (lower != w.word) continue;
        *kind = w.kind;
        return true;
    }
    return false;
}

bool NetpbmKindFromExtension(const std::string& path, NetpbmKind* kind)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "out.pam/image" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return NetpbmKindFromWord(path.substr(dot + 1), kind);
}

const char* NetpbmKindWord(NetpbmKind kind)
{
    switch (kind) {
    case NetpbmKind::pbm: return "pbm";
    case NetpbmKind::pgm: return "pgm";
    case NetpbmKind::ppm: return "ppm";
    case NetpbmKind::pam: return "pam";
    case NetpbmKind::pnm: return "pnm";
    default: return "automatic";
    }
}

// `form` is overwritten even when the answer is false, so it must not be used then. Alpha is kept
// for automatic and pam whatever dropAlpha says, as both return before it is looked at.
bool ChooseForm(const host::ImageInfo& info, NetpbmKind kind, bool dropAlpha, NetpbmForm* form, std::string* why)
{
    *form = FormFor(info, kind == NetpbmKind::pam);
    if (kind == NetpbmKind::automatic || kind == NetpbmKind::pam) return true;
    const bool alpha = form->channels == 2 || form->channels == 4;
    const bool gray = form->channels <= 2;
    const std::string word = NetpbmKindWord(kind);
    if (alpha && !dropAlpha) {
        *why = "a " + word + " file cannot hold the image's alpha channel; write a .pam, or give --drop-alpha";
        return false;
    }
    // pnm becomes the narrowest kind that fits, and so passes the tests below. `word` was taken
    // before this, so the alpha message still names the kind that was asked for.
    if (kind == NetpbmKind::pnm) kind = !gray ? NetpbmKind::ppm : info.depth == 1 ? NetpbmKind::pbm : NetpbmKind::pgm;
    if (!gray && (kind == NetpbmKind::pgm || kind == NetpbmKind::pbm)) {
        *why = "a " + word + " file holds grayscale only and the image is RGB; write a .ppm or a .pam";
        return false;
    }
    if (kind == NetpbmKind::pbm && info.depth != 1) {
        *why = "a pbm file holds 1-bit black and white only and the image has " + std::to_string(info.depth) +
               "-bit samples; write a .pgm";
        return false;
    }
    form->pam = false;
    // With alpha dropped the channel count falls below the image's planes, and FileRowFromHost
    // steps over the rest. Gray written as ppm goes the other way, and expandGray makes it repeat
    // the one gray sample.
    form->channels = kind == NetpbmKind::ppm ? 3 : 1;
    form->expandGray = kind == NetpbmKind::ppm && gray;
    form->bitmap = kind == NetpbmKind::pbm;
    form->tupleType = form->channels == 3 ? "RGB" : form->maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE";
    return true;
}

// Each header ends in exactly one newline, and the raster must follow at once: a further byte
// would be read as part of the first row. A bitmap has no maxval line.
std::string HeaderText(const NetpbmForm& form, int32_t width, int32_t height)
{
    const std::string w = std::to_string(width), h = std::to_string(height), maxval = std::to_string(form.maxval);
    if (form.bitmap) return "P4\n" + w + " " + h + "\n";
    if (form.pam)
        return "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " + std::to_string(form.channels) + "\nMAXVAL " + maxval +
               "\nTUPLTYPE " + form.tupleType + "\nENDHDR\n";
    return std::string(form.channels == 1 ? "P5" : "P6") + "\n" + w + " " + h + "\n" + maxval + "\n";
}

// Apart from bitmaps, samples below 8 bits take a whole byte in the file: 10 pixels of 4-bit gray
// need 10 bytes, while 10 pixels of a bitmap need 2.
size_t FileRowSize(const host::ImageInfo& info, const NetpbmForm& form)
{
    const size_t width = static_cast<size_t>(info.width);
    if (form.bitmap) return (width + 7) / 8;
    return width * static_cast<size_t>(form.channels) * (info.depth == 16 ? 2 : 1);
}

namespace {
// A row of one or three planes with the colour key's alpha after each pixel's colour. The key is
// compared with the host's samples, which are what the module delivered.
void KeyedRowFromHost(const host::ImageInfo& info, const NetpbmForm& form, const uint8_t* hostRow, uint8_t* fileRow)
{
    const size_t width = static_cast<size_t>(info.width);
    const size_t colours = static_cast<size_t>(form.channels - 1);
    const size_t planes = static_cast<size_t>(info.planes);
    const int bits = info.depth;
    const auto sample = [&](size_t x, size_t c) -> uint16_t {
        if (bits < 8) {
            const size_t bit = x * static_cast<size_t>(bits);
            // A packed row is read as a single plane, so c plays no part. At depth 4, x = 3 begins
            // at bit 12: byte 1, shifted by 8 - 4 - 4 = 0, the low half.
            return static_cast<uint16_t>((hostRow[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
        if (bits == 8) return hostRow[x * planes + c];
        uint16_t host;
        std::memcpy(&host, hostRow + 2 * (x * planes + c), 2);
        return host;
    };
    const auto put = [&](size_t at, uint32_t value) {
        if (bits == 16) {
            fileRow[2 * at] = static_cast<uint8_t>(value >> 8);
            fileRow[2 * at + 1] = static_cast<uint8_t>(value & 0xFF);
        } else {
            fileRow[at] = static_cast<uint8_t>(value);
        }
    };
    for (size_t x = 0; x < width; ++x) {
        bool matches = true;
        for (size_t c = 0; c < colours; ++c) {
            const uint16_t v = sample(x, c);
            matches = matches && v == form.key[c];
            // The place is counted in samples, and put doubles it for 16 bits. In RGB, x = 2 and c
            // = 1 give 2 * 4 + 1 = 9, which is bytes 18 and 19.
            put(x * (colours + 1) + c, bits == 16 ? ClampedFileSample16(v) : v);
        }
        // A pixel is transparent when all its colours equal the key; the others get the maxval,
        // which is full opacity in PAM.
        put(x * (colours + 1) + colours, matches ? 0 : form.maxval);
    }
}
}  // namespace

// `fileRow` must hold FileRowSize bytes for the same image and form. Keyed forms have to leave
// first: they have one channel more than the image has planes, and the loops below would take the
// next pixel's sample for the alpha.
void FileRowFromHost(const host::ImageInfo& info, const NetpbmForm& form, const uint8_t* hostRow, uint8_t* fileRow)
{
    if (form.keyed) {
        KeyedRowFromHost(info, form, hostRow, fileRow);
        return;
    }
    const size_t width = static_cast<size_t>(info.width);
    const size_t channels = static_cast<size_t>(form.channels);
    const size_t planes = static_cast<size_t>(info.planes);
    if (form.bitmap) {
        // The host's 1 is white, PBM's is black; the rows are packed alike.
        const size_t bytes = (width + 7) / 8;
        for (size_t i = 0; i < bytes; ++i) fileRow[i] = static_cast<uint8_t>(~hostRow[i]);
        // The inversion also set the padding bits. With 13 pixels the last byte holds 5, and the
        // mask 0xF8 clears the other 3.
        if (width % 8 != 0) fileRow[bytes - 1] = static_cast<uint8_t>(fileRow[bytes - 1] & (0xFF << (8 - width % 8)));
        return;
    }
    if (info.depth < 8) {
        // Values are spread to a byte each without scaling, since the header's maxval is the
        // depth's own, such as 15 for 4 bits.
        if (channels == 1) {
            host::UnpackRow(hostRow, fileRow, width, info.depth);
            return;
        }
        // A gray image written as RGB repeats each value.
        const int bits = info.depth;
        const uint32_t mask = (1u << bits) - 1;
        for (size_t x = 0; x < width; ++x) {
            const size_t bit = x * static_cast<size_t>(bits);
            const uint8_t v = static_cast<uint8_t>((hostRow[bit / 8] >> (8 - bits - bit % 8)) & mask);
            for (size_t c = 0; c < channels; ++c) fileRow[x * channels + c] = v;
        }
        return;
    }
    if (info.depth == 8) {
        if (planes == channels) {
            std::memcpy(fileRow, hostRow, width * channels);
            return;
        }
        // The host row advances by planes and the file row by channels. For RGB with alpha written
        // as ppm, x = 2 and c = 1 read byte 9 and write byte 7.
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < channels; ++c)
                fileRow[x * channels + c] = hostRow[x * planes + (form.expandGray ? 0 : c)];
        return;
    }
    if (planes == channels) {
        host::FileRowFromHost16(hostRow, fileRow, width * channels);
        return;
    }
    // The same walk with two-byte samples: each is copied out of the byte row, brought to the
    // file's scale and stored high byte first, whatever the machine's order.
    for (size_t x = 0; x < width; ++x) {
        for (size_t c = 0; c < channels; ++c) {
            uint16_t host;
            std::memcpy(&host, hostRow + 2 * (x * planes + (form.expandGray ? 0 : c)), 2);
            const uint16_t v = ClampedFileSample16(host);
            fileRow[2 * (x * channels + c)] = static_cast<uint8_t>(v >> 8);
            fileRow[2 * (x * channels + c) + 1] = static_cast<uint8_t>(v & 0xFF);
        }
    }
}

// Sizes the vector for the form first. One vector used for all rows of an image keeps its size,
// and so is not allocated again after the first row.
void FileRowFromHost(const host::ImageInfo& info, const NetpbmForm& form, const uint8_t* hostRow,
                     std::vector<uint8_t>* fileRow)
{
    fileRow->resize(FileRowSize(info, form));
    FileRowFromHost(info, form, hostRow, fileRow->data());
}

}  // namespace lumarine::cli
