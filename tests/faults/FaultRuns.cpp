/*
 * Runs one open or save on a new host session with the chosen fault armed before the module's
 * first call, and gathers the outcome in a Run. Both go through Arm, which turns a FaultPoint into
 * session settings and libpng's allocation fault, and Finish, which copies the results and checks
 * for leftovers. A clean run comes first: Opportunities takes from it how many indexes to fail,
 * and WherePngAllocationFails uses its pass starts to work out the expected answer. libpng's
 * counters belong to the process, not the session, so runs must follow one another and copy their
 * numbers before the fault is set again.
 */
#include "tests/faults/FaultRuns.h"

#include <gtest/gtest.h>

#include <memory>

#include "pnglibrary/PngLibrary.h"
#include "tests/support/TestHost.h"

namespace lumarine::faults {

std::string Name(Fault fault)
{
    switch (fault) {
    case Fault::none: return "none";
    case Fault::allocate: return "allocate";
    case Fault::bufferLock: return "bufferLock";
    case Fault::handleNew: return "handleNew";
    case Fault::handleLock: return "handleLock";
    case Fault::advanceState: return "advanceState";
    case Fault::fileFails: return "fileFails";
    case Fault::fileShort: return "fileShort";
    case Fault::seek: return "seek";
    case Fault::pngAllocation: return "pngAllocation";
    }
    return "?";
}

namespace {

// Takes rows and drops their pixels, so its memory does not grow with the image. It refuses every
// read and says so through canReadBack.
class RowCounter final : public host::PixelStore {
public:
    explicit RowCounter(const host::ImageInfo& info) : info_(info) {}
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t, uint8_t*) override { return false; }
    bool putRow(int32_t y, const uint8_t*) override
    {
        // A row outside the image is refused and not counted. A row given twice counts twice, so
        // `rows` is the number of accepted calls.
        if (y < 0 || y >= info_.height) return false;
        ++rows;
        return true;
    }
    bool canReadBack() const override { return false; }
    int64_t rows = 0;

private:
    host::ImageInfo info_;
};

void Arm(host::HostSetup& setup, FaultPoint point)
{
    switch (point.fault) {
    case Fault::allocate: setup.failAllocate.index = point.index; break;
    case Fault::bufferLock: setup.failBufferLock.index = point.index; break;
    case Fault::handleNew: setup.failHandleNew.index = point.index; break;
    case Fault::handleLock: setup.failHandleLock.index = point.index; break;
    case Fault::advanceState: setup.failAdvanceState.index = point.index; break;
    case Fault::fileFails:
    case Fault::fileShort:
        setup.failFileAtByte = point.index;
        setup.fileShort = point.fault == Fault::fileShort;
        break;
    case Fault::seek: setup.failSeek.index = point.index; break;
    case Fault::none:
    case Fault::pngAllocation: break;
    }
    // Called whatever the fault, so that none stays armed from an earlier run: {allocate, 3}
    // passes -1 here.
    SetPngAllocationFault(point.fault == Fault::pngAllocation ? point.index : -1);
}

void Finish(host::HostSession& session, Run& run)
{
    // The counts are copied before the fault is disarmed below, because counting starts again
    // there.
    run.pngAllocations = PngAllocationCount();
    run.largestPngAllocation = PngLargestAllocation();
    run.peakPngBytes = PngPeakAllocatedBytes();
    SetPngAllocationFault(-1);
    run.record = session.record;
    run.rowBytes = session.format().rowBytes;
    run.format = session.format();
    EXPECT_TRUE(test::NothingLeftBehind(session));
    EXPECT_EQ(PngLiveAllocations(), 0) << "libpng memory was left allocated";
    // Released last, since the check above looks at the session while the module's record still
    // exists.
    session.releaseModuleRecord();
}

}  // namespace

