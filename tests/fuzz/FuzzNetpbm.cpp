// The command-line host's Netpbm reader on the fuzzer's bytes as a file. The reader must either
// refuse the header with a message or give a shape that agrees with the header; every row it
// gives, in order and out of order, must hold the samples and host values that a slow reading of
// the same bytes (NetpbmReference) finds, and every row it refuses must be one that the reference
// cannot read either, with a message.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/FileCalls.h"
#include "hosting/InputFile.h"
#include "cli/Netpbm.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/NetpbmReference.h"

using namespace lumarine;

namespace {

// One file for the whole run, rewritten for each input: the reader opens it by name as it opens
// any input, and may seek in it.
int MemoryFile()
{
    static const int fd = [] {
        const int made = memfd_create("fuzz_netpbm", MFD_CLOEXEC);
        if (made < 0) fuzz::Fail("memfd_create failed");
        return made;
    }();
    return fd;
}

void Store(const uint8_t* data, size_t size)
{
    const int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0) fuzz::Fail("ftruncate failed");
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) fuzz::Fail("pwrite failed");
        done += static_cast<size_t>(put);
    }
}

std::string Row(int32_t y)
{
    return " (row " + std::to_string(y) + ")";
}

// Asks the reader for row y, as samples or as the host's row, and holds the answer to the
// reference's.
void CheckRow(cli::NetpbmReader& reader, const fuzz::NetpbmReference& ref, const uint8_t* data, size_t size,
              int32_t y, bool asSamples)
{
    std::vector<uint32_t> expected;
    const bool readable = fuzz::ReferenceSamples(ref, data, size, y, &expected);
    std::string error;
    bool given;
    if (asSamples) {
        std::vector<uint32_t> samples;
        given = reader.readSamples(y, &samples, &error);
        if (given && readable) fuzz::Require(samples == expected, "samples differ from the reference" + Row(y));
    } else {
        std::vector<uint8_t> row(reader.shape().rowBytes() + 1, 0xA5);
        given = reader.readHostRow(y, row.data(), &error);
        fuzz::Require(row.back() == 0xA5, "wrote past the host's row" + Row(y));
        row.pop_back();
        if (given && readable)
            fuzz::Require(row == fuzz::ReferenceHostRow(ref, expected), "host row differs from the reference" + Row(y));
    }
    fuzz::Require(given || !error.empty(), "refused a row without a message" + Row(y));
    fuzz::Require(given == readable, std::string(given ? "gave a row that the reference cannot read"
                                                       : "refused a row that the reference reads: " + error) + Row(y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Store(data, size);
    hosting::InputFile file;
    std::string error;
    if (!file.open("/proc/self/fd/" + std::to_string(MemoryFile()), &error)) fuzz::Fail("cannot open: " + error);
    cli::NetpbmReader reader(file);
    const fuzz::NetpbmReference ref = fuzz::ReadNetpbmReference(data, size);
    const bool header = reader.readHeader(&error);
    if (!header) {
        fuzz::Require(!error.empty(), "refused a header without a message");
        fuzz::Require(!ref.ok, "refused a header that the reference reads: " + error);
        return 0;
    }
    fuzz::Require(ref.ok, "took a header that the reference refuses");
    const cli::NetpbmHeader& h = reader.header();
    fuzz::Require(h.magic == ref.magic && h.plain == ref.plain && h.bitmap == ref.bitmap, "another form than the file's");
    fuzz::Require(h.width == ref.width && h.height == ref.height, "another size than the header's");
    fuzz::Require(h.channels == ref.channels && h.maxval == ref.maxval, "another channel count or maxval than the header's");
    fuzz::Require(ref.magic != '7' || h.tupleType == ref.tupleType, "another tuple type than the header's");
    fuzz::Require(h.rasterOffset == static_cast<int64_t>(ref.rasterOffset), "the raster found elsewhere than after the header");
    fuzz::Require(h.fileRowBytes == static_cast<int64_t>(ref.rawRowBytes), "another raw row size");
    fuzz::Require(reader.shape() == ref.shape, "told the host another shape: " + reader.shape().describe());
    fuzz::Require(reader.shape().valid(), "a shape that the host does not hold");
    const bool truncated = !ref.plain && size < ref.rasterOffset + ref.rawRowBytes * static_cast<size_t>(ref.height);
    fuzz::Require(reader.rasterTruncated() == truncated, "said wrongly whether the raster is cut short");

    // In order, as the program reads, until the first row that cannot be had; the form of the
    // answer alternates between inputs, so that both are checked on every row over a run without
    // reading each row twice (a plain row asked for again is read from the raster's start).
    const bool asSamples = size % 2 == 0;
    int32_t good = 0;
    std::vector<uint32_t> unused;
    while (good < ref.height && fuzz::ReferenceSamples(ref, data, size, good, &unused)) {
        CheckRow(reader, ref, data, size, good, asSamples);
        ++good;
    }
    // Then the first row that fails, again, the one after it, and rows out of order.
    const int32_t last = ref.height - 1;
    const int32_t asked[] = {good, good, good + 1, good - 1, 0, good / 2, last, -1, ref.height};
    for (size_t i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
        const int32_t y = asked[i];
        if (y > last + 1) continue;
        CheckRow(reader, ref, data, size, y, (i % 2 == 0) != asSamples);
    }
    return 0;
}
