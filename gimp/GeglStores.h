// The host's documents inside GIMP, for either GIMP version: rows that the module delivers go
// into a layer's GEGL buffer, and rows that the module asks for come out of a drawable's. Each
// store holds one strip of rows (a tile's height) in GIMP's layout, never the image. What makes
// the image and hands over its buffers is each version's own glue.
#ifndef LUMARINE_GIMP_GEGLSTORES_H
#define LUMARINE_GIMP_GEGLSTORES_H

#include <gegl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"
#include "hosting/RowStores.h"

namespace lumarine::gimp {

// The GIMP layer that holds a document: gray or RGB, with or without alpha, 8 or 16 bits.
struct LayerShape {
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;
    bool alpha = false;
    bool deep = false;  // 16-bit
    // The alpha channel comes from the file's colour key (tRNS of a gray or RGB file): a pixel of
    // the key's colour is transparent, every other opaque. The module's rows carry no alpha.
    bool keyed = false;
    bool linear = false;  // the samples are linear light (a linear colour profile): stored as they are
};

bool IsGray(const host::ImageInfo& info);
bool HasAlpha(const host::ImageInfo& info);
// The layer that holds an opened document; packed 1-, 2- and 4-bit gray is held as 8-bit gray.
LayerShape LayerFor(const host::ImageInfo& info);

// The babl format of a layer shape: perceptual (gamma) 8-bit or 16-bit integers, or linear ones.
const Babl* FormatFor(const LayerShape& shape);
const Babl* FormatFor(const host::ImageInfo& info);

// Host row -> GIMP row of FormatFor(info). Packed samples are widened to the full 8-bit range
// (v x 255 / (2^depth - 1)); 16-bit host samples (0..32768) become 0..65535 by the rule that
// saving a 16-bit PNG uses, so that a PNG opened and exported again keeps its samples.
void GimpRowFromHost(const host::ImageInfo& info, const uint8_t* hostRow, uint8_t* gimpRow);
// GIMP row -> host row (depth 8 or 16): 0..65535 becomes 0..32768 by the rule that opening a
// 16-bit PNG uses, the inverse of the one above.
void HostRowFromGimp(const host::ImageInfo& info, const uint8_t* gimpRow, uint8_t* hostRow);

// The rows of an open, into a layer's buffer from the top down as the module delivers them.
class LayerSinkStore final : public hosting::RowSink {
public:
    // Takes over the reference to `buffer`, a buffer of `shape` (null: not ready). The rows are
    // written in the buffer's own colour space, so that GEGL converts no sample. For a keyed
    // shape, `key` holds the key's samples as the module's rows hold them (hosting's
    // ColorKeySample).
    LayerSinkStore(const host::ImageInfo& info, const LayerShape& shape, const uint16_t key[3], GeglBuffer* buffer);
    ~LayerSinkStore() override;
    LayerSinkStore(const LayerSinkStore&) = delete;
    LayerSinkStore& operator=(const LayerSinkStore&) = delete;

    bool ready() const { return buffer_ != nullptr; }
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t, uint8_t*) override { return false; }
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return false; }

    // Moves the last strip into the layer and lets the buffer go; answers whether every row
    // arrived.
    bool finish() override;
    int32_t rowsKept() const override { return nextRow_; }

private:
    bool flushStrip();

    host::ImageInfo info_;
    const Babl* format_ = nullptr;
    size_t gimpRowBytes_ = 0;  // of a strip's row, with the key's alpha when keyed
    GeglBuffer* buffer_ = nullptr;
    std::vector<uint8_t> strip_;
    int32_t stripRows_ = 0;
    int32_t stripTop_ = 0;
    int32_t nextRow_ = 0;
    bool keyed_ = false;
    uint16_t key_[3] = {0, 0, 0};  // in GIMP's samples (0..255 or 0..65535)
    std::vector<uint8_t> unkeyed_;  // one row before the key's alpha is added
};

// The rows of an export: read from the drawable's buffer a strip at a time, as the module asks
// for them, in the precision `info` gives (which may differ from the drawable's: GEGL converts).
class DrawableSourceStore final : public hosting::RowStore {
public:
    // Takes over the reference to `buffer` (null: not ready).
    DrawableSourceStore(GeglBuffer* buffer, const host::ImageInfo& info);
    ~DrawableSourceStore() override;
    DrawableSourceStore(const DrawableSourceStore&) = delete;
    DrawableSourceStore& operator=(const DrawableSourceStore&) = delete;

    bool ready() const { return buffer_ != nullptr; }
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t y, uint8_t* row) override;
    bool putRow(int32_t, const uint8_t*) override { return false; }
    bool canReadBack() const override { return false; }

private:
    host::ImageInfo info_;
    const Babl* format_ = nullptr;
    size_t gimpRowBytes_ = 0;
    GeglBuffer* buffer_ = nullptr;
    std::vector<uint8_t> strip_;
    int32_t stripRows_ = 0;
    int32_t stripTop_ = 0;
    int32_t stripHeight_ = 0;  // rows now in the strip
};

}  // namespace lumarine::gimp

#endif
