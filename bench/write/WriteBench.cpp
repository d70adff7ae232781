// What the module adds to libpng on a save. Each document is saved three ways into an in-memory
// file: through PluginMain with the host model, through PluginMain with a lean host that copies
// whole rows, and by bare libpng writing the same file rows with the same (default) settings. The
// ratios come from BM_SavePairs, which runs a module save and a bare save back to back in each
// iteration (in alternating order) and reports the median of the pairs' ratios, so that a drift
// of the machine falls on both sides alike. A last pair times the 16-bit conversion against the
// same loop kept scalar.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/Document.h"
#include "host/HostModel.h"
#include "hostservices/Handles.h"
#include "pluginstate/PluginGlobals.h"
#include "protocol/EntryPoint.h"
#include "pngwrite/PngWrite.h"

using namespace lumarine;

namespace {

constexpr int32_t kSide = 4096;

// Smooth gradients with a little noise: compresses as a photograph does, not as a flat field or
// as pure noise.
std::shared_ptr<host::Document> MakeBenchDocument(int16_t mode, int16_t depth, int16_t planes)
{
    host::ImageInfo info;
    info.mode = mode;
    info.depth = depth;
    info.planes = planes;
    info.width = kSide;
    info.height = kSide;
    auto document = std::make_shared<host::Document>(info);
    uint32_t state = 12345;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            for (int p = 0; p < planes; ++p) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const uint32_t noise = state;
                // A slope over the image with noise in the lowest bits, as a sensor gives it: five
                // bits of noise at depth 8, nine at depth 16.
                const uint32_t slope = static_cast<uint32_t>(x * (p + 2) + y * (5 - p)) * 2u;
                const uint16_t value = depth == 16 ? static_cast<uint16_t>((slope + (noise & 511)) % 32769u)
                                                   : static_cast<uint8_t>(slope / 128 + (noise & 31));
                document->setSample(y, x, p, value);
            }
    return document;
}

const std::shared_ptr<host::Document>& Rgba8()
{
    static const auto document = MakeBenchDocument(plugInModeRGBColor, 8, 4);
    return document;
}

const std::shared_ptr<host::Document>& Rgb16()
{
    static const auto document = MakeBenchDocument(plugInModeRGB48, 16, 3);
    return document;
}

const host::Document& DocumentFor(int64_t which)
{
    return which == 0 ? *Rgba8() : *Rgb16();
}

void Label(benchmark::State& state, int64_t which, int64_t fileBytes)
{
    state.SetLabel(which == 0 ? "RGBA 8-bit 4096x4096" : "RGB 16-bit 4096x4096");
    const host::ImageInfo& info = DocumentFor(which).info();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(info.rowBytes()) * info.height);
    state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
}

int NewMemoryFile()
{
    return memfd_create("lumarine-bench", MFD_CLOEXEC);
}

void Rewind(int fd)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

// The whole save sequence through PluginMain, the host model serving rows from its Document.
void BM_SaveThroughHostModel(benchmark::State& state)
{
    const int64_t which = state.range(0);
    auto document = which == 0 ? Rgba8() : Rgb16();
    host::HostSession session(&PluginMain);
    session.setDocument(document);
    int64_t fileBytes = 0;
    for (auto _ : state) {
        session.useMemoryFile({});
        if (session.runSave() != noErr) state.SkipWithError("save failed");
        fileBytes = session.fileBytesWritten();
        session.record = host::HostRecord{};
    }
    Label(state, which, fileBytes);
}

// A lean host: one malloc'ed buffer, rows copied whole with memcpy, the file written with write().
struct LeanHost {
    static inline const host::Document* document = nullptr;
    static inline FormatRecord* format = nullptr;
    static inline std::map<BufferID, void*> buffers;
    static inline BufferID next = 1;

    static ResultCode HOSTCALL Allocate(int32_t size, BufferID* id)
    {
        void* block = std::malloc(static_cast<size_t>(size));
        if (block == nullptr) return memFullErr;
        *id = next++;
        buffers[*id] = block;
        return noErr;
    }
    static void* HOSTCALL Lock(BufferID id, Boolean8) { return buffers[id]; }
    static void HOSTCALL Unlock(BufferID) {}
    static void HOSTCALL Free(BufferID id)
    {
        std::free(buffers[id]);
        buffers.erase(id);
    }
    static int32_t HOSTCALL Space() { return 1 << 30; }
    static ResultCode HOSTCALL Advance()
    {
        // Every benchmark document is written with all its planes, so each block is one whole row.
        const int32_t y = format->theRect.top;
        std::memcpy(format->data, document->row(y), document->info().rowBytes());
        return noErr;
    }
    static void HOSTCALL Progress(int32_t, int32_t) {}
};

