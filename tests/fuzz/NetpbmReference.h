// A slow reading of Netpbm bytes, written apart from the command-line host's reader and by the
// rules it documents, to check that reader against: byte by byte over the whole file in memory,
// with no buffering, no seeking and no shared code.
#ifndef LUMARINE_TESTS_FUZZ_NETPBMREFERENCE_H
#define LUMARINE_TESTS_FUZZ_NETPBMREFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"

namespace lumarine::fuzz {

struct NetpbmReference {
    bool ok = false;  // a header that the host takes
    char magic = 0;
    bool plain = false, bitmap = false;
    int32_t width = 0, height = 0;
    int channels = 0;
    uint32_t maxval = 0;
    std::string tupleType;
    size_t rasterOffset = 0;
    size_t rawRowBytes = 0;  // raw rasters only
    host::ImageInfo shape;

    // Plain rasters: the samples of every row up to the first that cannot be read (parsed once,
    // since plain rows have no fixed size).
    std::vector<uint32_t> plainSamples;
    int32_t plainRows = 0;
};

NetpbmReference ReadNetpbmReference(const uint8_t* data, size_t size);

// Row y's file samples (bitmaps: 1 is black), or false when the file cannot give that row: cut
// short, a sample above the maxval, or (plain rasters) an earlier row that cannot be read.
bool ReferenceSamples(const NetpbmReference& ref, const uint8_t* data, size_t size, int32_t y,
                      std::vector<uint32_t>* samples);

// The host's row for those samples, by the host's sample rules.
std::vector<uint8_t> ReferenceHostRow(const NetpbmReference& ref, const std::vector<uint32_t>& samples);

}  // namespace lumarine::fuzz

#endif
