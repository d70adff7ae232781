// Unaligned 16-bit access into the host's row buffer, which holds bytes of no declared type, and
// the choice between the two builds of the 16-bit row loops.
#ifndef LUMARINE_HOSTSERVICES_SAMPLES16_H
#define LUMARINE_HOSTSERVICES_SAMPLES16_H

#include <stdint.h>

#include "processor/ProcessorFeatures.h"
#include "protocol/HostInterface.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The host holds 16-bit samples little-endian; this build assumes a little-endian machine."
#endif

typedef uint16_t __attribute__((may_alias, aligned(1))) RowSample16;

// Each 16-bit row loop is compiled for the baseline processor (SSE2 on x86-64) and, in x86-64
// builds, once more for processors with AVX2, where a vector holds twice the samples and one
// instruction swaps their bytes. Other builds have the baseline loop only: the Windows module is
// 32-bit, and gcc for 64-bit Windows does not align the stack for 32-byte registers.
enum RowLoop { kBaselineLoop, kWideLoop };

#if defined(__x86_64__) && !defined(_WIN32)
#define LUMARINE_WIDE_ROW_LOOP 1
#define LUMARINE_WIDE_TARGET __attribute__((target("avx2")))
#endif

// The widest build of the loops that this processor runs. Asked at each row: the answer is a
// load from the C library's record, and a function-local static would bring the C++ runtime's
// guard functions, and with them its exception support, into the module.
inline RowLoop FastestRowLoop()
{
#ifdef LUMARINE_WIDE_ROW_LOOP
    return ProcessorRunsAvx2() ? kWideLoop : kBaselineLoop;
#else
    return kBaselineLoop;
#endif
}

// Whether this processor runs the given build of the loops.
inline bool RowLoopRuns(RowLoop loop)
{
    return loop == kBaselineLoop || FastestRowLoop() == kWideLoop;
}

// The two builds of an in-place row loop. `Map` has a static, always-inlined
// Row(RowSample16* row, int32_t samples), whose loop each build below compiles for its processor.
template <typename Map>
void BaselineRowLoop(RowSample16* row, int32_t samples)
{
    Map::Row(row, samples);
}

#ifdef LUMARINE_WIDE_ROW_LOOP
template <typename Map>
LUMARINE_WIDE_TARGET void WideRowLoop(RowSample16* row, int32_t samples)
{
    Map::Row(row, samples);
}
#endif

// Runs Map's loop over `samples` samples at `row` in the given build (which the processor must run).
template <typename Map>
void RunRowLoop(void* row, int32_t samples, RowLoop loop)
{
#ifdef LUMARINE_WIDE_ROW_LOOP
    if (loop == kWideLoop) return WideRowLoop<Map>(static_cast<RowSample16*>(row), samples);
#endif
    (void)loop;
    BaselineRowLoop<Map>(static_cast<RowSample16*>(row), samples);
}

// The samples of the host's row in rowData when the document has 16 bits a sample, else 0.
inline int32_t SixteenBitRowSamples(const FormatRecord* format)
{
    return format->depth == 16 ? static_cast<int32_t>(format->imageSize.h) * format->planes : 0;
}

#endif
