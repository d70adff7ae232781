// Netpbm images (PBM, PGM, PPM in their plain and raw forms, and PAM), read and written a row at a
// time. The reader is the program's own: libnetpbm ends the process on bad input unless a
// process-wide error hook is set, and one bad file among parallel jobs must fail alone.
#ifndef LUMARINE_CLI_NETPBM_H
#define LUMARINE_CLI_NETPBM_H

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/InputFile.h"
#include "host/Document.h"

namespace lumarine::cli {

struct NetpbmHeader {
    char magic = 0;      // '1' to '7', the digit after the P
    bool plain = false;  // P1, P2, P3: samples written as decimal text
    bool bitmap = false; // P1, P4: one bit a pixel, 1 is black
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;    // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha
    uint32_t maxval = 0;
    std::string tupleType;  // PAM only, as written
    int64_t rasterOffset = 0;
    // Bytes in one row of a raw raster (0 for plain rasters, whose rows have no fixed size).
    int64_t fileRowBytes = 0;
};

// The host document for such an image: grayscale or RGB by channel count; one-channel images whose
// maxval is 1, 3 or 15 (and bitmaps) keep their exact values as packed 1-, 2- and 4-bit rows;
// other maxvals up to 255 become 8-bit documents, larger ones 16-bit documents.
host::ImageInfo HostShapeFor(const NetpbmHeader& header);

// The sample rules between a Netpbm maxval and the host's ranges.
// 16-bit documents hold 0..32768. For maxval 65535 the rule is the one that opening a 16-bit PNG
// uses (values below 32767 halved downward, others upward), so that a PNG opened to PAM and saved
// again gives the same host values; for any other maxval M it is round(v * 32768 / M).
uint16_t HostSample16(uint32_t value, uint32_t maxval);
// 8-bit documents: round(v * 255 / M).
uint8_t HostSample8(uint32_t value, uint32_t maxval);
// Host 16-bit value to maxval 65535, the rule that saving a 16-bit PNG uses: h below 16384 gives
// 2h, others 2h - 1. It inverts HostSample16(., 65535) on the host's whole range.
uint16_t FileSample16(uint16_t host);

// Reads rows of one Netpbm image from a file, streaming: rows are found by offset in a raw raster
// on a seekable file, read in order otherwise.
class NetpbmReader {
public:
    explicit NetpbmReader(hosting::InputFile& file) : file_(file) {}

    // Parses the header at the file's current position. On failure answers false and says why.
    bool readHeader(std::string* error);
    const NetpbmHeader& header() const { return header_; }
    const host::ImageInfo& shape() const { return shape_; }

    // Row y in the host's layout (shape().rowBytes() bytes).
    bool readHostRow(int32_t y, uint8_t* out, std::string* error);
    // Row y as the file's sample values, width x channels of them (bitmaps: 1 is black).
    bool readSamples(int32_t y, std::vector<uint32_t>* values, std::string* error);

    // Whether the raster is shorter than its header says, when the file's size is known.
    bool rasterTruncated() const;
    // Samples of maxval 65535 that the host's 0..32768 cannot keep exactly (a saved PNG holds
    // them one off), counted over the rows read so far.
    int64_t samplesNotKept() const { return samplesNotKept_; }

private:
    bool readFileRow(int32_t y, std::string* error);
    bool readPlainRow(std::string* error);
    bool skipToRow(int32_t y, std::string* error);
    void loseRowPosition();
    uint32_t sample(size_t i) const;
    bool checkMaxval(int32_t y, std::string* error) const;

    hosting::InputFile& file_;
    NetpbmHeader header_;
    host::ImageInfo shape_;
    int32_t nextRow_ = 0;  // the row at the file's current position
    int32_t rowsCounted_ = 0;
    int64_t samplesNotKept_ = 0;
    std::vector<uint8_t> fileRow_;      // raw rows as stored
    std::vector<uint32_t> plainRow_;    // plain rows as values
};

// The Netpbm form of an opened document's file.
struct NetpbmForm {
    bool pam = false;
    bool bitmap = false;      // PBM (P4): 1-bit grayscale, 1 is black
    bool expandGray = false;  // grayscale written as RGB (into a PPM)
    int channels = 1;
    uint32_t maxval = 255;
    std::string tupleType;
    // A PNG's colour key made an alpha channel: the pixels that match `key` (samples as the
    // host's rows hold them, hosting::ColorKeySample) are written transparent, all others opaque.
    bool keyed = false;
    uint16_t key[3] = {0, 0, 0};
    const char* extension() const;
};
// The form that writes an image of one or three channels with its colour key as alpha: PAM,
// GRAYSCALE_ALPHA or RGB_ALPHA.
NetpbmForm KeyedForm(const host::ImageInfo& info, const uint16_t key[3]);
// The default form: PGM or PPM where the shape allows (no alpha), PAM otherwise or when asked.
NetpbmForm FormFor(const host::ImageInfo& info, bool forcePam);

// The forms a user can ask for, by --format or by an output name's extension. pnm is the PNM
// form that fits the image: PBM for 1-bit grayscale, PGM for other grayscale, PPM for RGB.
enum class NetpbmKind { automatic, pbm, pgm, ppm, pam, pnm };
bool NetpbmKindFromWord(const std::string& word, NetpbmKind* kind);  // "pgm", case ignored
bool NetpbmKindFromExtension(const std::string& path, NetpbmKind* kind);
const char* NetpbmKindWord(NetpbmKind kind);
// The form of that kind for a document, or false with the reason when the kind cannot hold it: an
// image with alpha goes only into PAM (unless dropAlpha), RGB not into PGM or PBM, and only 1-bit
// grayscale into PBM. Grayscale goes into a PPM as RGB.
bool ChooseForm(const host::ImageInfo& info, NetpbmKind kind, bool dropAlpha, NetpbmForm* form, std::string* why);
std::string HeaderText(const NetpbmForm& form, int32_t width, int32_t height);

// Bytes of the file's raster row of the form.
size_t FileRowSize(const host::ImageInfo& info, const NetpbmForm& form);
// Converts a host row to the file's raster row of the form, FileRowSize bytes at `fileRow`.
void FileRowFromHost(const host::ImageInfo& info, const NetpbmForm& form, const uint8_t* hostRow, uint8_t* fileRow);
void FileRowFromHost(const host::ImageInfo& info, const NetpbmForm& form, const uint8_t* hostRow,
                     std::vector<uint8_t>* fileRow);

}  // namespace lumarine::cli

#endif
