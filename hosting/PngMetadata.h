// What a PNG file says beside its pixels, which the module leaves to its host: the colour key of
// a gray or RGB file (tRNS), its colour profile (iCCP), gamma and chromaticities (gAMA, cHRM,
// sRGB), its texts (tEXt, zTXt, iTXt) and its resolution (pHYs). Read by a walk over the file's
// chunks beside the module's own passes, which it does not touch; the pixels still pass through
// the module alone. A chunk is taken where libpng takes it (and so where editors' own PNG loaders
// do): its CRC must check, the chunks that belong before the image data must come before it, and
// the first of a chunk that may appear once wins; a colour profile is refused by libpng's checks of
// its header and tag table, and after a chunk of the colour space refused for its values (a gamma
// out of range, an invalid intent, a profile refused) none of gAMA, cHRM, sRGB and iCCP is taken,
// as libpng takes none.
#ifndef LUMARINE_HOSTING_PNGMETADATA_H
#define LUMARINE_HOSTING_PNGMETADATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::hosting {

// tRNS of a gray or RGB file: the one colour that is transparent, as the file stores it (at its
// bit depth; see ColorKeySample for a value beyond the depth's range).
struct PngColorKey {
    bool present = false;
    uint16_t gray = 0;
    uint16_t red = 0, green = 0, blue = 0;
};

struct PngText {
    std::string keyword;  // Latin-1, as the file has it
    std::string text;     // tEXt and zTXt: Latin-1; iTXt: UTF-8 as the file has it
    bool international = false;  // an iTXt chunk
};

struct PngChromaticities {
    bool present = false;
    // x and y of the white point and the red, green and blue primaries, x 100000 as stored.
    uint32_t whiteX = 0, whiteY = 0, redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
};

struct PngMetadata {
    int colorType = -1;  // from IHDR, -1 when the walk found no header
    int bitDepth = 0;
    PngColorKey colorKey;
    std::vector<uint8_t> iccProfile;  // inflated; empty when the file has none (or it was refused)
    std::string iccName;              // the profile's name in iCCP, Latin-1
    uint32_t gamma = 0;               // gAMA's value (the file gamma x 100000), 0 when none
    PngChromaticities chromaticities;
    bool srgb = false;  // an sRGB chunk: the file is sRGB, and gAMA and cHRM are only its fallback
    // pHYs: pixels per unit in x and y; the unit is the metre, or unknown (then only the aspect
    // ratio counts).
    bool hasResolution = false;
    uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
    bool perMetre = false;
    std::vector<PngText> texts;  // in file order
    // Chunks that were there and not taken, each as a sentence ("its iCCP chunk fails its CRC
    // check"), for a host that tells what it did not keep.
    std::vector<std::string> skipped;
};

// Reads the ancillary chunks of the seekable PNG file on `fd` with pread (the file offset is left
// as it was). Compressed chunks are inflated within bounds: a profile or a text of at most 8 MB
// and at most 1000 texts, as libpng's own defaults, and the texts of one file 8 MB in all (the
// texts beyond are not inflated, and told in one sentence); a file that is not a PNG gives an
// empty record.
PngMetadata ReadPngMetadata(int fd);

// The file's gamma as libpng gives it (png_get_gAMA): 45455 for an sRGB chunk, which stands for
// that gamma whatever a gAMA says, else gAMA's value; 0 for none.
uint32_t FileGamma(const PngMetadata& metadata);

// The image's comment by the rule of GIMP's own PNG loader: the text of the first chunk whose
// keyword is "Comment", as far as a NUL in it, in UTF-8 (tEXt and zTXt are Latin-1; an iTXt whose
// text is not UTF-8 is no comment); "" when there is none.
std::string PngComment(const PngMetadata& metadata);

// The colour key's sample of `channel` (0 for gray; 0, 1, 2 for red, green, blue) as the samples of a row that the module delivers hold it: the value itself at 8
// bits, the key at a packed gray depth (1, 2, 4) as its unpacked value, and at 16 bits the host's
// value for it (0..32768, by the module's mapping: two neighbouring file values share one host
// value, so the other of the pair matches too). Keys beyond the depth's range are masked to it, as
// libpng does.
uint16_t ColorKeySample(const PngMetadata& metadata, int channel);

}  // namespace lumarine::hosting

#endif
