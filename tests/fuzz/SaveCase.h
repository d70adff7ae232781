// The save fuzz target's input: a small header that chooses the document's shape, the host's
// suites and one fault, followed by the document's pixel data. The seed generator writes inputs
// in the same form.
#ifndef LUMARINE_TESTS_FUZZ_SAVECASE_H
#define LUMARINE_TESTS_FUZZ_SAVECASE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"

namespace lumarine::fuzz {

enum class SaveFault : uint8_t {
    none,
    advanceState,  // the host answers advanceStateError at its call faultAt
    fileByte,      // a write that reaches byte faultAt fails (or stops short there)
    allocate,      // the buffer suite's allocation faultAt fails
    bufferLock,    // the buffer lock faultAt gives no address
    handleNew,     // the handle suite's creation faultAt fails
    handleLock,    // the handle lock faultAt gives no address
    seek,          // positioning faultAt fails (a save does not position)
    pngAllocation, // libpng's allocation faultAt fails (builds with allocation faults only)
    suiteGate,     // the host lacks a suite that the write needs
    count
};

struct SaveCase {
    host::ImageInfo info;
    SaveFault fault = SaveFault::none;
    uint32_t faultAt = 0;
    bool shortWrite = false;       // fileByte: the write stops short instead of failing
    bool noHandleSuite = false;    // the module's record lives in its own fallback handle
    bool noProgress = false;
    int16_t advanceStateError = -128;
    std::vector<uint8_t> pixels;   // repeated over the document's samples
};

constexpr size_t kSaveHeaderSize = 12;

SaveCase ParseSaveCase(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodeSaveCase(const SaveCase& c);
std::string DescribeSaveCase(const SaveCase& c);

// The document of a case: its samples taken from the case's pixel bytes in turn, 16-bit samples
// kept within the host's range 0..32768, the bits past a packed row's last pixel zero.
std::shared_ptr<host::Document> MakeCaseDocument(const SaveCase& c);

}  // namespace lumarine::fuzz

#endif
