// advanceState: the block the module describes in the parameter block, checked against the image
// and the buffers it holds, moved between the block and the document row by row; and progress.
#include "host/HostModel.h"

#include <cstring>
#include <string>

#include "host/SessionParts.h"

namespace lumarine::host {

// Moves one block of pixels between the module's buffer and the document, in the direction the
// current selector gives. The parameter block is checked first: rectangle, planes and sample size
// against the image, then the strides, then that the block's full extent lies in one locked
// buffer. A description that fails is recorded as a violation and refused before a row moves. Rows
// then go straight across when both layouts agree, or through scratchRow_ sample by sample.
// Progress reports are recorded on request and handed to a callback.
ResultCode HostSession::advanceState()
{
    const int64_t n = countCall(HostCall::advanceState);
    const FormatRecord& f = format_;
    if (setup.recordEveryCall)
        record.blocks.push_back(BlockSeen{f.theRect, f.loPlane, f.hiPlane, f.colBytes, f.rowBytes, f.planeBytes});
    if (setup.failAdvanceState.hits(n)) return setup.advanceStateError;
    if (document_ == nullptr) {
        record.violations.push_back("advanceState with no document");
        return kHostBadBlock;
    }
    const ImageInfo& info = document_->info();
    const HostRect& r = f.theRect;
    const int sampleBytes = info.bytesPerSample();
    const bool packed = info.depth < 8;
    auto violation = [&](const std::string& what) {
        record.violations.push_back("advanceState: " + what);
        return kHostBadBlock;
    };
    if (f.data == nullptr) return violation("no data");
    // Bottom and right are exclusive. Empty rectangles are refused too, so rows and columns are at
    // least 1 below, which the "minus one" terms of the extent rely on.
    if (r.top < 0 || r.left < 0 || r.bottom > info.height || r.right > info.width || r.top >= r.bottom ||
        r.left >= r.right)
        return violation("rectangle outside the image");
    if (f.loPlane < 0 || f.hiPlane < f.loPlane || f.hiPlane >= info.planes) return violation("planes outside the image");
    if (f.planeBytes != sampleBytes) return violation("plane bytes do not match the depth");
    if (packed && (f.loPlane != 0 || f.hiPlane != 0 || r.left != 0)) return violation("packed rows must be whole");

    // The block must lie within one buffer that the host gave and that is locked.
    const int64_t rows = r.bottom - r.top;
    const int64_t columns = r.right - r.left;
    const int64_t blockPlanes = f.hiPlane - f.loPlane + 1;
    // The last row counts only up to its last sample, not a full rowBytes, so a buffer without
    // trailing padding passes. With 10 columns, 3 planes, colBytes 3 and one-byte samples this is
    // 9*3 + 2*1 + 1 = 30; four rows at rowBytes 32 then need 3*32 + 30 = 126 bytes.
    const int64_t lastRowExtent =
        packed ? (columns * info.depth + 7) / 8
               : (columns - 1) * static_cast<int64_t>(f.colBytes) + (blockPlanes - 1) * f.planeBytes + sampleBytes;
    const int64_t extent = (rows - 1) * static_cast<int64_t>(f.rowBytes) + lastRowExtent;
    if (f.colBytes < blockPlanes * f.planeBytes && !packed) return violation("columns overlap");
    // With a single row the stride is multiplied by zero, so its value does not matter. With more
    // rows this also refuses zero and negative strides.
    if (rows > 1 && f.rowBytes < lastRowExtent) return violation("rows overlap");
    const uint8_t* at = static_cast<const uint8_t*>(f.data);
    const auto holds = [at, extent](const Block& b) {
        const uint8_t* begin = b.bytes.data();
        return b.locks > 0 && at >= begin && at + extent <= begin + b.bytes.size();
    };
    // Tries the buffer that held the previous block before searching them all. The lock count and
    // bounds are tested again here, since the buffer may have been unlocked since; allocateBuffer
    // and freeBuffer clear the pointer.
    bool inside = lastBlockBuffer_ != nullptr && holds(*lastBlockBuffer_);
    for (auto entry = buffers_.begin(); !inside && entry != buffers_.end(); ++entry) {
        inside = holds(*entry->second);
        if (inside) lastBlockBuffer_ = entry->second.get();
    }
    if (!inside) return violation("block outside the locked buffer");

    // On open the module hands the block to the host; on save the host fills it.
    const bool opening = currentSelector_ >= formatSelectorReadPrepare && currentSelector_ <= formatSelectorReadFinish;
    const bool wholeRows = packed || (r.left == 0 && r.right == info.width && f.loPlane == 0 &&
                                      f.hiPlane == info.planes - 1);
    // A block of whole rows laid out as the document holds them moves row by row in one copy.
    const bool sameLayout = r.left == 0 && r.right == info.width &&
                            (packed || (wholeRows && f.colBytes == info.planes * sampleBytes));
    for (int32_t y = r.top; sameLayout && y < r.bottom; ++y) {
        uint8_t* block = static_cast<uint8_t*>(f.data) + static_cast<int64_t>(y - r.top) * f.rowBytes;
        if (!(opening ? document_->putRow(y, block) : document_->getRow(y, block))) return kHostRowFailed;
    }
    if (!sameLayout) scratchRow_.resize(info.rowBytes());
    for (int32_t y = r.top; !sameLayout && y < r.bottom; ++y) {
        uint8_t* block = static_cast<uint8_t*>(f.data) + static_cast<int64_t>(y - r.top) * f.rowBytes;
        // Saving needs the document's row as its source. Opening needs it only when the block
        // covers part of an unpacked row: the other columns and planes must keep their values when
        // the full row is put back, so a document that cannot be read back refuses such a block.
        if (!opening || !wholeRows) {
            if ((!opening || document_->canReadBack()) && !document_->getRow(y, scratchRow_.data())) return kHostRowFailed;
            if (opening && !document_->canReadBack()) return violation("partial rows into a stream");
        }
        if (packed) {
            const size_t bytes = static_cast<size_t>((columns * info.depth + 7) / 8);
            if (opening)
                std::memcpy(scratchRow_.data(), block, bytes);
            else
                std::memcpy(block, scratchRow_.data(), bytes);
        } else {
            for (int32_t x = r.left; x < r.right; ++x) {
                for (int p = f.loPlane; p <= f.hiPlane; ++p) {
                    uint8_t* blockSample = block + static_cast<int64_t>(x - r.left) * f.colBytes +
                                           static_cast<int64_t>(p - f.loPlane) * f.planeBytes;
                    // Document rows are interleaved by plane. With 3 planes and 2-byte samples,
                    // column 2 of plane 1 starts at (2*3 + 1)*2 = 14.
                    uint8_t* docSample =
                        scratchRow_.data() + (static_cast<size_t>(x) * info.planes + p) * static_cast<size_t>(sampleBytes);
                    if (opening)
                        std::memcpy(docSample, blockSample, static_cast<size_t>(sampleBytes));
                    else
                        std::memcpy(blockSample, docSample, static_cast<size_t>(sampleBytes));
                }
            }
        }
        if (opening && !document_->putRow(y, scratchRow_.data())) return kHostRowFailed;
    }
    return noErr;
}

void HostSession::progress(int32_t done, int32_t total)
{
    countCall(HostCall::progress);
    // Recorded ahead of the callback, so the report is kept even if the callback throws.
    if (setup.recordEveryCall) record.progress.push_back(ProgressCall{done, total});
    if (onProgress) onProgress(done, total);
}

}  // namespace lumarine::host
