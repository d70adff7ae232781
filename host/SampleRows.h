// Whole rows of samples between the host's layout and outside files: the 16-bit mapping between
// the host's 0..32768 and a file's 0..65535 (big-endian, as in PNG and Netpbm files), the same
// rule that the module applies when it opens and saves 16-bit PNG files, and the unpacking and
// packing of 1-, 2- and 4-bit rows. Every host of the module that reads or writes outside 16-bit
// samples (the command-line host, the tests, a plug-in for another editor) uses these, so that a
// PNG opened through the module and written out again by a host gives back the file's values.
//
// Each routine is one branch-free loop over the row, compiled so that it vectorises; the pointers
// may be unaligned, and `in` and `out` must not overlap.
#ifndef LUMARINE_HOST_SAMPLEROWS_H
#define LUMARINE_HOST_SAMPLEROWS_H

#include <cstddef>
#include <cstdint>

namespace lumarine::host {

// File values 0..65535 to host values: below 32767 halved downward, from 32767 up halved upward,
// so that 65535 reaches 32768.
inline uint16_t HostFromFile16(uint16_t v)
{
    const uint16_t next = static_cast<uint16_t>(v + 1);
    const uint16_t fromHalfUp = static_cast<uint16_t>(static_cast<uint16_t>(v | next) >> 15);
    return static_cast<uint16_t>((v >> 1) + (v & fromHalfUp));
}

// Host values 0..32768 to file values: below 16384 doubled, from 16384 up doubled less one, so
// that 32768 reaches 65535. It inverts HostFromFile16 on the host's whole range. Whether h is at
// least 16384 is read, for h up to 32768, as the top bit of h | 2h (bit 14 of h, or h = 32768)
// rather than compared, which costs a vectorised loop two instructions more.
inline uint16_t FileFromHost16(uint16_t h)
{
    const uint16_t twice = static_cast<uint16_t>(h << 1);
    return static_cast<uint16_t>(twice - (static_cast<uint16_t>(h | twice) >> 15));
}

// `samples` big-endian file samples at `in` to native host samples at `out`.
void HostRowFromFile16(const uint8_t* in, uint8_t* out, size_t samples);
// `samples` native host samples at `in` to big-endian file samples at `out`; a value above 32768,
// which no document holds, gives 65535. Here and in NativeRowFromHost16 `in` and `out` must not
// overlap: a row's last samples may be converted twice.
void FileRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples);
// The same mappings between the host's samples and 0..65535 in this machine's own byte order, as
// an editor's 16-bit buffers hold them.
void HostRowFromNative16(const uint8_t* in, uint8_t* out, size_t samples);
void NativeRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples);
// How many of `samples` big-endian file samples at `in` the host's range cannot hold: those that
// HostRowFromFile16 and then FileRowFromHost16 do not give back (half of all values, one off).
size_t SamplesNotKept16(const uint8_t* in, size_t samples);

// The 16-bit loops are compiled for the baseline processor (SSE2 on x86-64) and, in x86-64
// builds, once more for processors with AVX2, where a vector holds twice the samples and one
// instruction swaps their bytes (not for 64-bit Windows, where gcc does not align the stack for
// 32-byte registers). The routines above take the widest build that the processor runs; tests
// and benchmarks name one.
enum class RowLoop { Baseline, Wide };
#if defined(__x86_64__) && !defined(_WIN32)
#define LUMARINE_HOST_WIDE_ROW_LOOP 1
#endif
RowLoop FastestRowLoop();
bool RowLoopRuns(RowLoop loop);
void HostRowFromFile16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop);
void FileRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop);
void HostRowFromNative16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop);
void NativeRowFromHost16(const uint8_t* in, uint8_t* out, size_t samples, RowLoop loop);
size_t SamplesNotKept16(const uint8_t* in, size_t samples, RowLoop loop);

// A packed row of `width` values of `bits` (1, 2 or 4) bits each, the first in the high bits of
// its byte, to one byte a value.
void UnpackRow(const uint8_t* in, uint8_t* out, size_t width, int bits);
// One byte a value (each below 2^bits) to a packed row; the unused low bits of the last byte
// become 0. With `invert`, each value v is stored as 2^bits - 1 - v (a bitmap's 1 is black where
// the host's is white).
void PackRow(const uint8_t* in, uint8_t* out, size_t width, int bits, bool invert);

}  // namespace lumarine::host

#endif
