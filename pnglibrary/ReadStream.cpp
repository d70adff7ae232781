#include "pnglibrary/ReadStream.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "hostservices/DataFork.h"

enum : uint8_t { kInSignature, kAtChunk, kInHeld, kInChunk };

static const uint8_t kStandInType[4] = {'s', 'k', 'I', 'p'};

void StartPngReadStream(PngReadStream* stream, FileRef file)
{
    memset(stream, 0, sizeof *stream);
    stream->file = file;
    stream->phase = kInSignature;
    stream->through = 8;
    stream->colorType = -1;
    stream->tolerance = kTolerateNothing;
}

static uint32_t BigEndian32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

static void PutBigEndian32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

static void ReadFile(png_structp png, FileRef file, void* buffer, uint32_t count)
{
    int32_t moved = static_cast<int32_t>(count);
    if (ReadDataFork(file, &moved, buffer) != noErr || moved != static_cast<int32_t>(count)) png_error(png, "Read Error");
}

static bool IsLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk that the module has no use for: every ancillary chunk but tRNS, and a palette in an
// image that has none. Only well-formed chunk headers qualify; libpng judges the others.
static bool UnusedChunk(const PngReadStream* stream, const uint8_t* type, uint32_t length)
{
    if (length > 0x7FFFFFFF) return false;
    for (int i = 0; i < 4; ++i)
        if (!IsLetter(type[i])) return false;
    const bool ancillary = (type[0] & 0x20) != 0;
    if (ancillary) return memcmp(type, "tRNS", 4) != 0;
    return memcmp(type, "PLTE", 4) == 0 && stream->colorType >= 0 && stream->colorType != PNG_COLOR_TYPE_PALETTE;
}

// Reads the chunk's data and CRC through, checking the CRC, in pieces of a fixed size.
static void SkipChunk(png_structp png, PngReadStream* stream, const uint8_t* type, uint32_t length)
{
    uint8_t piece[8192];
    uLong crc = crc32(0, type, 4);
    while (length > 0) {
        const uint32_t count = length < sizeof piece ? length : static_cast<uint32_t>(sizeof piece);
        ReadFile(png, stream->file, piece, count);
        crc = crc32(crc, piece, count);
        length -= count;
    }
    uint8_t stored[4];
    ReadFile(png, stream->file, stored, 4);
    if (BigEndian32(stored) != static_cast<uint32_t>(crc)) {
        char message[32];
        snprintf(message, sizeof message, "%c%c%c%c: CRC error", type[0], type[1], type[2], type[3]);
        png_error(png, message);
    }
}

static void BeginChunk(png_structp png, PngReadStream* stream)
{
    uint8_t header[8];
    ReadFile(png, stream->file, header, 8);
    const uint8_t* type = header + 4;
    const uint32_t length = BigEndian32(header);
    // libpng checks the place of the chunks that it knows, but reads a chunk it is told to skip
    // anywhere, even before the header: a file must begin with IHDR.
    if (stream->chunks == 0 && memcmp(type, "IHDR", 4) != 0) png_error(png, "IHDR is not the first chunk");
    ++stream->chunks;
    stream->heldAt = 0;
    if (!UnusedChunk(stream, type, length)) {
        memcpy(stream->held, header, 8);
        stream->heldSize = 8;
        stream->heldIsHeader = true;
        stream->through = static_cast<uint64_t>(length) + 4;
        stream->inHeaderChunk = memcmp(type, "IHDR", 4) == 0;
        stream->headerDataAt = 0;
        return;
    }
    SkipChunk(png, stream, type, length);
    PutBigEndian32(stream->held, 0);
    memcpy(stream->held + 4, kStandInType, 4);
    PutBigEndian32(stream->held + 8, static_cast<uint32_t>(crc32(0, kStandInType, 4)));
    stream->heldSize = 12;
    stream->heldIsHeader = false;
}

void PngStreamReadCallback(png_structp png, png_bytep buffer, png_size_t length)
{
    PngReadStream* stream = static_cast<PngReadStream*>(png_get_io_ptr(png));
    // libpng asks for small pieces, far below 2^31; anything larger cannot be a sound request.
    if (length > 0x7FFFFFFF) png_error(png, "Read Error");
    while (length > 0) {
        if (stream->phase == kAtChunk) {
            BeginChunk(png, stream);
            stream->phase = kInHeld;
        }
        if (stream->phase == kInHeld) {
            size_t count = static_cast<size_t>(stream->heldSize - stream->heldAt);
            if (count > length) count = length;
            memcpy(buffer, stream->held + stream->heldAt, count);
            stream->heldAt = static_cast<uint8_t>(stream->heldAt + count);
            buffer += count;
            length -= count;
            if (stream->heldAt == stream->heldSize) stream->phase = stream->heldIsHeader ? kInChunk : kAtChunk;
            continue;
        }
        // The signature, or the data and CRC of a chunk that libpng reads: one system read for
        // each request, as libpng makes them.
        uint64_t count = stream->through;
        if (count > length) count = length;
        ReadFile(png, stream->file, buffer, static_cast<uint32_t>(count));
        if (stream->phase == kInChunk && stream->inHeaderChunk) {
            enum : uint64_t { kColorTypeAt = 9 };
            if (stream->headerDataAt <= kColorTypeAt && kColorTypeAt < stream->headerDataAt + count)
                stream->colorType = buffer[kColorTypeAt - stream->headerDataAt];
            stream->headerDataAt += count;
        }
        buffer += count;
        length -= static_cast<size_t>(count);
        stream->through -= count;
        if (stream->through == 0) stream->phase = kAtChunk;
    }
}

// The benign errors that libpng raises for compressed data after the end of the zlib stream,
// which it raises only once the stream has ended with its check value matched (or, for the last,
// after the rows, on an image data chunk after another chunk).
static bool DataAfterTheEnd(const char* message)
{
    static const char* const kEndings[] = {"Extra compressed data", "Too much image data", "Too many IDATs found"};
    const size_t length = strlen(message);
    for (const char* ending : kEndings) {
        const size_t n = strlen(ending);
        if (length >= n && strcmp(message + length - n, ending) == 0) return true;
    }
    return false;
}

void PngStreamWarning(png_structp png, png_const_charp message)
{
    const PngReadStream* stream = static_cast<const PngReadStream*>(png_get_error_ptr(png));
    if (stream != nullptr && stream->tolerance == kTolerateDataAfterTheEnd && !DataAfterTheEnd(message))
        png_error(png, message);
    fprintf(stderr, "libpng warning: %s\n", message);
}

void ToleratePngDamage(png_structp png, PngReadStream* stream, PngTolerance tolerance)
{
    stream->tolerance = tolerance;
    png_set_benign_errors(png, tolerance == kTolerateNothing ? 0 : 1);
}
