// The cost of an open through the module, beside bare libpng decoding the same file row by row,
// and the cost of the 16-bit conversion on its own.
//
// Each module open runs the host's whole sequence (ReadPrepare, ReadStart, ReadContinue,
// ReadFinish) through PluginMain, with the host model's in-memory Document and the file in a
// memfd. The bare decode reads the same memfd with read(2) from a libpng read callback, into one
// row buffer, with no conversion: the "x_libpng" counter of a module run is its time over that.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/Document.h"
#include "host/HostModel.h"
#include "protocol/EntryPoint.h"
#include "pngread/PngRead.h"

namespace {

using lumarine::host::Document;
using lumarine::host::HostSession;
using lumarine::host::ImageInfo;

enum Kind { kRgba8 = 0, kRgb16 = 1 };
constexpr uint32_t kSide = 4096;

int Channels(Kind kind) { return kind == kRgba8 ? 4 : 3; }
int BitDepth(Kind kind) { return kind == kRgba8 ? 8 : 16; }
size_t FileRowBytes(Kind kind) { return size_t{kSide} * static_cast<size_t>(Channels(kind) * BitDepth(kind) / 8); }

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

// A photograph-like image: smooth gradients with a little noise, so that the file compresses as
// real images do rather than as noise or as a flat field.
std::vector<uint8_t> EncodeFixture(Kind kind)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, kSide, kSide, BitDepth(kind), kind == kRgba8 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(FileRowBytes(kind));
    uint32_t state = 12345;
    const int channels = Channels(kind);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x)
            for (int c = 0; c < channels; ++c) {
                state = state * 1664525u + 1013904223u;
                const uint32_t smooth = (x * (3 + static_cast<uint32_t>(c)) + y * 5) * 16;
                const uint32_t value = (smooth + (state >> 26)) & 0xFFFF;
                const size_t sample = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
                if (kind == kRgba8) {
                    row[sample] = static_cast<uint8_t>(value >> 8);
                } else {
                    row[2 * sample] = static_cast<uint8_t>(value >> 8);
                    row[2 * sample + 1] = static_cast<uint8_t>(value);
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One memfd per fixture, kept for the whole run.
int FixtureFile(Kind kind)
{
    static std::map<Kind, int> files;
    const auto found = files.find(kind);
    if (found != files.end()) return found->second;
    const std::vector<uint8_t> bytes = EncodeFixture(kind);
    const int fd = memfd_create("lumarine-read-bench", MFD_CLOEXEC);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    files[kind] = fd;
    return fd;
}

void ReadFromFd(png_structp png, png_bytep data, png_size_t length)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(png_get_io_ptr(png)));
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, data + done, length - done);
        if (got <= 0) png_error(png, "Read Error");
        done += static_cast<size_t>(got);
    }
}

// Bare libpng: the header, then every row into one buffer, then the end.
bool BareDecode(int fd, std::vector<uint8_t>& row)
{
    lseek(fd, 0, SEEK_SET);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), ReadFromFd);
    png_read_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    png_bytep rows[1] = {row.data()};
    for (png_uint_32 y = 0; y < height; ++y) png_read_rows(png, rows, nullptr, 1);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int64_t HostImageBytes(Kind kind)
{
    return int64_t{kSide} * kSide * Channels(kind) * (BitDepth(kind) / 8);
}

void BM_BareLibpngRowByRow(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const int fd = FixtureFile(kind);
    std::vector<uint8_t> row;
    for (auto _ : state) {
        if (!BareDecode(fd, row)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(state.iterations() * HostImageBytes(kind));
}

// Each iteration times one open through the module and, beside it, one bare decode of the same
// file, so that drift in the machine's speed falls on both sides of a pair alike; x_libpng is the
// median of the pairs' ratios.
void BM_ModuleOpen(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const int fd = FixtureFile(kind);
    HostSession session(&PluginMain);
    session.setup.recordEveryCall = false;
    session.useFile(fd, false);
    // One document for every open, so that what is measured is the open and not the host
    // zeroing 64 to 96 MB of fresh memory each time.
    std::shared_ptr<Document> document;
    session.makeStore = [&document](const ImageInfo& info) {
        if (document == nullptr || !(document->info() == info)) document = std::make_shared<Document>(info);
        return document;
    };
    std::vector<uint8_t> row;
    std::vector<double> ratios;
    int64_t n = 0;
    for (auto _ : state) {
        auto moduleOpen = [&] {
            const auto start = std::chrono::steady_clock::now();
            if (session.runOpen() != noErr) state.SkipWithError("open failed");
            return SecondsSince(start);
        };
        auto bareOpen = [&] {
            const auto start = std::chrono::steady_clock::now();
            BareDecode(fd, row);
            return SecondsSince(start);
        };
        // The bare decode goes first in every other pair, so that neither side always runs with
        // the caches the other left.
        double module = 0, bare = 0;
        if (n++ % 2 == 0) {
            module = moduleOpen();
            bare = bareOpen();
        } else {
            bare = bareOpen();
            module = moduleOpen();
        }
        state.SetIterationTime(module);
        ratios.push_back(module / bare);
    }
    state.SetBytesProcessed(state.iterations() * HostImageBytes(kind));
    // The median of the pairs' ratios: one slow pair (another process, a clock step) moves it little.
    std::sort(ratios.begin(), ratios.end());
    const size_t m = ratios.size();
    state.counters["x_libpng"] = m == 0 ? 0 : m % 2 == 1 ? ratios[m / 2] : (ratios[m / 2 - 1] + ratios[m / 2]) / 2;
}

// The conversion of one 4096-pixel RGBA 16-bit row in place, against the plain per-sample form
// with its branch, not vectorised.
struct ConversionRow {
    FormatRecord format{};
    PluginGlobals globals{};
    std::vector<uint8_t> bytes;
    explicit ConversionRow(int16_t width)
    {
        format.imageSize.h = width;
        format.planes = 4;
        format.depth = 16;
        globals.format = &format;
        bytes.resize(static_cast<size_t>(width) * 8);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
        globals.rowData = bytes.data();
    }
};

__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarPngToHost16(uint8_t* row, int32_t samples)
{
    for (int32_t k = 0; k < samples; ++k) {
        const uint16_t v = static_cast<uint16_t>(row[2 * k] << 8 | row[2 * k + 1]);
        const uint16_t h = static_cast<uint16_t>(v < 32767 ? v / 2 : (v - 1) / 2 + 1);
        row[2 * k] = static_cast<uint8_t>(h);
        row[2 * k + 1] = static_cast<uint8_t>(h >> 8);
    }
}

void BM_PngToHost16(benchmark::State& state)
{
    ConversionRow row(static_cast<int16_t>(state.range(0)));
    for (auto _ : state) {
        PngToHost16(&row.globals);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.bytes.size()));
}

void BM_PngToHost16ScalarReference(benchmark::State& state)
{
    ConversionRow row(static_cast<int16_t>(state.range(0)));
    for (auto _ : state) {
        ScalarPngToHost16(row.bytes.data(), static_cast<int32_t>(row.bytes.size() / 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.bytes.size()));
}

}  // namespace

BENCHMARK(BM_BareLibpngRowByRow)->Arg(kRgba8)->Arg(kRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModuleOpen)->Arg(kRgba8)->Arg(kRgb16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_PngToHost16)->Arg(4096)->Arg(20000);
BENCHMARK(BM_PngToHost16ScalarReference)->Arg(4096)->Arg(20000);

BENCHMARK_MAIN();
