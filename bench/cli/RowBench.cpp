// The host's row conversions (host/SampleRows.h), the module's own 16-bit loops and the
// command-line host's Netpbm row routine beside memcpy of the same bytes, and beside the
// per-sample forms they replaced (a call per sample; a division, a modulo and a variable shift per
// packed pixel), kept here as references. The 16-bit loops run in both their builds: argument 0
// is the baseline loop, 1 the AVX2 one (skipped where the processor lacks AVX2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cli/Netpbm.h"
#include "host/SampleRows.h"
#include "protocol/HostInterface.h"
#include "pngread/PngRead.h"
#include "pngwrite/PngWrite.h"

using namespace lumarine;

namespace {

constexpr size_t kWidth = 4096;
constexpr size_t kSamples = kWidth * 4;  // an RGBA row

std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

std::vector<uint8_t> HostRow16()
{
    std::vector<uint8_t> bytes(kSamples * 2);
    for (size_t k = 0; k < kSamples; ++k) {
        const uint16_t v = static_cast<uint16_t>(k * 2741 % 32769);
        std::memcpy(bytes.data() + 2 * k, &v, 2);
    }
    return bytes;
}

void Finish(benchmark::State& state, size_t bytes, const uint8_t* out)
{
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_Memcpy16BitRow(benchmark::State& state)
{
    const std::vector<uint8_t> in = Bytes(kSamples * 2);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

host::RowLoop HostLoop(benchmark::State& state)
{
    return state.range(0) == 1 ? host::RowLoop::Wide : host::RowLoop::Baseline;
}

RowLoop ModuleLoop(benchmark::State& state)
{
    return state.range(0) == 1 ? kWideLoop : kBaselineLoop;
}

void BM_HostRowFromFile16(benchmark::State& state)
{
    if (!host::RowLoopRuns(HostLoop(state))) return state.SkipWithError("this processor lacks AVX2");
    const std::vector<uint8_t> in = Bytes(kSamples * 2);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        host::HostRowFromFile16(in.data(), out.data(), kSamples, HostLoop(state));
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void BM_FileRowFromHost16(benchmark::State& state)
{
    if (!host::RowLoopRuns(HostLoop(state))) return state.SkipWithError("this processor lacks AVX2");
    const std::vector<uint8_t> in = HostRow16();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        host::FileRowFromHost16(in.data(), out.data(), kSamples, HostLoop(state));
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// The count of a 16-bit save's warning, over the file's row.
void BM_SamplesNotKept16(benchmark::State& state)
{
    if (!host::RowLoopRuns(HostLoop(state))) return state.SkipWithError("this processor lacks AVX2");
    const std::vector<uint8_t> in = Bytes(kSamples * 2);
    for (auto _ : state) benchmark::DoNotOptimize(host::SamplesNotKept16(in.data(), kSamples, HostLoop(state)));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// The module's loops, in place on the row as the module runs them.
void BM_ModulePngToHost16(benchmark::State& state)
{
    if (!RowLoopRuns(ModuleLoop(state))) return state.SkipWithError("this processor lacks AVX2");
    const std::vector<uint8_t> source = Bytes(kSamples * 2);
    std::vector<uint8_t> row = source;
    for (auto _ : state) {
        // Converting the converted row again costs the same: the loop has no branch on a value.
        PngToHost16Row(row.data(), static_cast<int32_t>(kSamples), ModuleLoop(state));
        Finish(state, 0, row.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}

void BM_ModuleHostToPng16(benchmark::State& state)
{
    if (!RowLoopRuns(ModuleLoop(state))) return state.SkipWithError("this processor lacks AVX2");
    std::vector<uint8_t> row = HostRow16();
    for (auto _ : state) {
        HostToPng16Row(row.data(), static_cast<int32_t>(kSamples), ModuleLoop(state));
        Finish(state, 0, row.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}

// The command-line host's routine for a row of an open, as the PAM writer calls it.
void BM_CliFileRowFromHostRgba16(benchmark::State& state)
{
    const host::ImageInfo info = host::ShapeOf(plugInModeRGB48, 16, 4, static_cast<int32_t>(kWidth), 1);
    const cli::NetpbmForm form = cli::FormFor(info, false);
    const std::vector<uint8_t> in = HostRow16();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        cli::FileRowFromHost(info, form, in.data(), &out);
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// The form it replaced: a call per sample that the compiler may not inline.
__attribute__((noinline)) uint16_t CalledFileSample16(uint16_t host)
{
    if (host >= 32768) return 65535;
    return static_cast<uint16_t>(host < 16384 ? 2 * host : 2 * host - 1);
}

void BM_PerSampleFileFromHost16Reference(benchmark::State& state)
{
    const std::vector<uint8_t> in = HostRow16();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (size_t k = 0; k < kSamples; ++k) {
            uint16_t h;
            std::memcpy(&h, in.data() + 2 * k, 2);
            const uint16_t v = CalledFileSample16(h);
            out[2 * k] = static_cast<uint8_t>(v >> 8);
            out[2 * k + 1] = static_cast<uint8_t>(v);
        }
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// 1-bit rows: bytes counted are the unpacked row's (one a pixel), as an open writes them.
void BM_UnpackRow1(benchmark::State& state)
{
    const size_t width = kWidth * 8;
    const std::vector<uint8_t> in = Bytes(width / 8);
    std::vector<uint8_t> out(width);
    for (auto _ : state) {
        host::UnpackRow(in.data(), out.data(), width, 1);
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width));
}

void BM_Memcpy1BitRowUnpacked(benchmark::State& state)
{
    const size_t width = kWidth * 8;
    const std::vector<uint8_t> in = Bytes(width);
    std::vector<uint8_t> out(width);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), width);
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width));
}

__attribute__((noinline, optimize("no-tree-vectorize"))) void DividingUnpack(const uint8_t* in, uint8_t* out, size_t width,
                                                                             int bits)
{
    const uint32_t mask = (1u << bits) - 1;
    for (size_t x = 0; x < width; ++x) {
        const size_t bit = x * static_cast<size_t>(bits);
        out[x] = static_cast<uint8_t>((in[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
}

void BM_PerPixelUnpackRow1Reference(benchmark::State& state)
{
    const size_t width = kWidth * 8;
    const std::vector<uint8_t> in = Bytes(width / 8);
    std::vector<uint8_t> out(width);
    int bits = 1;
    benchmark::DoNotOptimize(bits);
    for (auto _ : state) {
        DividingUnpack(in.data(), out.data(), width, bits);
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width));
}

void BM_PackRow1(benchmark::State& state)
{
    const size_t width = kWidth * 8;
    std::vector<uint8_t> in(width);
    for (size_t i = 0; i < width; ++i) in[i] = static_cast<uint8_t>((i * 7 >> 3) & 1);
    std::vector<uint8_t> out(width / 8);
    for (auto _ : state) {
        host::PackRow(in.data(), out.data(), width, 1, false);
        Finish(state, 0, out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width));
}

}  // namespace

BENCHMARK(BM_Memcpy16BitRow);
BENCHMARK(BM_HostRowFromFile16)->Arg(0)->Arg(1);
BENCHMARK(BM_FileRowFromHost16)->Arg(0)->Arg(1);
BENCHMARK(BM_SamplesNotKept16)->Arg(0)->Arg(1);
BENCHMARK(BM_ModulePngToHost16)->Arg(0)->Arg(1);
BENCHMARK(BM_ModuleHostToPng16)->Arg(0)->Arg(1);
BENCHMARK(BM_CliFileRowFromHostRgba16);
BENCHMARK(BM_PerSampleFileFromHost16Reference);
BENCHMARK(BM_Memcpy1BitRowUnpacked);
BENCHMARK(BM_UnpackRow1);
BENCHMARK(BM_PackRow1);
BENCHMARK(BM_PerPixelUnpackRow1Reference);

BENCHMARK_MAIN();
