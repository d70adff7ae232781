/*
 * Judges a PNG from its chunk headers, either in a seekable file or while copying a stream to a
 * temporary one. Both paths walk the chunks in order and hand each header to one shared step,
 * which fills a PngSummary whose flags tell later chunks what came before them. That step answers
 * false at the end chunk as well as at damage, so its callers look at `ended` to tell the two
 * apart. A separate walk reads chunk data to find a failing CRC, and small helpers turn the
 * summary into a size limit or a refusal.
 */
#include "hosting/PngFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosting/FileCalls.h"
#include "hosting/PngChunks.h"

namespace lumarine::hosting {

// Declared extern in the header, which gives this const array external linkage; without that
// declaration it would be local to this file.
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

namespace {
// 67108864 bytes: added to the limit worked out from a header, and the whole limit until a header
// has been read.
constexpr int64_t kChunkAllowance = 64ll << 20;

// The first chunk that the module refuses for its place or its length, in plain words.
void NoteMisplaced(PngSummary* png, const std::string& type, uint32_t length)
{
    // The first finding stands; later ones are often only its consequences.
    if (!png->misplaced.empty()) return;
    const bool palette = png->colorType == 3;
    const std::string trns = "its transparency chunk (tRNS) ";
    if (type == "tRNS") {
        // One 2-byte sample for grayscale, three for RGB. A palette image's length is instead held
        // against its palette's entries.
        const uint32_t wanted = png->colorType == 0 ? 2 : png->colorType == 2 ? 6 : 0;
        if (png->colorType == 4 || png->colorType == 6)
            png->misplaced = trns + "is in an image with an alpha channel, where it may not be";
        else if (palette && png->paletteEntries == 0 && !png->imageData)
            png->misplaced = trns + "comes before its palette (PLTE)";
        else if (png->imageData)
            png->misplaced = trns + "comes after the image data, where its transparency would be lost";
        else if ((!palette && length != wanted) || (palette && (length == 0 || length > png->paletteEntries)))
            png->misplaced = trns + "has " + std::to_string(length) + " bytes, where a " +
                             PngColorTypeName(png->colorType) + " image's has " +
                             (palette ? "1 to " + std::to_string(png->paletteEntries) : std::to_string(wanted));
    } else if (type == "IDAT") {
        // The flags describe the chunks before this one: in IDAT, tEXt, IDAT the second IDAT finds
        // afterImageData set and is reported, while a tEXt after the last IDAT does no harm.
        if (palette && png->paletteEntries == 0)
            png->misplaced = "its palette (PLTE) is missing: a palette image's colours are not in the file";
        else if (png->afterImageData)
            png->misplaced = "its image data are split by another chunk, and what comes after it is needed";
    } else if (type == "PLTE" && palette && (length == 0 || length % 3 != 0 || length > 768 || png->imageData)) {
        png->misplaced = png->imageData ? "its palette (PLTE) comes after the image data"
                                        : "its palette (PLTE) has " + std::to_string(length) + " bytes, not 3 for each of 1 to 256 colours";
    } else if (type == "IHDR") {
        png->misplaced = "it has a second header chunk (IHDR)";
    } else if ((type[0] & 0x20) == 0 && type != "PLTE") {
        // Bit 0x20 clear means an upper-case first letter, PNG's mark of a critical chunk. PLTE is
        // exempt because a well-placed one, or one in an image without palette colour, falls
        // through to here.
        png->misplaced = "it holds a critical chunk (" + type + ") that the module does not know";
    }
}

// Takes in one chunk header (and IHDR's fields); answers false when the walk must stop.
bool NoteChunk(PngSummary* png, const PngChunk& chunk, bool first, const uint8_t* ihdr)
{
    const uint32_t length = chunk.length;
    const std::string type = chunk.type();
    if (!chunk.wellFormed()) {
        png->damage = "a chunk header is damaged";
        return false;
    }
    // `ihdr` is null when the 13 bytes could not be read, so a header cut short is reported like a
    // missing one.
    if (first) {
        if (type != "IHDR" || length != 13 || ihdr == nullptr) {
            png->damage = "it does not begin with its header chunk (IHDR)";
            return false;
        }
        png->headerRead = true;
        png->width = BigEndian32(ihdr);
        png->height = BigEndian32(ihdr + 4);
        png->bitDepth = ihdr[8];
        png->colorType = ihdr[9];
        png->interlace = ihdr[12];
        return true;
    }
    // Returns before the misplacement check, which would otherwise take IEND for an unknown
    // critical chunk.
    if (type == "IEND") {
        png->ended = true;
        return false;
    }
    // Must run before the flags below change, or the first IDAT would count as image data
    // preceding itself.
    NoteMisplaced(png, type, length);
    if (type == "IDAT") png->imageData = true;
    else if (png->imageData) png->afterImageData = true;
    // A second IHDR has been noted as misplaced by now; its fields are not taken and the walk goes
    // on.
    if (type == "IDAT" || type == "IHDR") return true;
    if (type == "PLTE") png->paletteEntries = length / 3;
    if (type == "tRNS") png->transparency = true;
    if (std::find(png->chunks.begin(), png->chunks.end(), type) == png->chunks.end()) png->chunks.push_back(type);
    return true;
}
}  // namespace

bool HasPngSignature(const uint8_t* head, size_t n)
{
    return n >= 8 && std::memcmp(head, kPngSignature, 8) == 0;
}

PngSummary ScanPng(int fd)
{
    PngSummary png;
    uint8_t head[8];
    // Reading a single byte first tells an empty file from one that is merely too short for a
    // signature.
    if (!ReadAllAt(fd, head, 1, 0)) {
        png.damage = "it is empty";
        return png;
    }
    if (!ReadAllAt(fd, head, 8, 0) || !HasPngSignature(head, 8)) {
        png.damage = "it is not a PNG file";
        return png;
    }
    PngChunkWalker walker(fd);
    PngChunk chunk;
    for (bool first = true; walker.next(&chunk); first = false) {  // cut short: ended stays false
        uint8_t ihdr[13];
        const bool ihdrRead = first && chunk.length == 13 && walker.readData(ihdr, 13);
        if (!NoteChunk(&png, chunk, first, ihdrRead ? ihdr : nullptr)) {
            // A file cut before IEND shows as `ended` left false; one cut inside IEND needs this
            // check, since the header alone was read.
            if (png.ended && !walker.holdsWholeChunk()) png.endCut = true;
            break;
        }
    }
    return png;
}

std::string FirstChunkFailingItsCrc(int fd)
{
    PngChunkWalker walker(fd);
    PngChunk chunk;
    while (walker.next(&chunk) && chunk.wellFormed()) {
        const ChunkCheck check = walker.readThrough();
        if (check == ChunkCheck::fails) return chunk.type();
        // A chunk cut short is no CRC failure, so the answer stays empty. IEND's own CRC is
        // checked before the walk stops.
        if (check != ChunkCheck::matches || chunk.is("IEND")) break;
    }
    return "";
}

int64_t PngSpoolLimit(const PngSummary& header)
{
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // Colour types 1 and 5 do not exist and count as one channel; types above 6 count as four, the
    // most there can be.
    const int c = header.colorType <= 6 ? std::max(1, channels[header.colorType]) : 4;
    // Bits rounded up to bytes, plus the row's filter byte: 100 pixels of 8-bit RGB give 300 + 1 =
    // 301.
    const int64_t rowBytes = (static_cast<int64_t>(header.width) * c * std::max(1, header.bitDepth) + 7) / 8 + 1;
    // An interlaced image's passes have a filter byte each: at most one more per row of 8 pixels.
    const int64_t raw = static_cast<int64_t>(header.height) * (rowBytes + (header.interlace != 0 ? rowBytes / 8 + 7 : 0));
    // Deflate's stored blocks cost 5 bytes each, here one per 16383 bytes, and zlib's header and
    // checksum 6 more. For 100 such rows: 30100 + 5 * 2 + 6 = 30116.
    const int64_t stored = raw + 5 * (raw / 16383 + 1) + 6;
    return 2 * stored + kChunkAllowance;
}

bool SpoolPngStream(InputFile& in, std::string* error)
{
    if (in.seekable()) return true;
    const int temp = MakeAnonymousTemporary(error);
    if (temp < 0) return false;
    int writeError = 0;
    auto put = [&](const uint8_t* bytes, size_t n) {
        if (WriteAll(temp, bytes, n, &writeError)) return true;
        *error = "cannot keep " + in.name() + " in a temporary file: " + ErrnoText(writeError);
        return false;
    };
    // For failures that have already set `error`. Once continueFrom has been given the descriptor,
    // it is no longer closed here.
    auto fail = [&]() {
        ::close(temp);
        return false;
    };
    uint8_t head[8];
    if (!in.readExact(head, 8)) {
        // Shorter than a signature: what there is goes on to the module's own judgement.
        in.continueFrom(temp);
        return true;
    }
    if (!put(head, 8)) return fail();
    PngSummary png;
    int64_t total = 8;
    int64_t limit = kChunkAllowance;
    PngChunkWalker walker(in);
    PngChunk chunk;
    for (bool first = true; walker.next(&chunk); first = false) {
        uint8_t ihdr[13];
        const bool ihdrRead = first && chunk.length == 13 && walker.readData(ihdr, 13);
        // Written before the chunk is judged, so the copy also holds a header found damaged.
        // IHDR's data must be written here because readThrough passes on only what has not been
        // read yet.
        if (!put(chunk.header, 8) || (ihdrRead && !put(ihdr, 13))) return fail();
        total += ihdrRead ? 21 : 8;
        const bool goOn = NoteChunk(&png, chunk, first, ihdrRead ? ihdr : nullptr);
        if (first && png.headerRead) limit = PngSpoolLimit(png);
        // IEND also answers false, but its CRC still has to be copied.
        if (!goOn && !png.ended) break;  // the module will say what is wrong
        // The rest of the chunk and its CRC.
        const int64_t left = static_cast<int64_t>(chunk.length) + 4 - (ihdrRead ? 13 : 0);
        // Tested on the declared length, before the data are read or written. For IHDR, total is 8
        // + 21 = 29 and left is 13 + 4 - 13 = 4, making 33.
        if (total + left > limit) {
            ::close(temp);
            *error = "goes on past " + std::to_string(limit) + " bytes, more than a PNG file of " +
                     std::to_string(png.width) + " x " + std::to_string(png.height) +
                     " pixels can hold; it is not read further";
            return false;
        }
        // The module judges the CRC; a stream cut short ends the copy with what it held.
        bool putFailed = false;
        const ChunkCheck copied = walker.readThrough([&](const uint8_t* bytes, size_t n) {
            total += static_cast<int64_t>(n);
            putFailed = !put(bytes, n);
            return !putFailed;
        });
        // Only a failed write ends in an error here; a chunk failing its CRC is copied and the
        // loop continues.
        if (putFailed) return fail();
        if (copied == ChunkCheck::cutShort || png.ended) break;
    }
    // The walker reports a read error and an early end alike, so the input is asked which it was.
    if (in.ioError() != 0) {
        *error = "cannot be read: " + ErrnoText(in.ioError());
        return fail();
    }
    in.continueFrom(temp);
    return true;
}

const char* PngColorTypeName(int colorType)
{
    switch (colorType) {
    case 0: return "grayscale";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grayscale with alpha";
    case 6: return "RGB with alpha";
    default: return "an unknown colour type";
    }
}

bool PngHasAlpha(const PngSummary& png)
{
    return png.colorType == 4 || png.colorType == 6 || png.transparency;
}

std::string PngRefusal(const PngSummary& png)
{
    // No header and no damage noted means the file stopped before its first whole chunk header.
    // Damage found after a good header, and `misplaced`, are not reported here.
    if (!png.headerRead) return png.damage.empty() ? "it is damaged in its header" : png.damage;
    if (png.interlace != 0)
        return "it is interlaced (Adam7), and the module reads only non-interlaced files: de-interlace it first, "
               "e.g. with 'optipng -i 0 -out OUT.png IN.png' or 'convert IN.png -interlace none OUT.png'";
    if (png.width > 32767 || png.height > 32767 || png.width == 0 || png.height == 0)
        return "it is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
               " pixels; the host holds 1 to 32767 pixels each way";
    return "";
}

}  // namespace lumarine::hosting
