// The save sequence (Options, Estimate and Write, each Prepare to Finish) through PluginMain with
// the host model, on a document whose shape, samples and one host fault the fuzzer's bytes
// choose. Each input is saved twice: once without the fault, which must give a PNG file holding
// exactly the document (or a refusal of a shape the module does not write), and once with it,
// which must fail whenever the fault was reached and otherwise give the same file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/HostModel.h"
#include "protocol/EntryPoint.h"
#include "pnglibrary/PngLibrary.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/SaveCase.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

// What one save leaves behind for comparison. The record is copied out because the session ends
// with Save. pngAllocations stays 0 in builds without LUMARINE_PNG_ALLOCATION_FAULTS.
struct SaveRun {
    ResultCode result = noErr;
    std::vector<uint8_t> file;
    host::HostRecord record;
    int64_t pngAllocations = 0;
    bool faultReached = false;
};

// Totals of the clean run, used as the ranges that FaultIndex wraps into. The clean run itself
// gets zeros, which it does not read.
struct CleanCounts {
    int64_t fileBytes = 0;
    int64_t pngAllocations = 0;
    int64_t handleLocks = 0;
};

// The fault's index within what the clean run did, so that most faults land inside the save.
int64_t FaultIndex(const fuzz::SaveCase& c, const CleanCounts& clean)
{
    const int64_t at = c.faultAt;
    switch (c.fault) {
    // With a height of 4 the index runs from 0 to 4.
    case fuzz::SaveFault::advanceState: return at % (c.info.height + 1);
    // Eight indexes lie past the end of the clean file, so some cases carry a fault that is not
    // met and must save normally. For a file of 100 bytes the index is 0 to 107, and 100 to 107
    // are not reached. The addition also keeps the divisor above zero when the clean run wrote
    // nothing.
    case fuzz::SaveFault::fileByte: return at % (clean.fileBytes + 8);
    case fuzz::SaveFault::allocate:
    case fuzz::SaveFault::bufferLock:
    case fuzz::SaveFault::handleNew: return at % 3;
    case fuzz::SaveFault::handleLock: return at % (clean.handleLocks + 2);
    case fuzz::SaveFault::seek: return at % 2;
    // The 2 leaves room for an index just past the last allocation and avoids a division by zero
    // where allocations are not counted.
    case fuzz::SaveFault::pngAllocation: return at % (clean.pngAllocations + 2);
    case fuzz::SaveFault::suiteGate: return at % 3;
    default: return -1;
    }
}

// Runs one whole save in a session of its own, so that no host state passes from the clean run to
// the faulted one. The setup must be complete before SaveToMemory, and the record is read after
// it.
SaveRun Save(const fuzz::SaveCase& c, bool withFault, const CleanCounts& clean)
{
    SaveRun run;
    host::HostSession session(&PluginMain);
    session.setup.offerHandleProcs = !c.noHandleSuite;
    session.setup.offerProgressProc = !c.noProgress;
    const fuzz::SaveFault fault = withFault ? c.fault : fuzz::SaveFault::none;
    // With no fault chosen the index is -1, and the switch below leaves the setup as it is.
    const int64_t index = withFault ? FaultIndex(c, clean) : -1;
    host::HostSetup& s = session.setup;
    switch (fault) {
    case fuzz::SaveFault::advanceState:
        s.failAdvanceState.index = index;
        s.advanceStateError = c.advanceStateError;
        break;
    case fuzz::SaveFault::fileByte:
        s.failFileAtByte = index;
        s.fileShort = c.shortWrite;
        break;
    case fuzz::SaveFault::allocate: s.failAllocate.index = index; break;
    case fuzz::SaveFault::bufferLock: s.failBufferLock.index = index; break;
    case fuzz::SaveFault::handleNew: s.failHandleNew.index = index; break;
    case fuzz::SaveFault::handleLock: s.failHandleLock.index = index; break;
    case fuzz::SaveFault::seek: s.failSeek.index = index; break;
    case fuzz::SaveFault::suiteGate:
        // Here the index picks which host service is spoiled: the buffer suite is withheld,
        // advanceState is withheld, or the buffer suite reports a version one above the current
        // one.
        if (index == 0) s.offerBufferProcs = false;
        if (index == 1) s.offerAdvanceState = false;
        if (index == 2) s.bufferProcsVersion = kCurrentBufferProcsVersion + 1;
        break;
    default: break;
    }
#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
    // Called on both runs, with -1 for any other fault, because this setting lives outside the
    // session and would otherwise carry over to the next save.
    SetPngAllocationFault(fault == fuzz::SaveFault::pngAllocation ? index : -1);
#endif
    run.result = test::SaveToMemory(session, fuzz::MakeCaseDocument(c), &run.file);
#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
    run.pngAllocations = PngAllocationCount();
    SetPngAllocationFault(-1);
#endif
    run.record = session.record;
    // Indexes count from 0, so the call at index 2 has happened once the count is at least 3.
    auto reached = [&](host::HostCall call) { return run.record.count(call) > index; };
    switch (fault) {
    case fuzz::SaveFault::advanceState: run.faultReached = reached(host::HostCall::advanceState); break;
    // Measured against the clean file, since a faulted run may stop early and its own length would
    // not tell. Of 100 bytes, index 99 is reached and index 100 is not.
    case fuzz::SaveFault::fileByte: run.faultReached = clean.fileBytes > index; break;
    case fuzz::SaveFault::allocate: run.faultReached = reached(host::HostCall::allocateBuffer); break;
    case fuzz::SaveFault::bufferLock: run.faultReached = reached(host::HostCall::lockBuffer); break;
    case fuzz::SaveFault::handleNew: run.faultReached = reached(host::HostCall::newHandle); break;
    case fuzz::SaveFault::handleLock: run.faultReached = reached(host::HostCall::lockHandle); break;
    case fuzz::SaveFault::seek: run.faultReached = reached(host::HostCall::fileSeek); break;
    case fuzz::SaveFault::pngAllocation: run.faultReached = run.pngAllocations > index; break;
    // The spoiled suite is in place before the first call, so there is no count to wait for.
    case fuzz::SaveFault::suiteGate: run.faultReached = true; break;
    default: break;
    }
    fuzz::RequireHostSound(session);
    return run;
}

