// The command-line host's documents: rows served from a file as the module asks for them, rows
// written to a file as the module delivers them, and rows kept in a temporary file. None of them
// holds more than a row in memory, whatever the image's height.
#ifndef LUMARINE_CLI_STORES_H
#define LUMARINE_CLI_STORES_H

#include <memory>
#include <string>
#include <vector>

#include "hosting/OutputFile.h"
#include "cli/Netpbm.h"
#include "host/Document.h"

namespace lumarine::cli {

// A store that can say why a row could not be had or kept.
class StreamStore : public host::PixelStore {
public:
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// The rows of a Netpbm image, read from its file during a save.
class NetpbmSourceStore final : public StreamStore {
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
class NetpbmSinkStore final : public StreamStore {
public:
    NetpbmSinkStore(int fd, const host::ImageInfo& info, const NetpbmForm& form);
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t, uint8_t*) override { return false; }
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return false; }
    // Writes what is buffered; answers whether every row arrived and was written (error() is set
    // only when a write failed).
    bool finish();
    int32_t rowsWritten() const { return nextRow_; }
    const NetpbmForm& form() const { return form_; }

private:
    host::ImageInfo info_;
    NetpbmForm form_;
    hosting::OutputStream out_;
    int32_t nextRow_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> fileRow_;
};

// Rows in the host's layout kept in an unlinked temporary file: a PNG opened for a save is held
// here between the open and the save, so that neither needs the image in memory.
class TemporaryRowStore final : public StreamStore {
public:
    explicit TemporaryRowStore(const host::ImageInfo& info);
    ~TemporaryRowStore() override;
    bool ready() const { return fd_ >= 0; }
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t y, uint8_t* row) override;
    bool putRow(int32_t y, const uint8_t* row) override;
    bool canReadBack() const override { return true; }
    int32_t rowsPut() const { return rowsPut_; }

private:
    host::ImageInfo info_;
    int fd_ = -1;
    int32_t rowsPut_ = 0;
};

}  // namespace lumarine::cli

#endif