// The lean host's parameter block for one document, and a save through it.
struct LeanSave {
    BufferProcs bufferProcs{};
    FormatRecord format{};
    intptr_t slot = 0;
    int fd = -1;
    explicit LeanSave(const host::Document& document);
    ~LeanSave();
    bool run();
};

LeanSave::LeanSave(const host::Document& document)
{
    const host::ImageInfo& info = document.info();
    bufferProcs.bufferProcsVersion = kCurrentBufferProcsVersion;
    bufferProcs.numBufferProcs = kCurrentBufferProcsCount;
    bufferProcs.allocateProc = LeanHost::Allocate;
    bufferProcs.lockProc = LeanHost::Lock;
    bufferProcs.unlockProc = LeanHost::Unlock;
    bufferProcs.freeProc = LeanHost::Free;
    bufferProcs.spaceProc = LeanHost::Space;
    format.bufferProcs = &bufferProcs;
    format.advanceState = LeanHost::Advance;
    format.progressProc = LeanHost::Progress;
    format.imageMode = info.mode;
    format.depth = info.depth;
    format.planes = info.planes;
    format.imageSize.h = static_cast<int16_t>(info.width);
    format.imageSize.v = static_cast<int16_t>(info.height);
    fd = NewMemoryFile();
    format.dataFork = fd;
    LeanHost::document = &document;
    LeanHost::format = &format;
}

LeanSave::~LeanSave()
{
    close(fd);
    // No handle suite: the module kept its record in its own fallback handle.
    EmuDisposeHandle(reinterpret_cast<Handle>(slot));
}

bool LeanSave::run()
{
    Rewind(fd);
    ResultCode result = noErr;
    format.maxData = 1 << 20;
    for (int16_t selector = formatSelectorOptionsPrepare; selector <= formatSelectorWriteFinish; ++selector) {
        PluginMain(selector, &format, &slot, &result);
        if (result != noErr) break;
    }
    return result == noErr;
}

void BM_SaveThroughLeanHost(benchmark::State& state)
{
    const int64_t which = state.range(0);
    LeanSave save(DocumentFor(which));
    int64_t fileBytes = 0;
    for (auto _ : state) {
        if (!save.run()) state.SkipWithError("save failed");
        fileBytes = lseek(save.fd, 0, SEEK_CUR);
    }
    Label(state, which, fileBytes);
}

// The same file rows, written by libpng alone with no setting changed.
void WriteToFd(png_structp png, png_bytep data, png_size_t length)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(png_get_io_ptr(png)));
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(fd, data + done, length - done);
        if (put <= 0) png_error(png, "Write Error");
        done += static_cast<size_t>(put);
    }
}

void NoFlush(png_structp) {}

std::vector<uint8_t> FileRows(const host::Document& document)
{
    const host::ImageInfo& info = document.info();
    std::vector<uint8_t> rows(document.pixels());
    if (info.depth == 16)
        for (size_t i = 0; i + 1 < rows.size(); i += 2) {
            const uint16_t v = static_cast<uint16_t>(rows[i] | rows[i + 1] << 8);
            const uint16_t mapped = static_cast<uint16_t>(v < 16384 ? 2 * v : 2 * v - 1);
            rows[i] = static_cast<uint8_t>(mapped >> 8);
            rows[i + 1] = static_cast<uint8_t>(mapped);
        }
    return rows;
}

// The document's file rows written by libpng to a memory file, the file's bytes kept between runs.
struct BareSave {
    const host::ImageInfo& info;
    std::vector<uint8_t> rows;
    int fd;
    explicit BareSave(const host::Document& document) : info(document.info()), rows(FileRows(document)), fd(NewMemoryFile()) {}
    ~BareSave() { close(fd); }
    bool run();
};

bool BareSave::run()
{
    Rewind(fd);
    const int colorType = info.planes == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info_ptr = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info_ptr);
        return false;
    }
    png_set_IHDR(png, info_ptr, static_cast<png_uint_32>(info.width), static_cast<png_uint_32>(info.height),
                 info.depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_write_fn(png, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), WriteToFd, NoFlush);
    png_write_info(png, info_ptr);
    for (int32_t y = 0; y < info.height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows.data() + static_cast<size_t>(y) * info.rowBytes()));
    png_write_end(png, info_ptr);
    png_destroy_write_struct(&png, &info_ptr);
    return true;
}

