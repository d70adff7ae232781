/*
 * Turns the facts gathered about an image into a list of PNG chunks, each a type and its data, in
 * the order they are to stand in the file. ExportChunks makes the choices and calls one builder
 * per chunk; the builders lay out the data through the small append helpers, high byte first.
 * ChunksWrittenIntoLeastPng works the other way round: it writes a tiny PNG to a temporary file,
 * lets a callback change it and reads the extra chunks back. Its result has the form of the
 * metadata list that ExportChunks copies to the end of its own. No state is kept between calls.
 */
#include "gimp/ExportChunks.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>

#include "hosting/OutputFile.h"

namespace lumarine::gimp {

namespace {
using Bytes = std::vector<uint8_t>;

void Append32(Bytes* out, uint32_t value)
{
    uint8_t bytes[4];
    hosting::StoreBigEndian32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

void Append16(Bytes* out, unsigned value)
{
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// A keyword or name needs the closing zero, which parts it from what follows; the last text of a
// chunk goes without, since the chunk's length ends it.
void AppendText(Bytes* out, const std::string& text, bool nul)
{
    out->insert(out->end(), text.begin(), text.end());
    if (nul) out->push_back(0);
}

Bytes Deflated(const Bytes& data)
{
    // The size goes in as the room available and comes back as the bytes used, so the buffer is
    // cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// An inch is 0.0254 m, so 72 pixels an inch gives 2834.6 and is stored as 2835.
uint32_t PerMetre(double ppi)
{
    return static_cast<uint32_t>(std::lround(ppi / 0.0254));
}
}  // namespace

hosting::PngChunkData CommentChunk(const std::string& utf8)
{
    // The conversion gives null when a character has no Latin-1 form, and that alone picks iTXt
    // below. The string it returns must be released with g_free.
    gchar* latin1 = g_convert(utf8.c_str(), static_cast<gssize>(utf8.size()), "ISO-8859-1", "UTF-8", nullptr,
                              nullptr, nullptr);
    hosting::PngChunkData chunk;
    AppendText(&chunk.data, "Comment", true);
    if (latin1 != nullptr) {
        chunk.type = "tEXt";
        AppendText(&chunk.data, latin1, false);
        g_free(latin1);
        return chunk;
    }
    // International text: not compressed, no language, no translated keyword.
    chunk.type = "iTXt";
    // The first two zeros are the compression flag and method; the other two each end an empty
    // string.
    chunk.data.insert(chunk.data.end(), {0, 0, 0, 0});
    AppendText(&chunk.data, utf8, false);
    return chunk;
}

hosting::PngChunkData ResolutionChunk(double xPpi, double yPpi)
{
    hosting::PngChunkData chunk{"pHYs", {}};
    Append32(&chunk.data, PerMetre(xPpi));
    Append32(&chunk.data, PerMetre(yPpi));
    chunk.data.push_back(1);  // the metre
    return chunk;
}

hosting::PngChunkData TimeChunk(std::time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    hosting::PngChunkData chunk{"tIME", {}};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The year takes two bytes:
    // 2024 is stored as 07 E8.
    Append16(&chunk.data, static_cast<unsigned>(utc.tm_year + 1900));
    for (int field : {utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec})
        chunk.data.push_back(static_cast<uint8_t>(field));
    return chunk;
}

hosting::PngChunkData ProfileChunk(const std::string& name, const std::vector<uint8_t>& profile)
{
    hosting::PngChunkData chunk{"iCCP", {}};
    AppendText(&chunk.data, name, true);
    chunk.data.push_back(0);  // deflate
    const Bytes deflated = Deflated(profile);
    chunk.data.insert(chunk.data.end(), deflated.begin(), deflated.end());
    return chunk;
}

std::vector<hosting::PngChunkData> ExportChunks(const ExportMetadata& m, std::time_t now)
{
    std::vector<hosting::PngChunkData> chunks;
    // The two branches exclude each other: with srgbChunks set, a profile is left out even if
    // there is one.
    if (m.srgbChunks) {
        // What libpng's png_set_sRGB_gAMA_and_cHRM writes: relative colorimetric, sRGB's gamma,
        // its primaries and D65 white.
        chunks.push_back({"sRGB", {1}});
        hosting::PngChunkData gamma{"gAMA", {}};
        Append32(&gamma.data, 45455);
        chunks.push_back(gamma);
        hosting::PngChunkData chromaticities{"cHRM", {}};
        for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
            Append32(&chromaticities.data, v);
        chunks.push_back(chromaticities);
    } else if (!m.profile.empty()) {
        chunks.push_back(ProfileChunk(m.profileName, m.profile));
    }
    if (m.hasBackground) {
        hosting::PngChunkData background{"bKGD", {}};
        // Each sample takes two bytes at either depth. A value of 0.5 becomes 128 (00 80) on the
        // 8-bit scale and 32768 (80 00) on the 16-bit one.
        const double top = m.sixteenBit && !m.backgroundInEightBits ? 65535.0 : 255.0;
        for (int c = 0; c < (m.gray ? 1 : 3); ++c)
            Append16(&background.data, static_cast<unsigned>(std::lround(m.background[c] * top)));
        chunks.push_back(background);
    }
    if (m.xResolution > 0 && m.yResolution > 0) chunks.push_back(ResolutionChunk(m.xResolution, m.yResolution));
    if (m.time) chunks.push_back(TimeChunk(now));
    if (!m.comment.empty()) chunks.push_back(CommentChunk(m.comment));
    chunks.insert(chunks.end(), m.metadata.begin(), m.metadata.end());
    return chunks;
}

namespace {
// A PNG of one black pixel.
bool WriteLeastPng(int fd)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t header[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
    // The row's filter byte, then its single gray sample.
    const uint8_t row[2] = {0, 0};
    uint8_t data[64];
    uLongf size = sizeof data;
    if (compress2(data, &size, row, sizeof row, Z_BEST_COMPRESSION) != Z_OK) return false;
    hosting::OutputStream out(fd);
    std::string why;
    return out.write(kSignature, sizeof kSignature) && hosting::WritePngChunk(out, "IHDR", header, sizeof header, &why) &&
           hosting::WritePngChunk(out, "IDAT", data, size, &why) && hosting::WritePngChunk(out, "IEND", nullptr, 0, &why) &&
           out.flush();
}
}  // namespace

std::vector<hosting::PngChunkData> ChunksWrittenIntoLeastPng(const std::function<bool(const char* path)>& write)
{
    std::vector<hosting::PngChunkData> chunks;
    gchar* path = nullptr;
    const int fd = g_file_open_tmp("lumarine-metadata-XXXXXX.png", &path, nullptr);
    if (fd < 0) return chunks;
    // exiv2 may put a new file in the old one's place: it is opened again by name.
    const int written = WriteLeastPng(fd) && write(path) ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (written >= 0) {
        hosting::PngChunkWalker walker(written);
        hosting::PngChunk chunk;
        while (walker.next(&chunk) && chunk.wellFormed() && !chunk.is("IEND")) {
            if (chunk.is("IHDR") || chunk.is("IDAT")) continue;
            hosting::PngChunkData data{chunk.type(), {}};
            // Data that fails its check ends the walk, but the chunks gathered before it are still
            // returned.
            if (walker.readWhole(&data.data) != hosting::ChunkCheck::matches) break;
            chunks.push_back(std::move(data));
        }
        ::close(written);
    }
    ::close(fd);
    ::unlink(path);
    g_free(path);
    return chunks;
}

}  // namespace lumarine::gimp
