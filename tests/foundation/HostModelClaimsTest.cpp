// The host model's own checks that the other foundation tests lean on: a fault plan hits the
// call it names, and the protocol faults it watches for are really reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

TEST(HostModelClaims, FailAtHitsOnlyTheNamedCall)
{
    const host::FailAt never;
    const host::FailAt third{2};
    for (int64_t call = 0; call < 5; ++call) {
        EXPECT_FALSE(never.hits(call));
        EXPECT_EQ(third.hits(call), call == 2) << call;
    }
}

TEST(HostModelClaims, AnUnbalancedUnlockIsAViolation)
{
    auto session = test::MakeSession();
    void* handle = session->newHandle(8);
    ASSERT_NE(session->lockHandle(handle), nullptr);
    session->unlockHandle(handle);
    EXPECT_TRUE(session->record.violations.empty());
    session->unlockHandle(handle);
    EXPECT_EQ(session->record.violations.size(), 1u);
    EXPECT_EQ(session->record.count(host::HostCall::lockHandle), 1);
    EXPECT_EQ(session->record.count(host::HostCall::unlockHandle), 2);
    session->disposeHandle(handle);
    EXPECT_EQ(session->liveHandles(), 0u);
}

TEST(HostModelClaims, AdvanceStateRefusesABlockItCannotMove)
{
    auto session = test::MakeSession();
    session->setDocument(test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 4, 2)));
    FormatRecord& format = session->format();
    ResultCode noData = noErr;
    ResultCode outside = noErr;
    session->runAsCurrent([&] {
        format.data = nullptr;
        format.theRect = HostRect{0, 0, 1, 4};
        noData = session->advanceState();

        // A buffer the host gave, but a rectangle past the image's last row.
        BufferID id = 0;
        ASSERT_EQ(session->allocateBuffer(4, &id), noErr);
        format.data = session->lockBuffer(id);
        format.loPlane = format.hiPlane = 0;
        format.colBytes = 1;
        format.planeBytes = 1;
        format.rowBytes = 4;
        format.theRect = HostRect{2, 0, 3, 4};
        outside = session->advanceState();
        session->freeBuffer(id);
    });
    EXPECT_EQ(noData, host::kHostBadBlock);
    EXPECT_EQ(outside, host::kHostBadBlock);
    ASSERT_EQ(session->record.violations.size(), 2u);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 2);
    EXPECT_EQ(session->record.blocks.size(), 2u);
}

namespace {
// A store of the host's own C++ code that throws at one row, as a store out of space or a broken
// stream would.
class ThrowingStore final : public host::PixelStore {
public:
    ThrowingStore(const host::ImageInfo& info, int32_t throwAt, bool outOfMemory)
        : info_(info), throwAt_(throwAt), outOfMemory_(outOfMemory)
    {
    }
    const host::ImageInfo& info() const override { return info_; }
    bool getRow(int32_t y, uint8_t* row) override
    {
        Check(y);
        std::fill(row, row + info_.rowBytes(), static_cast<uint8_t>(y));
        return true;
    }
    bool putRow(int32_t y, const uint8_t*) override
    {
        Check(y);
        return true;
    }
    bool canReadBack() const override { return false; }

private:
    void Check(int32_t y) const
    {
        if (y != throwAt_) return;
        if (outOfMemory_) throw std::bad_alloc();
        throw std::runtime_error("the store is full");
    }
    host::ImageInfo info_;
    int32_t throwAt_;
    bool outOfMemory_;
};
}  // namespace

// What the host's code throws under a callback never unwinds the module's or libpng's frames: it
// stops at the callback and becomes the host's failure answer, and the module releases everything
// as after any failure of the host.
TEST(HostModelClaims, AnExceptionOfTheHostsStoreStopsAtTheCallback)
{
    const host::ImageInfo shape = test::Shape(plugInModeRGBColor, 8, 3, 9, 6);
    for (bool outOfMemory : {false, true}) {
        for (bool opening : {true, false}) {
            SCOPED_TRACE(std::string(opening ? "open" : "save") + (outOfMemory ? ", out of memory" : ""));
            auto session = test::MakeSession();
            if (opening) {
                test::PngShape png;
                png.width = shape.width;
                png.height = shape.height;
                png.colorType = 2;
                session->useMemoryFile(test::MakePng(png));
                session->makeStore = [&](const host::ImageInfo& info) {
                    return std::make_shared<ThrowingStore>(info, 2, outOfMemory);
                };
            } else {
                session->useMemoryFile({});
                session->setDocument(std::make_shared<ThrowingStore>(shape, 2, outOfMemory));
            }
            ::testing::internal::CaptureStderr();
            const ResultCode code = opening ? session->runOpen() : session->runSave();
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(code, outOfMemory ? static_cast<ResultCode>(memFullErr) : host::kHostRowFailed);
            ASSERT_EQ(session->record.callbackExceptions.size(), 1u);
            EXPECT_EQ(session->record.callbackExceptions[0], outOfMemory ? "out of memory" : "the store is full");
            EXPECT_EQ(session->record.count(host::HostCall::advanceState), 3);
            EXPECT_TRUE(test::NothingLeftBehind(*session));
        }
    }
}
