// The host's file as a read pass hands it to libpng: chunk by chunk, with the chunks that the
// module does not use read through, their CRC checked, and replaced by an empty chunk.
//
// libpng holds a chunk that it keeps in memory for as long as the context lives, and refuses any
// chunk longer than its 8 MB ceiling, even one that it would only skip; the module uses IHDR,
// PLTE (of a palette image), tRNS, IDAT and IEND and nothing else. Every other ancillary chunk,
// and a PLTE in an image without a palette, reaches libpng as an empty chunk of the private type
// "skIp" in its place: libpng still sees a chunk there (so its rules on where the image data may
// stand hold as before), but no byte of it, whatever its length.
#ifndef LUMARINE_PNGLIBRARY_READSTREAM_H
#define LUMARINE_PNGLIBRARY_READSTREAM_H

#include <png.h>
#include <stdint.h>

#include "protocol/HostInterface.h"

// Which benign errors of libpng a read lets pass once they are only warnings (ToleratePngDamage).
enum PngTolerance : uint8_t {
    // None: benign errors are errors (the module's read contexts are made so).
    kTolerateNothing,
    // Compressed data after the end of a zlib stream that decoded every row and whose check
    // value matched: the user loses nothing by it.
    kTolerateDataAfterTheEnd,
    // Everything: the rows were stopped early on purpose, and what libpng finds in the rows not
    // read is no damage of the rows taken.
    kTolerateAll,
};

struct PngReadStream {
    FileRef file;
    uint8_t phase;
    // Bytes of the file still to pass straight through: the rest of the signature, or of a
    // forwarded chunk's data and CRC.
    uint64_t through;
    // A chunk header read ahead and forwarded, or the empty chunk given in place of one skipped.
    uint8_t held[12];
    uint8_t heldAt;
    uint8_t heldSize;
    bool heldIsHeader;
    // IHDR's data as it passes, for its colour type (-1 until seen).
    bool inHeaderChunk;
    uint64_t headerDataAt;
    int colorType;
    uint32_t chunks;
    PngTolerance tolerance;
};

// The stream at the first byte of the file; the file must stand there.
void StartPngReadStream(PngReadStream* stream, FileRef file);
// libpng's read function for a context whose I/O pointer is a PngReadStream. A failed or short
// read of the file, a first chunk that is not IHDR, and a skipped chunk whose CRC does not match
// are libpng errors (png_error).
void PngStreamReadCallback(png_structp png, png_bytep buffer, png_size_t length);
// libpng's warning function for the same contexts (its error pointer is the stream): writes the
// warning as libpng's own would, and, while benign errors are warnings, ends the read at those
// that the stream's tolerance does not let pass.
void PngStreamWarning(png_structp png, png_const_charp message);
// Sets which benign errors pass from here on, and makes libpng report them as warnings (or, for
// kTolerateNothing, as errors again).
void ToleratePngDamage(png_structp png, PngReadStream* stream, PngTolerance tolerance);

#endif
