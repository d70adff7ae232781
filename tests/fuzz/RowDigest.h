// A host document that keeps only a digest of each row it is given, so that a file whose header
// promises 32767 x 32767 pixels costs the host no more than a row; and the same digests made by
// libpng alone from the file, as the reference that the module's rows must match.
#ifndef LUMARINE_TESTS_FUZZ_ROWDIGEST_H
#define LUMARINE_TESTS_FUZZ_ROWDIGEST_H

#include <cstdint>
#include <vector>

#include "host/Document.h"

namespace lumarine::fuzz {

uint64_t DigestBytes(const uint8_t* bytes, size_t count);
// A digest of one host row of this shape. The bits past the last pixel of a packed row are not
// part of the image (libpng leaves them as the buffer held them), so they take no part.
uint64_t DigestRow(const host::ImageInfo& info, const uint8_t* row);

class RowDigestStore final : public host::PixelStore {
public:
    explicit RowDigestStore(const host::ImageInfo& info);
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t, uint8_t*) override { return false; }
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return false; }

    const std::vector<uint64_t>& digests() const { return digests_; }
    // Whether every row arrived, each exactly once.
    bool complete() const { return rowsPut_ == static_cast<int64_t>(digests_.size()) && !repeated_; }

private:
    host::ImageInfo info_;
    std::vector<uint64_t> digests_;
    std::vector<bool> seen_;
    int64_t rowsPut_ = 0;
    bool repeated_ = false;
};

// The file as libpng reads it on its own, with the palette expanded as the module asks, 16-bit
// samples mapped to the host's range, one row in memory at a time.
struct ReferenceDecode {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colorType = 0, bitDepth = 0, interlace = 0;
    host::ImageInfo info;  // what the host should be told (valid only for a non-interlaced file)
    std::vector<uint64_t> digests;
    // The warnings of libpng's lenient defaults, each a damage that it read past: in the chunks
    // before the image data, and in the image data and the chunks after it (less compressed data
    // after the end of a stream that gave every row, which the module lets pass too).
    int headerWarnings = 0;
    int dataWarnings = 0;
};
// Stops early (ok false) when the image is larger than the host can be told, and refuses (ok
// false) a file whose first chunk is not IHDR.
ReferenceDecode DecodeReference(const uint8_t* file, size_t size);
// Whether a palette image holds an index past the end of its PLTE (which libpng's expansion
// would make black without a word).
bool PaletteIndexPastEnd(const uint8_t* file, size_t size);

}  // namespace lumarine::fuzz

#endif
