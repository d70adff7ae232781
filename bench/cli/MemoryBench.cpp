// Peak resident memory of the whole lumarine process for a save and an open of a large image,
// next to a bare libpng program that writes and reads the same rows one at a time, and next to the
// image's size. Each run is a child process; its peak comes from wait4's ru_maxrss. The two sides
// run pair by pair, in alternating order; each figure is the median over the rounds, and the time
// ratio is the median of the pairs' ratios.
//
//   cli_memory_bench [--side N] [--rounds R] [--dir DIR] [--program PATH]
//   (defaults: 8192, 3 rounds, a fresh directory under /tmp)
//
// The bare libpng program is this program itself, run with --bare-write or --bare-read.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cli/Processes.h"

using namespace lumarine::bench;

namespace {

struct Shape {
    const char* name;
    int channels;  // 1 gray, 3 RGB
    int bytes;     // per sample: 1 or 2
};

// A Netpbm header this program writes and reads back: "P5" or "P6", width, height, maxval.
bool ReadHeader(FILE* in, int* channels, long* width, long* height, int* bytes)
{
    char magic[3] = {};
    long maxval = 0;
    if (std::fscanf(in, "%2s %ld %ld %ld", magic, width, height, &maxval) != 4 || std::fgetc(in) != '\n') return false;
    *channels = std::strcmp(magic, "P6") == 0 ? 3 : 1;
    *bytes = maxval > 255 ? 2 : 1;
    return true;
}

int BareWrite(const char* input, const char* output)
{
    FILE* in = std::fopen(input, "rb");
    FILE* out = std::fopen(output, "wb");
    if (in == nullptr || out == nullptr) return 1;
    int channels = 0, bytes = 0;
    long width = 0, height = 0;
    if (!ReadHeader(in, &channels, &width, &height, &bytes)) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bytes * 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * channels * bytes);
    for (long y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size()) return 1;
        // lumarine's save writes 16-bit samples through the host's range, and a file of those
        // compresses differently: write the same samples, so that both sides do the same work.
        for (size_t i = 0; bytes == 2 && i + 1 < row.size(); i += 2) {
            const uint16_t v = static_cast<uint16_t>(row[i] << 8 | row[i + 1]);
            const uint16_t host = static_cast<uint16_t>(v < 32767 ? v / 2 : (v - 1) / 2 + 1);
            const uint16_t mapped = static_cast<uint16_t>(host < 16384 ? 2 * host : 2 * host - 1);
            row[i] = static_cast<png_byte>(mapped >> 8);
            row[i + 1] = static_cast<png_byte>(mapped);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

int BareRead(const char* input, const char* output)
{
    FILE* in = std::fopen(input, "rb");
    FILE* out = std::fopen(output, "wb");
    if (in == nullptr || out == nullptr) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, in);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    std::fprintf(out, "%s\n%u %u\n%d\n", channels == 3 ? "P6" : "P5", width, height, depth == 16 ? 65535 : 255);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

// A picture with ramps and some noise, so that it compresses as photographs do, not to nothing.
bool MakeImage(const std::string& path, long side, const Shape& shape)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    std::fprintf(out, "%s\n%ld %ld\n%d\n", shape.channels == 3 ? "P6" : "P5", side, side, shape.bytes == 2 ? 65535 : 255);
    std::vector<unsigned char> row(static_cast<size_t>(side) * shape.channels * shape.bytes);
    uint32_t state = 12345;
    for (long y = 0; y < side; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const long x = static_cast<long>(i) / (shape.channels * shape.bytes);
            row[i] = static_cast<unsigned char>((x / 8 + y / 16 + (i % 3) * 40 + (state & 7)) & 0xFF);
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
    }
    return std::fclose(out) == 0;
}

// Both sides of one step over the rounds: peaks and times.
struct Series {
    Paired peak, time;
    bool ok = true;
    void run(int rounds, const std::vector<std::string>& lumarine, const std::vector<std::string>& bare)
    {
        for (int r = 0; r < rounds; ++r) {
            Measure a, b;
            if (r % 2 == 0) a = Run(lumarine), b = Run(bare);
            else b = Run(bare), a = Run(lumarine);
            ok = ok && a.ok && b.ok;
            peak.add(static_cast<double>(a.peakKiB), static_cast<double>(b.peakKiB));
            time.add(a.seconds, b.seconds);
        }
    }
};

std::string MiB(double kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%8.1f MiB", kib / 1024.0);
    return text;
}

long FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--bare-write") == 0) return BareWrite(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--bare-read") == 0) return BareRead(argv[2], argv[3]);
    long side = 8192;
    int rounds = 3;
    std::string program = LUMARINE_PROGRAM_PATH;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--side") == 0) side = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
    }
    if (side < 1 || side > 32767 || rounds < 1) {
        std::fprintf(stderr, "--side must be from 1 to 32767, --rounds at least 1\n");
        return 2;
    }
    bool removeDir = false;
    if (dir.empty()) {
        char pattern[] = "/tmp/lumarine-memory-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        dir = pattern;
        removeDir = true;
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = 0;

    const Shape shapes[] = {{"grayscale, 8 bits", 1, 1}, {"RGB, 16 bits", 3, 2}};
    std::printf("Peak resident memory of the whole process (ru_maxrss), %ld x %ld images, median of %d rounds\n",
                side, side, rounds);
    std::printf("lumarine: %s\n\n", program.c_str());
    bool allOk = true;
    const Measure idle = Run({program, "--help"});
    std::printf("%-44s %s\n\n", "lumarine --help (program, no module call)", MiB(static_cast<double>(idle.peakKiB)).c_str());
    for (const Shape& shape : shapes) {
        const std::string input = dir + "/in" + (shape.channels == 3 ? ".ppm" : ".pgm");
        if (!MakeImage(input, side, shape)) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
        const double raster = static_cast<double>(side) * side * shape.channels * shape.bytes / 1024.0;
        Series save, open;
        save.run(rounds, {program, "save", "-q", "-j", "1", input, "-o", dir + "/lumarine.png"},
                 {self, "--bare-write", input, dir + "/bare.png"});
        open.run(rounds, {program, "open", "-q", "-j", "1", dir + "/lumarine.png", "-o", dir + "/lumarine.pnm"},
                 {self, "--bare-read", dir + "/bare.png", dir + "/bare.pnm"});
        allOk = allOk && save.ok && open.ok;
        std::printf("%s: raster %s, PNG %s\n", shape.name, MiB(raster).c_str(),
                    MiB(static_cast<double>(FileSize(dir + "/lumarine.png")) / 1024.0).c_str());
        for (const auto& [what, series] : {std::pair<const char*, const Series*>{"save", &save}, {"open", &open}}) {
            std::printf("  %s  lumarine %s %6.2f s   bare libpng %s %6.2f s   time ratio %.3f%s\n", what,
                        MiB(series->peak.medianA()).c_str(), series->time.medianA(), MiB(series->peak.medianB()).c_str(),
                        series->time.medianB(), series->time.ratio(), series->ok ? "" : "  FAILED");
        }
        std::printf("  above bare libpng: save %s, open %s\n\n",
                    MiB(save.peak.medianA() - save.peak.medianB()).c_str(),
                    MiB(open.peak.medianA() - open.peak.medianB()).c_str());
        for (const char* name : {"/lumarine.png", "/bare.png", "/lumarine.pnm", "/bare.pnm"}) ::unlink((dir + name).c_str());
        ::unlink(input.c_str());
    }
    if (removeDir) ::rmdir(dir.c_str());
    return allOk ? 0 : 1;
}
