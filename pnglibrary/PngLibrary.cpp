#include "pnglibrary/PngLibrary.h"

#include <setjmp.h>

#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int64_t allocationCount = 0;
static int64_t allocationFailAt = -1;
static int64_t liveAllocations = 0;
static int64_t largestAllocation = 0;
static int64_t liveBytes = 0;
static int64_t peakBytes = 0;

void SetPngAllocationFault(int64_t failAt)
{
    allocationCount = 0;
    allocationFailAt = failAt;
    largestAllocation = 0;
    peakBytes = liveBytes;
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

int64_t PngPeakAllocatedBytes()
{
    return peakBytes;
}

// Each block carries its size in front of it, so that the bytes held can be counted at the free.
enum : size_t { kSizeHeader = 16 };

static png_voidp CountedMalloc(png_structp /*png*/, png_alloc_size_t size)
{
    const int64_t index = allocationCount++;
    if (static_cast<int64_t>(size) > largestAllocation) largestAllocation = static_cast<int64_t>(size);
    if (index == allocationFailAt || size > SIZE_MAX - kSizeHeader) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(malloc(size + kSizeHeader));
    if (block == nullptr) return nullptr;
    memcpy(block, &size, sizeof size);
    ++liveAllocations;
    liveBytes += static_cast<int64_t>(size);
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    return block + kSizeHeader;
}

static void CountedFree(png_structp /*png*/, png_voidp block)
{
    if (block == nullptr) return;
    unsigned char* start = static_cast<unsigned char*>(block) - kSizeHeader;
    png_alloc_size_t size = 0;
    memcpy(&size, start, sizeof size);
    --liveAllocations;
    liveBytes -= static_cast<int64_t>(size);
    free(start);
}
#endif

// libpng's own ceiling is a million columns and rows; nothing wider or taller than the host can
// be told is worth reading past its header, so libpng stops such a file in IHDR itself.
// libpng allocates a known ancillary chunk at the length it declares: a 70-byte file whose zTXt
// claimed 2 GB got 2 GB. The module uses no ancillary chunk but tRNS; its read stream hands libpng
// none of the others (pnglibrary/ReadStream.h), and libpng is told to keep no chunk beyond those
// it must handle itself, so that what does reach it unknown (the stream's empty stand-ins) is
// passed over, never stored. tRNS, like the critical chunks, stays with libpng's own handling;
// unknown critical chunks are still refused.
static void LimitOutsideInput(png_structp png)
{
    png_set_user_limits(png, kMaxImageDimension, kMaxImageDimension);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

// By default a read context only warns of damage that it can read past, and then hands over
// pixels that the file does not hold: a tRNS with a bad CRC, a length that its colour type does
// not allow or out of place is dropped (the image opens opaque); a check value that does not
// match, compressed data after the last row or a bad block met after it are passed over. Benign
// errors made errors end the read at such damage. A bad CRC in an ancillary chunk is only a
// warning whatever the benign setting: it is made an error too, for tRNS, and so for every
// ancillary chunk, since libpng's CRC rule is one for all of them (the chunks that the read
// stream reads through for the module it checks itself).
// libpng's 8 MB chunk ceiling is reported as a benign error too, so a chunk longer than that
// which reaches libpng ends the read at its header, before any of it is allocated. The image data
// has a limit of its own (the image's size); besides it only the chunks that the module uses
// (IHDR, a palette image's PLTE, tRNS, IEND: far shorter when sound) and unknown critical ones
// reach libpng, so a 9 MB text, which the stream reads through, still opens.
static void RefuseDamage(png_structp png)
{
    png_set_benign_errors(png, 0);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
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
    RefuseDamage(png);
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
