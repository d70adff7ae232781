// What the host learns from a PNG file's chunk headers before the module reads it: the signature,
// the header chunk's fields and the chunks the file carries. The host reads no image data: the
// pixels pass through the module alone.
#ifndef LUMARINE_HOSTING_PNGFILE_H
#define LUMARINE_HOSTING_PNGFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/InputFile.h"

namespace lumarine::hosting {

extern const uint8_t kPngSignature[8];
bool HasPngSignature(const uint8_t* head, size_t n);

struct PngSummary {
    bool headerRead = false;  // an IHDR chunk of 13 bytes came first
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::vector<std::string> chunks;  // every chunk type other than IHDR, IDAT and IEND, in order, once each
    uint32_t paletteEntries = 0;      // PLTE's entries, 0 when the file has none
    bool transparency = false;        // a tRNS chunk
    bool ended = false;               // the chunks reach IEND
    bool endCut = false;              // the file stops inside IEND
    std::string damage;               // why the chunk structure is broken, "" when it is not
    // A chunk in a place or of a length that the module refuses (a tRNS out of place, an unknown
    // critical chunk, a missing palette, ...), "" when there is none.
    std::string misplaced;
    bool imageData = false, afterImageData = false;  // an IDAT came; another chunk came after one
};

// Walks the chunk headers of a seekable PNG file from its start (pread, no image data is read).
PngSummary ScanPng(int fd);

// The first chunk, in file order, whose CRC does not match its type and data, as its type; "" when
// every chunk up to IEND (or to where the file stops) checks. Reads every byte of the file: for
// explaining a failure, not for the way in.
std::string FirstChunkFailingItsCrc(int fd);

// The most bytes the module may read of a legal PNG with this header: twice the image data stored
// without compression, plus 64 MiB for the chunks around it. A 32767 x 32767 image of 16-bit
// RGBA reaches it; a stream that goes on past it is not a PNG file of that size.
int64_t PngSpoolLimit(const PngSummary& header);

// For a PNG on a stream (a pipe, standard input, a device): copies its chunks, up to IEND, into an
// unlinked temporary file that the input continues from, since the module rewinds the file before
// each pass. Nothing past IEND is read, and a stream longer than PngSpoolLimit is refused.
bool SpoolPngStream(InputFile& in, std::string* error);

// "RGB", "grayscale with alpha", "palette", ...
const char* PngColorTypeName(int colorType);
bool PngHasAlpha(const PngSummary& png);

// What the module refuses in a file with this header, and what to do about it; "" when nothing.
std::string PngRefusal(const PngSummary& png);

}  // namespace lumarine::hosting

#endif
