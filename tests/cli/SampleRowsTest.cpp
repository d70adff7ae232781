// The host's whole-row conversions against the per-sample rules that hosts and the module follow:
// every 16-bit value, rows of every length around the vector widths, unaligned rows, and packed
// rows of 1, 2 and 4 bits. A vectorised loop that mishandles its tail or its alignment shows here.
// The 16-bit loops are checked in both their builds (the AVX2 one where the processor has it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/Netpbm.h"
#include "host/SampleRows.h"

using namespace lumarine;

namespace {

constexpr uint8_t kGuard = 0xA5;

// The builds of the 16-bit loops that this processor runs.
std::vector<host::RowLoop> LoopsHere()
{
    std::vector<host::RowLoop> loops;
    for (const host::RowLoop loop : {host::RowLoop::Baseline, host::RowLoop::Wide})
        if (host::RowLoopRuns(loop)) loops.push_back(loop);
    return loops;
}

const char* Name(host::RowLoop loop) { return loop == host::RowLoop::Wide ? "wide loop" : "baseline loop"; }

uint16_t Native(const uint8_t* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

TEST(SampleRows, EverySixteenBitValueFollowsTheSampleRules)
{
    for (const host::RowLoop loop : LoopsHere()) {
        SCOPED_TRACE(Name(loop));
        // One row holding every value, at an odd address in both directions.
        std::vector<uint8_t> file(2 * 65536 + 1), host(2 * 65536 + 1), back(2 * 65536 + 1);
        size_t notKept = 0;
        for (uint32_t v = 0; v < 65536; ++v) {
            file[1 + 2 * v] = static_cast<uint8_t>(v >> 8);
            file[2 + 2 * v] = static_cast<uint8_t>(v);
            notKept += cli::FileSample16(cli::HostSample16(v, 65535)) != v;
        }
        host::HostRowFromFile16(file.data() + 1, host.data() + 1, 65536, loop);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint16_t h = Native(host.data() + 1 + 2 * v);
            ASSERT_EQ(h, cli::HostSample16(v, 65535)) << v;
            ASSERT_EQ(h, host::HostFromFile16(static_cast<uint16_t>(v))) << v;
        }
        EXPECT_EQ(host::SamplesNotKept16(file.data() + 1, 65536, loop), notKept);
        // Back from every 16-bit host value, those above the host's 32768 included.
        for (uint32_t h = 0; h < 65536; ++h) {
            const uint16_t value = static_cast<uint16_t>(h);
            std::memcpy(host.data() + 1 + 2 * h, &value, 2);
        }
        host::FileRowFromHost16(host.data() + 1, back.data() + 1, 65536, loop);
        for (uint32_t h = 0; h < 65536; ++h) {
            const uint16_t v = static_cast<uint16_t>(back[1 + 2 * h] << 8 | back[2 + 2 * h]);
            ASSERT_EQ(v, cli::FileSample16(static_cast<uint16_t>(h))) << h;
            if (h <= 32768) {
                ASSERT_EQ(host::HostFromFile16(v), h) << h;
            }
        }
    }
}

TEST(SampleRows, RowsOfEveryLengthStopAtTheirEnd)
{
    for (const host::RowLoop loop : LoopsHere()) {
        SCOPED_TRACE(Name(loop));
        for (size_t samples = 0; samples <= 70; ++samples) {
            std::vector<uint8_t> file(2 * samples + 8, kGuard), host(2 * samples + 8, kGuard),
                back(2 * samples + 8, kGuard);
            size_t notKept = 0;
            for (size_t k = 0; k < samples; ++k) {
                const uint16_t v = static_cast<uint16_t>(65535 - k * 977);
                file[2 * k] = static_cast<uint8_t>(v >> 8);
                file[2 * k + 1] = static_cast<uint8_t>(v);
                notKept += cli::FileSample16(cli::HostSample16(v, 65535)) != v;
            }
            host::HostRowFromFile16(file.data(), host.data(), samples, loop);
            host::FileRowFromHost16(host.data(), back.data(), samples, loop);
            ASSERT_EQ(host::SamplesNotKept16(file.data(), samples, loop), notKept) << samples;
            for (size_t k = 0; k < samples; ++k) {
                const uint16_t v = static_cast<uint16_t>(file[2 * k] << 8 | file[2 * k + 1]);
                ASSERT_EQ(Native(host.data() + 2 * k), cli::HostSample16(v, 65535)) << samples << " " << k;
                ASSERT_EQ(back[2 * k] << 8 | back[2 * k + 1], cli::FileSample16(cli::HostSample16(v, 65535))) << samples;
            }
            for (size_t k = 2 * samples; k < host.size(); ++k) {
                ASSERT_EQ(host[k], kGuard) << "past a row of " << samples;
                ASSERT_EQ(back[k], kGuard) << "past a row of " << samples;
            }
        }
    }
}

// The rules, written as they read: file to host halves, downward below 32767 and upward from
// there; host to file doubles, less one from 16384 up, with any value above 32768 taken as 32768.
uint16_t HostRule(uint32_t v) { return static_cast<uint16_t>(v < 32767 ? v / 2 : (v + 1) / 2); }
uint16_t FileRule(uint32_t h)
{
    const uint32_t clamped = h < 32768 ? h : 32768;
    return static_cast<uint16_t>(clamped < 16384 ? 2 * clamped : 2 * clamped - 1);
}

using RowRoutine = void (*)(const uint8_t*, uint8_t*, size_t, host::RowLoop);

struct SixteenBitRoutine {
    const char* name;
    RowRoutine convert;
    bool bigEndianIn, bigEndianOut;
    uint16_t (*rule)(uint32_t);
};

const SixteenBitRoutine kSixteenBitRoutines[] = {
    {"HostRowFromFile16", host::HostRowFromFile16, true, false, HostRule},
    {"FileRowFromHost16", host::FileRowFromHost16, false, true, FileRule},
    {"HostRowFromNative16", host::HostRowFromNative16, false, false, HostRule},
    {"NativeRowFromHost16", host::NativeRowFromHost16, false, false, FileRule},
};

void Put16(uint8_t* at, uint16_t v, bool bigEndian)
{
    at[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
    at[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* at, bool bigEndian)
{
    return static_cast<uint16_t>(bigEndian ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
}

// Every 16-bit value through rows of each length, cut from the run of all 65536 values: each
// value meets every lane of the vector body and every position of a tail, in each build, with
// the rows at odd and even addresses; nothing past a row is written.
TEST(SampleRows, EveryValueAtEveryPlaceOfRowsOfAnyLength)
{
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    for (const size_t n : {127, 129, 255, 1023}) lengths.push_back(n);
    for (const host::RowLoop loop : LoopsHere())
        for (const SixteenBitRoutine& routine : kSixteenBitRoutines)
            for (const size_t length : lengths) {
                const size_t inAt = length % 2, outAt = 1 - length % 2;
                std::vector<uint8_t> in(2 * length + 2), out(2 * length + 10);
                for (uint32_t first = 0; first < 65536; first += static_cast<uint32_t>(length)) {
                    const size_t samples = std::min<size_t>(length, 65536 - first);
                    for (size_t k = 0; k < samples; ++k)
                        Put16(in.data() + inAt + 2 * k, static_cast<uint16_t>(first + k), routine.bigEndianIn);
                    std::fill(out.begin(), out.end(), kGuard);
                    routine.convert(in.data() + inAt, out.data() + outAt, samples, loop);
                    for (size_t k = 0; k < samples; ++k)
                        ASSERT_EQ(Get16(out.data() + outAt + 2 * k, routine.bigEndianOut), routine.rule(first + static_cast<uint32_t>(k)))
                            << Name(loop) << " " << routine.name << ", rows of " << length << ", value " << first + k;
                    if (outAt == 1) {
                        ASSERT_EQ(out[0], kGuard) << Name(loop) << " " << routine.name << " before a row of " << samples;
                    }
                    for (size_t i = outAt + 2 * samples; i < out.size(); ++i)
                        ASSERT_EQ(out[i], kGuard) << Name(loop) << " " << routine.name << " past a row of " << samples;
                }
            }
}

// The same mappings for an editor's buffers, which hold 16-bit samples in this machine's order.
TEST(SampleRows, NativeOrderRowsFollowTheSameRulesAtEveryLength)
{
    for (const host::RowLoop loop : LoopsHere()) {
        SCOPED_TRACE(Name(loop));
        std::vector<uint8_t> native(2 * 65536 + 1), host(2 * 65536 + 1), back(2 * 65536 + 1);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint16_t value = static_cast<uint16_t>(v);
            std::memcpy(native.data() + 1 + 2 * v, &value, 2);
        }
        host::HostRowFromNative16(native.data() + 1, host.data() + 1, 65536, loop);
        for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(Native(host.data() + 1 + 2 * v), cli::HostSample16(v, 65535)) << v;
        // Back from every host value, and rows of every short length leave what follows alone.
        host::NativeRowFromHost16(native.data() + 1, back.data() + 1, 65536, loop);
        for (uint32_t h = 0; h < 65536; ++h) ASSERT_EQ(Native(back.data() + 1 + 2 * h), cli::FileSample16(static_cast<uint16_t>(h))) << h;
        for (size_t samples = 0; samples <= 70; ++samples) {
            std::vector<uint8_t> in(2 * samples + 8, kGuard), out(2 * samples + 8, kGuard);
            for (size_t k = 0; k < 2 * samples; ++k) in[k] = static_cast<uint8_t>(k * 37 + 11);
            host::HostRowFromNative16(in.data(), out.data(), samples, loop);
            for (size_t k = 0; k < samples; ++k)
                ASSERT_EQ(Native(out.data() + 2 * k), cli::HostSample16(Native(in.data() + 2 * k), 65535)) << samples;
            for (size_t k = 2 * samples; k < out.size(); ++k) ASSERT_EQ(out[k], kGuard) << "past a row of " << samples;
            host::NativeRowFromHost16(in.data(), out.data(), samples, loop);
            for (size_t k = 0; k < samples; ++k)
                ASSERT_EQ(Native(out.data() + 2 * k), cli::FileSample16(Native(in.data() + 2 * k))) << samples;
            for (size_t k = 2 * samples; k < out.size(); ++k) ASSERT_EQ(out[k], kGuard) << "past a row of " << samples;
        }
    }
}

// Value x of a packed row, the first in the high bits of the first byte.
unsigned PackedValue(const std::vector<uint8_t>& row, size_t x, int bits)
{
    const size_t bit = x * static_cast<size_t>(bits);
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

TEST(SampleRows, PackedRowsUnpackAndPackBackAtEveryWidth)
{
    for (const int bits : {1, 2, 4}) {
        for (size_t width = 1; width <= 70; ++width) {
            const size_t bytes = (width * static_cast<size_t>(bits) + 7) / 8;
            std::vector<uint8_t> packed(bytes + 4, kGuard);
            for (size_t i = 0; i < bytes; ++i) packed[i] = static_cast<uint8_t>(i * 151 + 29);
            std::vector<uint8_t> values(width + 4, kGuard);
            host::UnpackRow(packed.data(), values.data(), width, bits);
            for (size_t x = 0; x < width; ++x) ASSERT_EQ(values[x], PackedValue(packed, x, bits)) << bits << " " << width;
            for (size_t x = width; x < values.size(); ++x) ASSERT_EQ(values[x], kGuard) << bits << " " << width;

            for (const bool invert : {false, true}) {
                std::vector<uint8_t> again(bytes + 4, kGuard);
                host::PackRow(values.data(), again.data(), width, bits, invert);
                const unsigned top = (1u << bits) - 1;
                for (size_t x = 0; x < width; ++x)
                    ASSERT_EQ(PackedValue(again, x, bits), invert ? top - values[x] : values[x]) << bits << " " << width;
                // The bits past the last value are 0, and nothing past the row is written.
                const size_t used = width * static_cast<size_t>(bits) % 8;
                if (used != 0) {
                    ASSERT_EQ(again[bytes - 1] & (0xFF >> used), 0) << bits << " " << width;
                }
                for (size_t i = bytes; i < again.size(); ++i) ASSERT_EQ(again[i], kGuard) << bits << " " << width;
            }
        }
    }
}

}  // namespace