Run Open(const std::vector<uint8_t>& png, FaultPoint point, bool handleSuite, bool streamRows)
{
    Run run;
    auto session = test::MakeSession();
    session->setup.offerHandleProcs = handleSuite;
    // Shared with the session so the count can be read after the sequence. It stays null, and
    // rowsPut 0, when the host never makes a store.
    std::shared_ptr<RowCounter> counter;
    if (streamRows)
        session->makeStore = [&counter](const host::ImageInfo& info) {
            counter = std::make_shared<RowCounter>(info);
            return counter;
        };
    // The row pass begins once the host has made its store for the image the header told.
    const auto makeStore = session->makeStore;
    // Wraps a copy of the maker chosen above; calling the session's own field from here would call
    // this lambda again.
    session->makeStore = [&run, makeStore](const host::ImageInfo& info) {
        run.pngPassStarts.push_back(PngAllocationCount());
        return makeStore(info);
    };
    // Armed before the filter call, so the filter's own calls use up indexes too and a fault may
    // strike there alone.
    Arm(session->setup, point);
    session->useMemoryFile(png);
    // Known values let a sweep see whether a failed header pass wrote any of these fields.
    test::PresetHeaderFields(session->format());
    run.filter = session->call(formatSelectorFilterFile);
    run.pngPassStarts.push_back(PngAllocationCount());
    run.result = session->runOpen(false);
    EXPECT_EQ(session->fileBytesWritten(), 0) << "the open wrote into the file";
    run.fileBytesRead = session->fileBytesRead();
    if (counter != nullptr) run.rowsPut = counter->rows;
    if (run.result == noErr && !streamRows) {
        auto document = std::dynamic_pointer_cast<host::Document>(session->document());
        if (document != nullptr) run.pixels = document->pixels();
    }
    Finish(*session, run);
    return run;
}

Run Save(const host::ImageInfo& shape, FaultPoint point, bool handleSuite)
{
    Run run;
    auto session = test::MakeSession();
    session->setup.offerHandleProcs = handleSuite;
    Arm(session->setup, point);
    run.pngPassStarts.push_back(0);  // the write is the save's only pass that makes a context
    run.result = test::SaveToMemory(*session, test::MakeDocument(shape, 7), &run.file);
    Finish(*session, run);
    return run;
}

// Valid indexes run from 0 to one less than the answer: a file of 100 bytes gives 0 to 99.
// `fileBytes` matters only to the two file faults.
int64_t Opportunities(const Run& clean, Fault fault, size_t fileBytes)
{
    switch (fault) {
    case Fault::allocate: return clean.record.count(host::HostCall::allocateBuffer);
    case Fault::bufferLock: return clean.record.count(host::HostCall::lockBuffer);
    case Fault::handleNew: return clean.record.count(host::HostCall::newHandle);
    case Fault::handleLock: return clean.record.count(host::HostCall::lockHandle);
    case Fault::advanceState: return clean.record.count(host::HostCall::advanceState);
    case Fault::fileFails:
    case Fault::fileShort: return static_cast<int64_t>(fileBytes);
    case Fault::seek: return clean.record.count(host::HostCall::fileSeek);
    case Fault::pngAllocation: return clean.pngAllocations;
    case Fault::none: return 0;
    }
    return 0;
}

// Measures by making and destroying a real context, which restarts the process's counting.
int64_t ContextAllocations(bool reading)
{
    SetPngAllocationFault(-1);
    png_structp png = reading ? CreatePngReadContext() : CreatePngWriteContext();
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const int64_t count = PngAllocationCount();
    if (reading)
        png_destroy_read_struct(&png, &info, nullptr);
    else
        png_destroy_write_struct(&png, &info);
    return count;
}

PngAllocationPoint WherePngAllocationFails(const Run& clean, bool opening, int64_t index)
{
    // With pass starts {0, 40}, index 39 stays in pass 0 and index 40 moves to pass 1.
    PngAllocationPoint point;
    while (point.pass + 1 < clean.pngPassStarts.size() && index >= clean.pngPassStarts[point.pass + 1]) ++point.pass;
    const int64_t first = clean.pngPassStarts.empty() ? 0 : clean.pngPassStarts[point.pass];
    // If a pass starts at 40 and a context takes 3 allocations, 40 to 42 belong to the context and
    // 43 to the work after it.
    point.context = index - first < ContextAllocations(opening);
    point.code = point.context ? memFullErr : opening ? kReadFailed : writErr;
    return point;
}

}  // namespace lumarine::faults
