#include "pnglibrary/PngLibrary.h"

#include <setjmp.h>

#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
#include <stdlib.h>

static int64_t allocationCount = 0;
static int64_t allocationFailAt = -1;
static int64_t liveAllocations = 0;
static int64_t largestAllocation = 0;

void SetPngAllocationFault(int64_t failAt)
{
    allocationCount = 0;
    allocationFailAt = failAt;
    largestAllocation = 0;
}

int64_t PngAllocationCount()
{
    return allocationCount;
}

int64_t PngLiveAllocations()
{
    return liveAllocations;
}

int64_t PngLargestAllocation()
{
    return largestAllocation;
}

static png_voidp CountedMalloc(png_structp /*png*/, png_alloc_size_t size)
{
    const int64_t index = allocationCount++;
    if (static_cast<int64_t>(size) > largestAllocation) largestAllocation = static_cast<int64_t>(size);
    if (index == allocationFailAt) return nullptr;
    png_voidp block = malloc(size);
    if (block != nullptr) ++liveAllocations;
    return block;
}

static void CountedFree(png_structp /*png*/, png_voidp block)
{
    if (block != nullptr) --liveAllocations;
    free(block);
}
#endif

// libpng's own ceiling is a million columns and rows; nothing wider or taller than the host can
// be told is worth reading past its header, so libpng stops such a file in IHDR itself.
// An ancillary chunk longer than libpng's 8 MB chunk ceiling is only a benign error, which a read
// context merely warns of before it allocates the declared length anyway: a 70-byte file whose
// zTXt claims 2 GB gets 2 GB. The module uses no ancillary chunk but tRNS, so libpng skips every
// other one unread (tRNS, like the critical chunks, stays with libpng's own handling; unknown
// critical chunks are still refused).
static void LimitOutsideInput(png_structp png)
{
    png_set_user_limits(png, kMaxImageDimension, kMaxImageDimension);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

png_structp CreatePngReadContext()
{
#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
    png_structp png =
        png_create_read_struct_2(kPngLibVersion, nullptr, nullptr, nullptr, nullptr, CountedMalloc, CountedFree);
#else
    png_structp png = png_create_read_struct(kPngLibVersion, nullptr, nullptr, nullptr);
#endif
    if (png == nullptr) return nullptr;
    // The skip list is allocated, and libpng reports a failed allocation by a jump: without a
    // recovery point of its own here, it would end the host's process. The caller sets its own
    // before its next libpng call that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    LimitOutsideInput(png);
    return png;
}

png_structp CreatePngWriteContext()
{
#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
    return png_create_write_struct_2(kPngLibVersion, nullptr, nullptr, nullptr, nullptr, CountedMalloc, CountedFree);
#else
    return png_create_write_struct(kPngLibVersion, nullptr, nullptr, nullptr);
#endif
}
