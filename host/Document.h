// The host's image: its shape and where its rows live.
#ifndef LUMARINE_HOST_DOCUMENT_H
#define LUMARINE_HOST_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumarine::host {

// The shape of a document, as the host describes it in the parameter block.
struct ImageInfo {
    int16_t mode = 0;
    int16_t depth = 8;
    int16_t planes = 1;
    int32_t width = 0;
    int32_t height = 0;

    // Bytes in one sample: 2 at depth 16, otherwise 1 (samples below 8 bits are packed).
    int bytesPerSample() const { return depth == 16 ? 2 : 1; }
    // Bytes in one row with every plane: interleaved samples, or the packed bits of the one plane
    // of a 1-, 2- or 4-bit image.
    size_t rowBytes() const;
    // Whether the host holds such documents: depth 1, 2, 4, 8 or 16, at least one plane, a size
    // from 1 to 32767 each way, packed depths with one plane.
    bool valid() const;
    std::string describe() const;
};

bool operator==(const ImageInfo& a, const ImageInfo& b);
ImageInfo ShapeOf(int16_t mode, int16_t depth, int16_t planes, int32_t width, int32_t height);

// Rows of a document in the host's layout: interleaved samples, 16-bit samples as native
// unsigned values from 0 to 32768.
class PixelStore {
public:
    virtual ~PixelStore() = default;
    virtual const ImageInfo& info() const = 0;
    // Copies row y into `row` (info().rowBytes() bytes). Answers false when the row cannot be had.
    virtual bool getRow(int32_t y, uint8_t* row) = 0;
    // Stores row y from `row`. Answers false when the row cannot be kept.
    virtual bool putRow(int32_t y, const uint8_t* row) = 0;
    // Whether rows can be read back after they were put (a document in memory can; a stream to a
    // file cannot), so that a block narrower than a row can be merged into it.
    virtual bool canReadBack() const = 0;
};

// A document held in memory.
class Document final : public PixelStore {
public:
    Document() = default;
    explicit Document(const ImageInfo& info);

    const ImageInfo& info() const override { return info_; }
    bool getRow(int32_t y, uint8_t* row) override;
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return true; }

    uint8_t* row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * info_.rowBytes(); }
    const uint8_t* row(int32_t y) const { return pixels_.data() + static_cast<size_t>(y) * info_.rowBytes(); }
    std::vector<uint8_t>& pixels() { return pixels_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

    // Sample of plane p at column x of row y (depth 8 or 16).
    uint16_t sample(int32_t y, int32_t x, int p) const;
    void setSample(int32_t y, int32_t x, int p, uint16_t value);

private:
    ImageInfo info_;
    std::vector<uint8_t> pixels_;
};

}  // namespace lumarine::host

#endif
