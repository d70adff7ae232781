// What the module tells libpng about itself when it makes a context, and the one place where the
// module's contexts are made.
#ifndef LUMARINE_PNGLIBRARY_PNGLIBRARY_H
#define LUMARINE_PNGLIBRARY_PNGLIBRARY_H

#include <png.h>
#include <stdint.h>

// The version text of the libpng that the module is built with; libpng compares it with its own.
#define kPngLibVersion PNG_LIBPNG_VER_STRING

// The host's image size fields are signed 16-bit.
enum : int32_t { kMaxImageDimension = 32767 };

// A read or write context with libpng's default error and warning handlers, or null when libpng
// cannot make one. Read contexts carry the module's limits on outside input and end the read at
// damage that libpng would otherwise only warn of.
png_structp CreatePngReadContext();
png_structp CreatePngWriteContext();

#ifdef LUMARINE_PNG_ALLOCATION_FAULTS
// Test builds only: every allocation that libpng makes for a context created from here on is
// counted from 0 at the last call of SetPngAllocationFault, and the allocation with index failAt
// answers null, as an exhausted process would; -1 fails none.
void SetPngAllocationFault(int64_t failAt);
int64_t PngAllocationCount();
// Blocks that libpng holds now, over every context; and the largest block asked for since the
// last SetPngAllocationFault.
int64_t PngLiveAllocations();
int64_t PngLargestAllocation();
// The most bytes that libpng held at once, over every context, since the last
// SetPngAllocationFault.
int64_t PngPeakAllocatedBytes();
#endif

#endif
