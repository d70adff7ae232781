// The chunks that GIMP's own PNG export writes beside the pixels, made for an export through the
// module, which writes IHDR, IDAT and IEND only: the colour space, the resolution, the background
// colour, the time and the comment, in the forms file-png gives them, and the Exif and XMP data
// that GIMP's metadata code makes. The plug-in inserts them after IHDR when the module's file is
// complete (hosting::CopyPngInsertingChunks).
#ifndef LUMARINE_GIMP_EXPORTCHUNKS_H
#define LUMARINE_GIMP_EXPORTCHUNKS_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hosting/PngChunks.h"

namespace lumarine::gimp {

// The choices of file-png's export that a file of the module's can follow, with file-png's
// defaults. Each GIMP version's glue sets them from its procedure's arguments.
struct ExportChoices {
    bool background = true;   // bKGD: the context's background colour
    bool resolution = true;   // pHYs
    bool time = true;         // tIME
    bool comment = true;      // the image's comment
    std::string commentWhenNone;  // what `comment` writes for an image without one (GIMP 3: its default comment)
    bool profile = true;      // iCCP with the image's profile; else none, or (GIMP 3) sRGB, gAMA and cHRM
    bool saveTransparent = false;  // keep the colour of fully transparent pixels
    // Of the Exif, XMP and IPTC data and a thumbnail that GIMP's preferences have exported, which
    // the export keeps (GIMP 3: file-png-export's include-exif, include-xmp, include-iptc and
    // include-thumbnail; GIMP 2.10's file-png writes no thumbnail).
    bool exif = true, xmp = true, iptc = true, thumbnail = false;
};

// What the image says beside its pixels, as the glue reads it of GIMP.
struct ExportMetadata {
    bool gray = false;
    bool alpha = false;
    bool sixteenBit = false;
    std::vector<uint8_t> profile;  // the ICC profile to embed; empty for none
    std::string profileName;       // its name in iCCP (Latin-1, 1 to 79 bytes)
    bool srgbChunks = false;       // sRGB, gAMA and cHRM in place of iCCP
    double xResolution = 0, yResolution = 0;  // pixels an inch; 0: none
    bool time = true;              // tIME: the time of the export
    std::string comment;           // UTF-8; "" for none
    bool hasBackground = false;
    double background[3] = {0, 0, 0};  // the background colour, 0..1 each (gray: the first)
    bool backgroundInEightBits = false;  // as 8-bit values at 16 bits too, as GIMP 2.10's file-png writes it
    std::vector<hosting::PngChunkData> metadata;  // Exif and XMP as GIMP's metadata code writes them
};

// The comment as file-png writes it: tEXt when Latin-1 holds it, else an uncompressed iTXt.
hosting::PngChunkData CommentChunk(const std::string& utf8);
// pHYs of a resolution in pixels an inch, in pixels a metre, rounded.
hosting::PngChunkData ResolutionChunk(double xPpi, double yPpi);
// tIME of `when`, in UTC.
hosting::PngChunkData TimeChunk(std::time_t when);
// iCCP: the name, method 0, the profile deflated.
hosting::PngChunkData ProfileChunk(const std::string& name, const std::vector<uint8_t>& profile);

// The chunks other than IHDR, IDAT and IEND that `write` leaves in a PNG of one black pixel at
// `path`: GIMP's metadata code writes Exif and XMP only into a file (through exiv2), so it is made
// to write them into this scratch file, whose chunks then become the export's. The file is made
// and removed here; it holds nothing of the user's but the metadata.
std::vector<hosting::PngChunkData> ChunksWrittenIntoLeastPng(const std::function<bool(const char* path)>& write);

// Every chunk an export inserts after IHDR, in file-png's order.
std::vector<hosting::PngChunkData> ExportChunks(const ExportMetadata& metadata, std::time_t now);

}  // namespace lumarine::gimp

#endif
