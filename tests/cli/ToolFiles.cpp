/*
 * Writes Netpbm files from rasters of made-up samples, parses raw ones back, and asks the shell
 * which outside tools are present. A Raster links the halves: MakeRaster fills one, the Encode
 * functions turn it into a text header followed by its samples, and ParseNetpbm rebuilds one from
 * bytes. Both tool checks go through Shell and treat exit status 0 as yes. The functions share no
 * state, so they can be called in any order.
 */
#include "tests/cli/ToolFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace lumarine::clitest {

bool HaveTool(const std::string& name)
{
    return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string ImageMagickConvert()
{
    // The real program, not a stand-in that may come first on the PATH.
    const std::string path = "/usr/bin/convert";
    if (::access(path.c_str(), X_OK) != 0) return "";
    // The shell answers with the status of grep, the last command in the pipe, so a convert that
    // runs but doesn't name ImageMagick gives the empty string.
    return Shell(path + " -version 2>/dev/null | grep -q ImageMagick") == 0 ? path : "";
}

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status and gives -1, which no normal exit can give.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same arguments give the same samples on every run, as the state depends on the seed alone
// and unsigned overflow wraps. The raster must hold at least one sample, because the first and
// last are set without a check.
Raster MakeRaster(int32_t width, int32_t height, int channels, uint32_t maxval, uint32_t seed)
{
    Raster r;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.maxval = maxval;
    r.samples.resize(static_cast<size_t>(width) * height * channels);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < r.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        r.samples[i] = (state >> 8) % (maxval + 1);
    }
    // Both ends of the range, and the middle, somewhere in every image.
    r.samples[0] = 0;
    // Set after the first sample, so a raster of a single sample holds maxval, not 0.
    r.samples[r.samples.size() - 1] = maxval;
    if (r.samples.size() > 2) r.samples[r.samples.size() / 2] = maxval / 2;
    return r;
}

std::string TupleTypeFor(int channels)
{
    switch (channels) {
    case 1: return "GRAYSCALE";
    case 2: return "GRAYSCALE_ALPHA";
    case 3: return "RGB";
    default: return "RGB_ALPHA";
    }
}

namespace {
void AppendRaw(std::vector<uint8_t>* out, const Raster& r)
{
    for (uint32_t v : r.samples) {
        // Above 255 a sample takes two bytes, high byte first: 300 goes out as 1, 44.
        if (r.maxval > 255) out->push_back(static_cast<uint8_t>(v >> 8));
        out->push_back(static_cast<uint8_t>(v & 0xFF));
    }
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}
}  // namespace

std::vector<uint8_t> EncodePam(const Raster& r, const std::string& tupleType)
{
    std::ostringstream header;
    header << "P7\nWIDTH " << r.width << "\nHEIGHT " << r.height << "\nDEPTH " << r.channels << "\nMAXVAL " << r.maxval
           << "\nTUPLTYPE " << (tupleType.empty() ? TupleTypeFor(r.channels) : tupleType) << "\nENDHDR\n";
    std::vector<uint8_t> out = Bytes(header.str());
    AppendRaw(&out, r);
    return out;
}

std::vector<uint8_t> EncodePnm(const Raster& r, bool plain)
{
    const bool color = r.channels == 3;
    std::ostringstream header;
    header << "P" << (plain ? (color ? 3 : 2) : (color ? 6 : 5)) << "\n# made by a test\n"
           << r.width << " " << r.height << "\n" << r.maxval << "\n";
    std::vector<uint8_t> out = Bytes(header.str());
    if (!plain) {
        AppendRaw(&out, r);
        return out;
    }
    std::ostringstream text;
    size_t i = 0;
    for (int32_t y = 0; y < r.height; ++y) {
        // Here x counts samples, not pixels, and the line breaks after every twelfth; i runs on
        // from row to row.
        for (int32_t x = 0; x < r.width * r.channels; ++x) text << r.samples[i++] << (x % 12 == 11 ? "\n" : " ");
        text << "\n";
    }
    const std::vector<uint8_t> body = Bytes(text.str());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> EncodePbm(const Raster& r, bool plain)
{
    std::ostringstream header;
    header << (plain ? "P1" : "P4") << "\n" << r.width << " " << r.height << "\n";
    std::vector<uint8_t> out = Bytes(header.str());
    for (int32_t y = 0; y < r.height; ++y) {
        if (plain) {
            for (int32_t x = 0; x < r.width; ++x) out.push_back(r.at(x, y, 0) != 0 ? '1' : '0');
            out.push_back('\n');
            continue;
        }
        for (int32_t x = 0; x < r.width; x += 8) {
            uint8_t byte = 0;
            // The leftmost pixel takes the top bit, and each row starts on a new byte: a row of 10
            // pixels takes two bytes, the second ending in six zero bits.
            for (int b = 0; b < 8 && x + b < r.width; ++b)
                if (r.at(x + b, y, 0) != 0) byte = static_cast<uint8_t>(byte | 0x80 >> b);
            out.push_back(byte);
        }
    }
    return out;
}

ParsedNetpbm ParseNetpbm(const std::vector<uint8_t>& bytes)
{
    ParsedNetpbm parsed;
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    parsed.magic = magic;
    Raster& r = parsed.raster;
    if (magic == "P7") {
        std::string key;
        int depth = 0;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> r.width;
            else if (key == "HEIGHT") in >> r.height;
            else if (key == "DEPTH") in >> depth;
            else if (key == "MAXVAL") in >> r.maxval;
            else if (key == "TUPLTYPE") in >> parsed.tupleType;
        }
        r.channels = depth;
    } else if (magic == "P5" || magic == "P6") {
        in >> r.width >> r.height >> r.maxval;
        r.channels = magic == "P6" ? 3 : 1;
    } else {
        // Plain forms and PBM end here, with ok false and only the magic filled in.
        return parsed;
    }
    in.get();  // the one white-space character that ends the header
    size_t at = static_cast<size_t>(in.tellg());
    const size_t count = static_cast<size_t>(r.width) * r.height * r.channels;
    const size_t bytesPerSample = r.maxval > 255 ? 2 : 1;
    // Missing or surplus bytes both fail, leaving the header's values but no samples: 3 x 2 RGB at
    // maxval 65535 needs exactly 36 bytes after the header.
    if (bytes.size() != at + count * bytesPerSample) return parsed;
    r.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        r.samples[i] = bytesPerSample == 2 ? static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]) : bytes[at];
        at += bytesPerSample;
    }
    parsed.ok = true;
    return parsed;
}

}  // namespace lumarine::clitest
