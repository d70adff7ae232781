// Helpers shared by the open-path tests: what the host should hold after an open, worked out from
// the file's own bytes, and the selector steps of an open taken one at a time.
#ifndef LUMARINE_TESTS_READ_READFIXTURES_H
#define LUMARINE_TESTS_READ_READFIXTURES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/Document.h"
#include "host/HostModel.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

namespace lumarine::test::read {

using Rows = std::vector<std::vector<uint8_t>>;

// The host rows that an open of a file with these stored rows must give: 8-bit and packed rows as
// stored, 16-bit samples through the host mapping in native order, palette indices looked up in
// the file's own PLTE and tRNS chunks (read from the bytes, not through libpng).
Rows ExpectedHostRows(const PngShape& shape, const Rows& fileRows, const std::vector<uint8_t>& file);
// The same from libpng's own decode (palette expanded): big-endian 16-bit samples mapped to the host.
Rows HostRowsFromDecode(const DecodedPng& decoded);
Rows DocumentRows(const host::Document& document);

// The fields that the header pass should report for a file shape.
struct HeaderFields {
    int16_t imageMode;
    int16_t depth;
    int16_t planes;
};

// The header pass as the host runs it: ReadPrepare then ReadStart. Answers ReadStart's code.
ResultCode RunHeaderPass(host::HostSession& session);
// Gives the session a document of the shape that the format record describes now.
std::shared_ptr<host::Document> AttachDocument(host::HostSession& session);

}  // namespace lumarine::test::read

#endif
