// One open or one save through the host model with at most one fault armed, and the rules that
// every such run must keep whatever failed.
#ifndef LUMARINE_TESTS_FAULTS_FAULTRUNS_H
#define LUMARINE_TESTS_FAULTS_FAULTRUNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"
#include "host/HostModel.h"

namespace lumarine::faults {

enum class Fault {
    none,
    allocate,       // the buffer suite's allocation with this index fails
    bufferLock,     // the buffer lock with this index gives no address
    handleNew,      // the handle suite's creation with this index fails
    handleLock,     // the handle lock with this index gives no address
    advanceState,   // the host answers userCanceledErr at its call with this index
    fileFails,      // a file read or write that reaches this byte fails
    fileShort,      // a file read or write that reaches this byte stops short there
    seek,           // the positioning with this index fails
    pngAllocation,  // the process's allocation with this index inside libpng fails
};
std::string Name(Fault fault);

struct FaultPoint {
    Fault fault = Fault::none;
    int64_t index = -1;
};

struct Run {
    ResultCode filter = noErr;  // open: the filter's answer, asked first on the same file
    ResultCode result = noErr;  // the sequence's answer
    host::HostRecord record;
    std::vector<uint8_t> file;    // save: the bytes written
    std::vector<uint8_t> pixels;  // open: the document the host was given
    int64_t pngAllocations = 0;
    int64_t largestPngAllocation = 0;
    int64_t peakPngBytes = 0;     // the most bytes libpng held at once during the run
    int64_t rowsPut = 0;          // open: rows the host was given
    int32_t rowBytes = 0;         // the row the module described to the host last
    int64_t fileBytesRead = 0;
    FormatRecord format{};        // the parameter block once the sequence had ended
    // The index of the first of libpng's allocations in each pass that made a context, in order:
    // for an open the header pass and the row pass (as far as the run came), for a save the write.
    std::vector<int64_t> pngPassStarts;
};

// Each run checks, with gtest, that the host's state is sound when the sequence has ended: no
// protocol fault, no buffer left, `data` null, no handle kept but the module's record and the
// scripting descriptor, nothing left allocated by libpng.
// With streamRows the host keeps no image, only a count of the rows it is given, so that files
// whose headers promise gigabytes cost the host nothing.
Run Open(const std::vector<uint8_t>& png, FaultPoint point, bool handleSuite = true, bool streamRows = false);
Run Save(const host::ImageInfo& shape, FaultPoint point, bool handleSuite = true);

// How many times the run reached what the fault counts: calls, bytes of the file, allocations.
int64_t Opportunities(const Run& clean, Fault fault, size_t fileBytes);

// libpng's allocations that make a read or a write context and its info record.
int64_t ContextAllocations(bool reading);

// Where libpng's allocation `index` falls in the clean run of an open or a save, and so what the
// run in which it fails must answer: memFullErr while a pass is making its context and info record,
// before it has read or written anything; once the pass is under way, a library error like any
// other (kReadFailed for an open, writErr for a save).
struct PngAllocationPoint {
    size_t pass = 0;       // index into the clean run's pngPassStarts
    bool context = false;  // the allocation makes the pass's context or its info record
    ResultCode code = noErr;
};
PngAllocationPoint WherePngAllocationFails(const Run& clean, bool opening, int64_t index);

}  // namespace lumarine::faults

#endif