// The file must hold the document: the planes that the PNG colour type has room for, 16-bit
// samples mapped to the PNG range, packed rows as the host holds them.
void RequireFileHoldsDocument(const fuzz::SaveCase& c, const std::vector<uint8_t>& file)
{
    const test::DecodedPng png = test::DecodePng(file);
    fuzz::Require(png.ok, "the saved file does not decode");
    const host::ImageInfo& info = c.info;
    const bool gray = info.mode == plugInModeGrayScale || info.mode == plugInModeGray16;
    // Planes beyond the colour type's room are left out of the comparison: gray with 3 planes is
    // checked as gray and alpha, RGB with 5 planes on its first four.
    const int channels = gray ? (info.planes < 2 ? 1 : 2) : (info.planes < 4 ? 3 : 4);
    // The PNG colour types are 0 for gray, 4 for gray with alpha, 2 for RGB and 6 for RGB with
    // alpha.
    const int colorType = gray ? (channels == 1 ? 0 : 4) : (channels == 3 ? 2 : 6);
    fuzz::Require(png.width == static_cast<uint32_t>(info.width) && png.height == static_cast<uint32_t>(info.height),
                  "the saved file has another size");
    fuzz::Require(png.colorType == colorType && png.bitDepth == info.depth && png.interlace == 0,
                  "the saved file has another colour type or depth");
    // Built again from the case, so the check relies on MakeCaseDocument giving the same samples
    // for the same case.
    const auto document = fuzz::MakeCaseDocument(c);
    for (int32_t y = 0; y < info.height; ++y) {
        const std::vector<uint8_t>& row = png.rows[static_cast<size_t>(y)];
        if (info.depth < 8) {
            // Whole bytes are compared, so the unused bits at the end of a packed row must match
            // too.
            fuzz::Require(std::vector<uint8_t>(document->row(y), document->row(y) + info.rowBytes()) == row,
                          "a packed row differs in the saved file");
            continue;
        }
        for (int32_t x = 0; x < info.width; ++x)
            for (int p = 0; p < channels; ++p) {
                const uint16_t sample = document->sample(y, x, p);
                const size_t k = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(p);
                // PNG stores 16-bit samples high byte first. With 3 channels, plane 1 of column 2
                // has k = 7 and lies in bytes 14 and 15.
                const uint16_t stored = info.depth == 16 ? static_cast<uint16_t>(row[2 * k] << 8 | row[2 * k + 1]) : row[k];
                const uint16_t expected = info.depth == 16 ? test::ExpectedHostToPng16(sample) : sample;
                if (stored != expected) fuzz::Fail("a sample differs in the saved file");
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::SaveCase c = fuzz::ParseSaveCase(data, size);
    const SaveRun clean = Save(c, false, CleanCounts{});
    // formatBadParameters is the one refusal allowed here; any other error without a fault is a
    // failure.
    fuzz::Require(clean.result == noErr || clean.result == formatBadParameters,
                  "a save without faults answered " + std::to_string(clean.result) + ": " + fuzz::DescribeSaveCase(c));
    if (clean.result == noErr) RequireFileHoldsDocument(c, clean.file);
    if (c.fault == fuzz::SaveFault::none) return 0;

    // These counts have to come from the clean run, which is why it goes first.
    const CleanCounts counts{static_cast<int64_t>(clean.file.size()), clean.pngAllocations,
                             clean.record.count(host::HostCall::lockHandle)};
    const SaveRun faulted = Save(c, true, counts);
    const std::string what = fuzz::DescribeSaveCase(c) + ": answered " + std::to_string(faulted.result);
    if (faulted.faultReached) fuzz::Require(faulted.result != noErr, "a fault the save met was reported as success: " + what);
    // After the check above, noErr is left only to runs that did not reach their fault, so the
    // file must equal the clean one byte for byte.
    if (faulted.result == noErr) {
        fuzz::Require(clean.result == noErr, "a fault turned a refusal into success: " + what);
        fuzz::Require(faulted.file == clean.file, "a save that answered noErr wrote another file: " + what);
    }
    // The exact code is checked only for shapes that the clean run accepted; a refused shape may
    // answer with its refusal instead.
    if (faulted.faultReached && clean.result == noErr) {
        if (c.fault == fuzz::SaveFault::advanceState)
            fuzz::Require(faulted.result == c.advanceStateError, "the host's advanceState code was not kept: " + what);
        if (c.fault == fuzz::SaveFault::suiteGate) {
            fuzz::Require(faulted.result == userCanceledErr, "a missing suite was not answered by a cancel: " + what);
            // The user must have seen a box, and not one byte may have been written.
            fuzz::Require(faulted.file.empty() && !faulted.record.boxes.empty(), "a missing suite was not warned of: " + what);
        }
    }
    return 0;
}