void BM_SaveWithBareLibpng(benchmark::State& state)
{
    const int64_t which = state.range(0);
    BareSave save(DocumentFor(which));
    int64_t fileBytes = 0;
    for (auto _ : state) {
        if (!save.run()) {
            state.SkipWithError("libpng failed");
            break;
        }
        fileBytes = lseek(save.fd, 0, SEEK_CUR);
    }
    Label(state, which, fileBytes);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A module save (range 1: 0 through the host model, 1 through the lean host) and a bare libpng save
// of the same document, back to back in each iteration, the bare one first in every other
// iteration. x_libpng is the median of the iterations' ratios; the iteration time is the module's.
void BM_SavePairs(benchmark::State& state)
{
    const int64_t which = state.range(0);
    const bool lean = state.range(1) == 1;
    auto document = which == 0 ? Rgba8() : Rgb16();
    host::HostSession session(&PluginMain);
    session.setup.recordEveryCall = false;
    session.setDocument(document);
    LeanSave leanSave(*document);
    BareSave bareSave(*document);
    const int fd = NewMemoryFile();
    auto moduleSave = [&] {
        if (lean) return leanSave.run();
        Rewind(fd);
        session.useFile(fd, false);
        const bool ok = session.runSave() == noErr;
        session.record = host::HostRecord{};
        return ok;
    };
    auto timed = [](auto&& run, bool* ok) {
        const auto start = std::chrono::steady_clock::now();
        *ok = run() && *ok;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> ratios;
    bool ok = true;
    int64_t n = 0;
    for (auto _ : state) {
        double module = 0, bare = 0;
        if (n++ % 2 == 0) {
            module = timed(moduleSave, &ok);
            bare = timed([&] { return bareSave.run(); }, &ok);
        } else {
            bare = timed([&] { return bareSave.run(); }, &ok);
            module = timed(moduleSave, &ok);
        }
        state.SetIterationTime(module);
        ratios.push_back(module / bare);
    }
    const int64_t fileBytes = lean ? lseek(leanSave.fd, 0, SEEK_CUR) : lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (!ok) state.SkipWithError("save failed");
    Label(state, which, fileBytes);
    state.SetLabel(std::string(which == 0 ? "RGBA 8-bit" : "RGB 16-bit") + (lean ? ", lean host" : ", host model"));
    state.counters["x_libpng"] = Median(ratios);
}

// One row of 4096 columns and 4 planes, converted in place again and again: the loop has no branch
// on the value, so repeated passes over changed values cost the same.
struct ConversionRow {
    FormatRecord format{};
    PluginGlobals globals{};
    std::vector<uint16_t> samples;
    ConversionRow()
    {
        format.imageSize.h = 4096;
        format.imageSize.v = 1;
        format.planes = 4;
        format.depth = 16;
        samples.resize(4096 * 4);
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<uint16_t>((k * 2741) % 32769);
        globals.format = &format;
        globals.rowData = samples.data();
    }
};

void BM_HostToPng16(benchmark::State& state)
{
    ConversionRow row;
    for (auto _ : state) {
        HostToPng16(&row.globals);
        benchmark::DoNotOptimize(row.samples.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.samples.size() * 2));
}

// The same mapping as a plain per-sample loop that the compiler is told not to vectorise.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarHostToPng16(uint16_t* row, int32_t samples)
{
    for (int32_t k = 0; k < samples; ++k) {
        const uint16_t v = row[k];
        const uint16_t mapped = static_cast<uint16_t>(v < 16384 ? 2 * v : 2 * v - 1);
        row[k] = static_cast<uint16_t>(mapped << 8 | mapped >> 8);
    }
}

void BM_HostToPng16Scalar(benchmark::State& state)
{
    ConversionRow row;
    for (auto _ : state) {
        ScalarHostToPng16(row.samples.data(), static_cast<int32_t>(row.samples.size()));
        benchmark::DoNotOptimize(row.samples.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.samples.size() * 2));
}

}  // namespace

BENCHMARK(BM_SaveWithBareLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveThroughLeanHost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveThroughHostModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePairs)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_HostToPng16);
BENCHMARK(BM_HostToPng16Scalar);

BENCHMARK_MAIN();
