// The host model's own checks that the other foundation tests lean on: a fault plan hits the
// call it names, and the protocol faults it watches for are really reported.
#include <gtest/gtest.h>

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
