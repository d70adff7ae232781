// The hosts' documents as the open and the save through the module use them: a store says why a
// row could not be had or kept, and a store that an open fills is finished once the module's row
// pass is over. Each host has its own (Netpbm files, GIMP's buffers); the one here keeps rows in a
// temporary file.
#ifndef LUMARINE_HOSTING_ROWSTORES_H
#define LUMARINE_HOSTING_ROWSTORES_H

#include <cstdint>
#include <string>

#include "host/Document.h"

namespace lumarine::hosting {

// A document of a host that can say why a row could not be had or kept ("" when none failed).
class RowStore : public host::PixelStore {
public:
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// A document that an open fills from the top down.
class RowSink : public RowStore {
public:
    virtual int32_t rowsKept() const = 0;
    // Once the module's row pass is over: completes the store (writes what it holds back, hands the
    // image on) and answers whether every row arrived and was kept.
    virtual bool finish() { return error_.empty() && rowsKept() == info().height; }
};

// Rows in the host's layout kept in an unlinked temporary file: a PNG opened for a save is held
// here between the open and the save, so that neither needs the image in memory.
class TemporaryRowStore final : public RowSink {
public:
    explicit TemporaryRowStore(const host::ImageInfo& info);
    ~TemporaryRowStore() override;
    TemporaryRowStore(const TemporaryRowStore&) = delete;
    TemporaryRowStore& operator=(const TemporaryRowStore&) = delete;
    bool ready() const { return fd_ >= 0; }
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t y, uint8_t* row) override;
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return true; }
    int32_t rowsKept() const override { return rowsPut_; }

private:
    host::ImageInfo info_;
    int fd_ = -1;
    int32_t rowsPut_ = 0;
};

}  // namespace lumarine::hosting

#endif
