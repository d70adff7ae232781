// The command-line host's documents: rows served from a Netpbm file as the module asks for them,
// and rows written to one as the module delivers them. Neither holds more than a row in memory,
// whatever the image's height.
#ifndef LUMARINE_CLI_STORES_H
#define LUMARINE_CLI_STORES_H

#include <memory>
#include <string>
#include <vector>

#include "hosting/OutputFile.h"
#include "hosting/RowStores.h"
#include "cli/Netpbm.h"
#include "host/Document.h"

namespace lumarine::cli {

// The rows of a Netpbm image, read from its file during a save.
class NetpbmSourceStore final : public hosting::RowStore {
public:
    // The reader must have read the header; the file stays the caller's.
    explicit NetpbmSourceStore(NetpbmReader& reader) : reader_(reader) {}
    const host::ImageInfo& info() const override { return reader_.shape(); }
    bool getRow(int32_t y, uint8_t* row) override;
    bool putRow(int32_t, const uint8_t*) override { return false; }
    bool canReadBack() const override { return false; }
    int64_t rowsServed() const { return rowsServed_; }

private:
    NetpbmReader& reader_;
    int64_t rowsServed_ = 0;
};

// A Netpbm file written during an open: the header first, then each row as it arrives, in order.
// Its errors name the output as `shown`.
class NetpbmSinkStore final : public hosting::RowSink {
public:
    NetpbmSinkStore(int fd, const host::ImageInfo& info, const NetpbmForm& form, const std::string& shown);
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t, uint8_t*) override { return false; }
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return false; }
    // Writes what is buffered; answers whether every row arrived and was written (error() is set
    // only when a write failed).
    bool finish() override;
    int32_t rowsKept() const override { return nextRow_; }
    const NetpbmForm& form() const { return form_; }

private:
    host::ImageInfo info_;
    NetpbmForm form_;
    size_t rowSize_;  // bytes of a row in the file
    hosting::OutputStream out_;
    std::string shown_;
    int32_t nextRow_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> fileRow_;
};

}  // namespace lumarine::cli

#endif
