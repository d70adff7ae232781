// libpng's allocations failing one by one during a save. A write context or info record that
// cannot be made is memFullErr with nothing written; an allocation that fails once the context is
// writing is a library error like a failed write, reported as writErr. Either way everything is
// released.
#include <gtest/gtest.h>

#include "pnglibrary/PngLibrary.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;

namespace {

class AllocationFault {
public:
    explicit AllocationFault(int64_t index) { SetPngAllocationFault(index); }
    ~AllocationFault() { SetPngAllocationFault(-1); }
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;
};

TEST(WriteAllocation, EachAllocationFailingInTurn)
{
    for (const host::ImageInfo& shape : {test::Shape(plugInModeRGBColor, 8, 4, 30, 20),
                                         test::Shape(plugInModeGray16, 16, 2, 7, 3),
                                         test::Shape(plugInModeGrayScale, 1, 1, 13, 5)}) {
        SCOPED_TRACE(shape.describe());
        const auto document = test::MakeDocument(shape, 4);
        std::vector<uint8_t> whole;
        int64_t allocations = 0;
        {
            auto clean = test::MakeSession();
            AllocationFault none(-1);
            ASSERT_EQ(test::SaveToMemory(*clean, document, &whole), noErr);
            allocations = PngAllocationCount();
        }
        ASSERT_GT(allocations, 2);
        for (int64_t i = 0; i < allocations; ++i) {
            SCOPED_TRACE("allocation " + std::to_string(i));
            auto session = test::MakeSession();
            std::vector<uint8_t> file;
            ResultCode result;
            {
                AllocationFault fault(i);
                result = test::SaveToMemory(*session, document, &file);
            }
            if (i < 2) {
                // The context itself, then its info record.
                EXPECT_EQ(result, memFullErr);
                EXPECT_TRUE(file.empty());
                EXPECT_EQ(session->record.count("advanceState"), 0);
            } else {
                EXPECT_EQ(result, writErr);
                EXPECT_TRUE(std::equal(file.begin(), file.end(), whole.begin()));
            }
            EXPECT_EQ(session->format().data, nullptr);
            EXPECT_EQ(session->liveBuffers(), 0u);
            EXPECT_TRUE(session->record.violations.empty());
        }
    }
}

}  // namespace
