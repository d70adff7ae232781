// file-lumarine inside GIMP itself: files opened through Lumarine and through GIMP's own PNG
// plug-in must give the same pixels, images that GIMP made and exported through Lumarine must come
// back the same through GIMP's own plug-in (and be the bytes `lumarine save` writes), and files
// that cannot be read or written give a clear error with nothing left behind, also when the plug-in
// is ended mid-export. GIMP is started a few times for all of it (cases.scm holds the Script-Fu
// side).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <lcms2.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <signal.h>
#include <zlib.h>

#include "host/SampleRows.h"
#include "tests/gimp/GimpRun.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"

namespace lumarine::gimptest {
namespace {

using test::PngShape;

// The program is built once for each GIMP version; only these differ on its side.
#if LUMARINE_GIMP_MAJOR == 3
constexpr const char* kConfigVersion = "3.0";
constexpr const char* kExportProcedure = "file-lumarine-png-export";
// GIMP 3 checks that a file to open exists, and that a file to export to is not a pipe, before
// it starts the plug-in.
constexpr bool kMissingFileReachesPlugIn = false;
constexpr bool kPipeReachesPlugIn = false;
#else
constexpr bool kMissingFileReachesPlugIn = true;
constexpr bool kPipeReachesPlugIn = true;
constexpr const char* kConfigVersion = "2.10";
constexpr const char* kExportProcedure = "file-lumarine-png-save";
#endif

// GIMP's enumerations as Script-Fu reports them.
constexpr int kRgb = 0, kGray = 1, kIndexed = 2;
constexpr int kU8Gamma = 150, kU16Gamma = 250;

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// What a GIMP start ran: "KIND NAME ok|failed key value ... [message TEXT]" lines.
struct CaseResult {
    bool ok = false;
    std::map<std::string, std::string> values;
    std::string message;
    int number(const std::string& key) const
    {
        const auto at = values.find(key);
        return at == values.end() ? -99999 : std::atoi(at->second.c_str());
    }
};

struct Results {
    bool done = false;
    std::map<std::string, CaseResult> cases;  // by "KIND NAME"
    const CaseResult* find(const std::string& kind, const std::string& name) const
    {
        const auto at = cases.find(kind + " " + name);
        return at == cases.end() ? nullptr : &at->second;
    }
};

Results ReadResults(const std::string& path)
{
    Results results;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name, status;
        words >> kind;
        if (kind == "done") {
            results.done = true;
            continue;
        }
        words >> name >> status;
        CaseResult result;
        result.ok = status == "ok";
        std::string key;
        while (words >> key) {
            if (key == "message") {
                std::getline(words, result.message);
                break;
            }
            std::string value;
            words >> value;
            result.values[key] = value;
        }
        results.cases[kind + " " + name] = result;
    }
    return results;
}

std::string SchemeList(const std::vector<std::string>& names)
{
    std::string list = "'(";
    for (const std::string& name : names) list += " \"" + name + "\"";
    return list + ")";
}

// The files opened, each in the shapes the module opens; 150 rows make three strips of GIMP's
// 64-row tiles, 77 columns are not a whole number of bytes at 1, 2 or 4 bits.
struct OpenCase {
    const char* name;
    PngShape shape;
    int type;       // the image Lumarine gives
    bool deep;      // 16 bits
    bool alpha;
    int gimpType;   // the image GIMP's own plug-in gives
};

PngShape Shape(int colorType, int bitDepth, int transparent = 0, uint32_t seed = 11)
{
    PngShape shape;
    shape.width = 77;
    shape.height = 150;
    shape.colorType = colorType;
    shape.bitDepth = bitDepth;
    shape.transparentEntries = transparent;
    shape.seed = seed;
    return shape;
}

const std::vector<OpenCase>& OpenCases()
{
    static const std::vector<OpenCase> cases = {
        {"gray8", Shape(PNG_COLOR_TYPE_GRAY, 8), kGray, false, false, kGray},
        {"gray16", Shape(PNG_COLOR_TYPE_GRAY, 16), kGray, true, false, kGray},
        {"graya8", Shape(PNG_COLOR_TYPE_GRAY_ALPHA, 8), kGray, false, true, kGray},
        {"graya16", Shape(PNG_COLOR_TYPE_GRAY_ALPHA, 16), kGray, true, true, kGray},
        {"rgb8", Shape(PNG_COLOR_TYPE_RGB, 8), kRgb, false, false, kRgb},
        {"rgb16", Shape(PNG_COLOR_TYPE_RGB, 16), kRgb, true, false, kRgb},
        {"rgba8", Shape(PNG_COLOR_TYPE_RGB_ALPHA, 8), kRgb, false, true, kRgb},
        {"rgba16", Shape(PNG_COLOR_TYPE_RGB_ALPHA, 16), kRgb, true, true, kRgb},
        {"gray1", Shape(PNG_COLOR_TYPE_GRAY, 1), kGray, false, false, kGray},
        {"gray2", Shape(PNG_COLOR_TYPE_GRAY, 2), kGray, false, false, kGray},
        {"gray4", Shape(PNG_COLOR_TYPE_GRAY, 4), kGray, false, false, kGray},
        {"palette8", Shape(PNG_COLOR_TYPE_PALETTE, 8), kRgb, false, false, kIndexed},
        {"palette8-trns", Shape(PNG_COLOR_TYPE_PALETTE, 8, 200), kRgb, false, true, kIndexed},
        {"palette4-trns", Shape(PNG_COLOR_TYPE_PALETTE, 4, 5), kRgb, false, true, kIndexed},
        {"palette1", Shape(PNG_COLOR_TYPE_PALETTE, 1), kRgb, false, false, kIndexed},
    };
    return cases;
}

// Files that Lumarine refuses, and the words its error must hold.
struct RefuseCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;  // null: the file does not exist
    const char* reason;
};

std::vector<uint8_t> Interlaced(int colorType, int bitDepth)
{
    PngShape shape = Shape(colorType, bitDepth);
    shape.interlaced = true;
    return test::MakePng(shape);
}

std::vector<uint8_t> WithIdatDamaged()
{
    std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8));
    for (const test::ChunkAt& chunk : test::ListChunks(file)) {
        if (chunk.type != "IDAT") continue;
        // Bytes in the middle of the compressed data, the CRC made right again: the damage is
        // found by zlib part-way through the rows.
        for (uint32_t i = chunk.length / 2; i < chunk.length / 2 + 16; ++i) file[chunk.offset + 8 + i] ^= 0x5A;
        test::FixCrc(file, chunk);
        break;
    }
    return file;
}

const std::vector<RefuseCase>& RefuseCases()
{
    static const std::vector<RefuseCase> cases = {
        {"interlaced-gray8", [] { return Interlaced(PNG_COLOR_TYPE_GRAY, 8); }, "interlaced"},
        {"interlaced-rgba16", [] { return Interlaced(PNG_COLOR_TYPE_RGB_ALPHA, 16); }, "interlaced"},
        {"interlaced-palette", [] { return Interlaced(PNG_COLOR_TYPE_PALETTE, 8); }, "interlaced"},
        {"cut-in-image-data",
         [] {
             const std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8));
             return test::Truncate(file, file.size() * 2 / 3);
         },
         "it is cut short"},
        {"damaged-image-data", WithIdatDamaged, "it is damaged in its image data"},
        {"no-end-chunk",
         [] {
             const std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_GRAY, 8));
             return test::Truncate(file, file.size() - 12);
         },
         "it is cut short"},
        {"header-crc",
         [] {
             std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8));
             file[8 + 8 + 3] ^= 0x01;  // the width, its CRC left as it was
             return file;
         },
         "its IHDR chunk fails its CRC check"},
        {"not-png", [] { return std::vector<uint8_t>{'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0}; },
         "not a PNG file"},
        {"empty", [] { return std::vector<uint8_t>{}; }, "empty"},
        {"missing", nullptr, "No such file"},
    };
    return cases;
}

// Files with what the module leaves to its host (a colour key, a profile, gamma, a comment, a
// resolution), opened through Lumarine and through GIMP's own PNG plug-in: the same pixels (alpha
// included) and the same metadata, as the tests' plug-in describes it.
struct MetadataCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    bool alpha;
    bool deep;
    std::string shows;  // what GIMP's own loader's description holds, so that the case tests something
};

// Every seventh pixel of the rows takes the key's colour. At 16 bits the value that shares the
// key's host value (the module's 16-bit mapping pairs file values) is kept out of the image:
// through the module it too would be transparent.
std::vector<uint8_t> Keyed(PngShape shape, uint16_t key)
{
    std::vector<std::vector<uint8_t>> rows = test::MakeFileRows(shape);
    const int channels = test::Channels(shape.colorType);
    const bool deep = shape.bitDepth == 16;
    for (size_t y = 0; y < rows.size(); ++y) {
        for (uint32_t x = 0; x < shape.width; ++x) {
            const bool isKey = (y * shape.width + x) % 7 == 0;
            for (int c = 0; c < channels; ++c) {
                const size_t at = (static_cast<size_t>(x) * channels + c) * (deep ? 2 : 1);
                if (shape.bitDepth < 8) {
                    const int perByte = 8 / shape.bitDepth;
                    uint8_t& byte = rows[y][x / perByte];
                    const int shift = 8 - shape.bitDepth * (static_cast<int>(x % perByte) + 1);
                    const uint8_t mask = static_cast<uint8_t>(((1 << shape.bitDepth) - 1) << shift);
                    if (isKey) byte = static_cast<uint8_t>((byte & ~mask) | ((key << shift) & mask));
                } else if (!deep) {
                    if (isKey) rows[y][at] = static_cast<uint8_t>(key);
                } else {
                    uint16_t v = static_cast<uint16_t>(rows[y][at] << 8 | rows[y][at + 1]);
                    if (isKey) v = key;
                    else if (v != key && host::HostFromFile16(v) == host::HostFromFile16(key)) v = static_cast<uint16_t>(v ^ 0x100);
                    rows[y][at] = static_cast<uint8_t>(v >> 8);
                    rows[y][at + 1] = static_cast<uint8_t>(v & 0xFF);
                }
            }
        }
    }
    return test::EncodePng(shape, rows, [key](png_structp png, png_infop info) {
        png_color_16 colour{};
        colour.gray = colour.red = colour.green = colour.blue = key;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    });
}

// A wide-gamut profile (Adobe RGB's primaries, D65, gamma 2.2, or linear light) made by Little CMS.
std::vector<uint8_t> WideGamutProfile(double gamma = 2.2)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Little CMS's sRGB profile, or a gray one of sRGB's white and gamma 2.2.
std::vector<uint8_t> MadeProfile(bool gray)
{
    cmsHPROFILE profile = nullptr;
    if (gray) {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        profile = cmsCreateGrayProfile(&white, curve);
        cmsFreeToneCurve(curve);
    } else {
        profile = cmsCreate_sRGBProfile();
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<uint8_t> WithProfile(const PngShape& shape, const char* name, const std::vector<uint8_t>& profile)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), [&](png_structp png, png_infop info) {
        png_set_iCCP(png, info, name, 0, profile.data(), static_cast<png_uint_32>(profile.size()));
    });
}

std::vector<uint8_t> WithText(const PngShape& shape, const std::vector<std::pair<std::string, std::string>>& texts,
                              int compression)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), [&](png_structp png, png_infop info) {
        std::vector<png_text> chunks(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            chunks[i].compression = compression;
            chunks[i].key = const_cast<char*>(texts[i].first.c_str());
            chunks[i].text = const_cast<char*>(texts[i].second.c_str());
        }
        png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    });
}

// A file with a cHRM chunk (Adobe RGB's primaries, D65), and a gAMA of 1/2.2 when `gamma`.
std::vector<uint8_t> WithChromaticities(const PngShape& shape, bool gamma)
{
    return test::EncodePng(shape, test::MakeFileRows(shape), [gamma](png_structp png, png_infop info) {
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000);
        if (gamma) png_set_gAMA_fixed(png, info, 45455);
    });
}

std::string HexOf(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// Exif data (an eXIf chunk) with a description and a resolution of its own, as a big-endian TIFF
// block: IFD0 with ImageDescription, XResolution, YResolution (72/1) and ResolutionUnit (inches).
std::vector<uint8_t> ExifBlock(const std::string& description)
{
    std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 4};
    const uint32_t text = 8 + 2 + 4 * 12 + 4;
    const uint32_t rational = text + static_cast<uint32_t>(description.size()) + 1;
    auto entry = [&b](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        for (int shift : {8, 0}) b.push_back(static_cast<uint8_t>(tag >> shift));
        for (int shift : {8, 0}) b.push_back(static_cast<uint8_t>(type >> shift));
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<uint8_t>(count >> shift));
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<uint8_t>(value >> shift));
    };
    entry(0x010E, 2, static_cast<uint32_t>(description.size()) + 1, text);
    entry(0x011A, 5, 1, rational);
    entry(0x011B, 5, 1, rational + 8);
    entry(0x0128, 3, 1, 2u << 16);  // a SHORT sits in the high half of the field
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), description.begin(), description.end());
    b.push_back(0);
    for (int i = 0; i < 2; ++i) b.insert(b.end(), {0, 0, 0, 72, 0, 0, 0, 1});
    return b;
}

// An XMP packet that holds a description and a resolution of its own: GIMP reads these, and the
// Exif data, of the file after a load.
const char* const kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:XResolution=\"72/1\" tiff:YResolution=\"72/1\" "
    "tiff:ResolutionUnit=\"2\"><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">said by XMP</rdf:li>"
    "</rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";

const std::vector<MetadataCase>& MetadataCases()
{
    static const std::vector<MetadataCase> cases = {
        // Like libpng's ftbrn2c08.png: RGB at 8 bits with a colour key.
        {"key-rgb8", [] { return Keyed(Shape(PNG_COLOR_TYPE_RGB, 8), 0x60); }, true, false, ""},
        {"key-rgb16", [] { return Keyed(Shape(PNG_COLOR_TYPE_RGB, 16), 40001); }, true, true, ""},
        {"key-gray16", [] { return Keyed(Shape(PNG_COLOR_TYPE_GRAY, 16), 1235); }, true, true, ""},
        {"key-gray2", [] { return Keyed(Shape(PNG_COLOR_TYPE_GRAY, 2), 2); }, true, false, ""},
        {"key-gray8", [] { return Keyed(Shape(PNG_COLOR_TYPE_GRAY, 8), 0); }, true, false, ""},
        {"iccp",
         [] {
             const std::vector<uint8_t> profile = WideGamutProfile();
             const PngShape shape = Shape(PNG_COLOR_TYPE_RGB, 8);
             return test::EncodePng(shape, test::MakeFileRows(shape), [&](png_structp png, png_infop info) {
                 png_set_iCCP(png, info, "Wide gamut", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
             });
         },
         false, false, "icc-profile-name:" + HexOf("Wide gamut")},
        {"iccp-srgb", [] { return WithProfile(Shape(PNG_COLOR_TYPE_RGB, 8), "sRGB", MadeProfile(false)); }, false,
         false, "icc-profile-name:" + HexOf("sRGB")},
        {"iccp-gray", [] { return WithProfile(Shape(PNG_COLOR_TYPE_GRAY, 8), "Gray", MadeProfile(true)); }, false,
         false, "icc-profile-name:" + HexOf("Gray")},
        // GIMP 2.10 makes the image of a linear profile linear; GIMP 3 keeps it non-linear. The
        // samples are those the host's range keeps, so that the comparison, which makes linear
        // samples perceptual and so magnifies a difference of 1 among the dark ones, needs none.
        {"iccp-linear-16",
         [] {
             const std::vector<uint8_t> profile = WideGamutProfile(1.0);
             const PngShape shape = Shape(PNG_COLOR_TYPE_RGB, 16);
             std::vector<std::vector<uint8_t>> rows = test::MakeFileRows(shape);
             for (std::vector<uint8_t>& row : rows) {
                 for (size_t i = 0; i + 1 < row.size(); i += 2) {
                     const uint16_t v = host::FileFromHost16(host::HostFromFile16(static_cast<uint16_t>(row[i] << 8 | row[i + 1])));
                     row[i] = static_cast<uint8_t>(v >> 8);
                     row[i + 1] = static_cast<uint8_t>(v & 0xFF);
                 }
             }
             return test::EncodePng(shape, rows, [&](png_structp png, png_infop info) {
                 png_set_iCCP(png, info, "Linear", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
             });
         },
         false, false, "icc-profile-name:" + HexOf("Linear")},
        {"phys-metre",
         [] {
             const PngShape shape = Shape(PNG_COLOR_TYPE_RGB, 8);
             return test::EncodePng(shape, test::MakeFileRows(shape), [](png_structp png, png_infop info) {
                 png_set_pHYs(png, info, 5906, 11811, PNG_RESOLUTION_METER);
             });
         },
         false, false, "xres:150.0124,yres:299.9994"},
        {"phys-aspect",
         [] {
             const PngShape shape = Shape(PNG_COLOR_TYPE_GRAY, 8);
             return test::EncodePng(shape, test::MakeFileRows(shape), [](png_structp png, png_infop info) {
                 png_set_pHYs(png, info, 2, 1, PNG_RESOLUTION_UNKNOWN);
             });
         },
         false, false, ""},
        {"text-latin1",
         [] { return WithText(Shape(PNG_COLOR_TYPE_RGB, 8), {{"Title", "t"}, {"Comment", "caf\xE9 cr\xE8me"}}, PNG_TEXT_COMPRESSION_NONE); },
         false, false, "gimp-comment:" + HexOf("caf\xC3\xA9 cr\xC3\xA8me") + "00"},
        {"text-zipped",
         [] { return WithText(Shape(PNG_COLOR_TYPE_GRAY, 16), {{"Comment", "zipped words"}}, PNG_TEXT_COMPRESSION_zTXt); },
         false, true, "gimp-comment:" + HexOf("zipped words") + "00"},
        {"text-international",
         [] { return WithText(Shape(PNG_COLOR_TYPE_RGB, 8), {{"Comment", "\xE2\x9C\x93 done"}}, PNG_ITXT_COMPRESSION_NONE); },
         false, false, "gimp-comment:" + HexOf("\xE2\x9C\x93 done") + "00"},
        {"gamma",
         [] {
             const PngShape shape = Shape(PNG_COLOR_TYPE_RGB, 8);
             return test::EncodePng(shape, test::MakeFileRows(shape), [](png_structp png, png_infop info) {
                 png_set_gAMA_fixed(png, info, 45455);
             });
         },
         false, false,
#if LUMARINE_GIMP_MAJOR == 3
         // GIMP 3 makes a profile of the gamma; GIMP 2.10 keeps the gamma for its own export.
         HexOf("Generated RGB profile from PNG's gAMA chunk (gamma 2.2000)")},
#else
         "gamma:" + HexOf("0.45455000000000001") + "00"},
#endif
        // A gray file with chromaticities: GIMP 3 makes a grayscale profile of them, and says so.
        {"gray-gamma-chrm", [] { return WithChromaticities(Shape(PNG_COLOR_TYPE_GRAY, 8), true); }, false, false,
#if LUMARINE_GIMP_MAJOR == 3
         HexOf("Generated grayscale profile from PNG's gAMA (gamma 2.2000) and cHRM chunks")},
#else
         "gamma:" + HexOf("0.45455000000000001") + "00"},
#endif
        {"graya16-chrm", [] { return WithChromaticities(Shape(PNG_COLOR_TYPE_GRAY_ALPHA, 16), false); }, true, true,
#if LUMARINE_GIMP_MAJOR == 3
         HexOf("Generated grayscale profile from PNG's cHRM chunk")},
#else
         "profile:none"},
#endif
        {"comment-and-resolution-beside-exif-and-xmp",
         [] {
             const PngShape shape = Shape(PNG_COLOR_TYPE_RGB, 8);
             return test::EncodePng(shape, test::MakeFileRows(shape), [](png_structp png, png_infop info) {
                 png_set_pHYs(png, info, 3937, 3937, PNG_RESOLUTION_METER);
                 static char comment[] = "Comment", words[] = "said by the PNG", xmpKey[] = "XML:com.adobe.xmp";
                 png_text texts[2] = {};
                 texts[0].compression = PNG_TEXT_COMPRESSION_NONE, texts[0].key = comment, texts[0].text = words;
                 texts[1].compression = PNG_ITXT_COMPRESSION_NONE, texts[1].key = xmpKey;
                 texts[1].text = const_cast<char*>(kXmp);
                 png_set_text(png, info, texts, 2);
                 static const std::vector<uint8_t> exif = ExifBlock("said by Exif");
                 png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
             });
         },
         // GIMP's loader lets the Exif description take the place of the PNG's comment, and
         // keeps the PNG's resolution over Exif's 72 ppi.
         false, false, "xres:99.9998,yres:99.9998,unit:2,gimp-comment:" + HexOf("said by Exif") + "00"},
    };
    return cases;
}

// Images that GIMP makes (cases.scm), and what must come back through GIMP's own PNG plug-in.
struct ExportCase {
    const char* name;
    int type;
    int precision;
    bool alpha;
    int tolerance;       // the largest difference of a sample allowed, in 1/65535
    bool sameAsLumarine; // the file must be the bytes lumarine save writes for the same samples
};

// A 16-bit sample goes to the host's 0..32768 and back to 0..65535: at most 1 apart.
constexpr int kHalving = 1;
// A linear 8-bit sample made perceptual and rounded to 8 bits again: at most one 8-bit step.
constexpr int kEightBitStep = 257;

const std::vector<ExportCase>& ExportCases()
{
    static const std::vector<ExportCase> cases = {
        {"rgb8-gradient", kRgb, kU8Gamma, false, 0, true},
        {"rgb8-noise", kRgb, kU8Gamma, false, 0, true},
        // GIMP's export machinery merges the text layer into the background and keeps the
        // alpha channel that the text layer brought (opaque everywhere), as for its own PNG.
        {"rgb8-text", kRgb, kU8Gamma, true, 0, true},
        {"rgba8-alpha", kRgb, kU8Gamma, true, 0, true},
        {"rgba8-text", kRgb, kU8Gamma, true, 0, true},
        {"gray8-gradient", kGray, kU8Gamma, false, 0, true},
        {"gray8-noise", kGray, kU8Gamma, false, 0, true},
        {"graya8-alpha", kGray, kU8Gamma, true, 0, true},
        {"rgb16-gradient", kRgb, kU16Gamma, false, kHalving, true},
        {"rgb16-noise", kRgb, kU16Gamma, false, kHalving, true},
        {"rgba16-alpha", kRgb, kU16Gamma, true, kHalving, true},
        {"gray16-noise", kGray, kU16Gamma, false, kHalving, true},
        {"graya16-text", kGray, kU16Gamma, true, kHalving, true},
        {"indexed-noise", kRgb, kU8Gamma, false, 0, true},
        {"indexed-alpha", kRgb, kU8Gamma, true, 0, true},
        {"rgb-float", kRgb, kU16Gamma, false, kHalving, false},
        {"rgba-u32-linear", kRgb, kU16Gamma, true, kHalving, false},
        {"gray16-linear", kGray, kU16Gamma, false, kHalving, false},
        {"rgb8-linear", kRgb, kU8Gamma, false, kEightBitStep, false},
    };
    return cases;
}

// The reader of a FIFO that takes the first byte written to it and then closes its end, so that
// the writer's next write finds no reader (EPIPE). Its pipe holds a page, less than the export.
class ReaderThatLeaves {
public:
    explicit ReaderThatLeaves(const std::string& path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0) return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        thread_ = std::thread([this] { Read(); });
    }
    ~ReaderThatLeaves()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool left() const { return left_; }

private:
    void Read()
    {
        while (!stop_) {
            pollfd ready = {fd_, POLLIN, 0};
            char byte = 0;
            if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0 && ::read(fd_, &byte, 1) == 1) {
                ::close(fd_);
                fd_ = -1;
                left_ = true;
                return;
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> left_{false};
    std::thread thread_;
};

// Watches GIMP's file plug-ins that this program's GIMP starts while it runs: the peak memory (VmHWM) of each process of
// file-lumarine and file-png, in the order they came; and, when asked, ends the first
// file-lumarine that has a temporary file standing in `folder` (mid-export): by SIGTERM to it, or
// by SIGKILL to GIMP (its parent), whose end closes the plug-in's pipe.
class PlugInWatcher {
public:
    enum class End { none, terminatePlugIn, killGimp };
    struct Seen {
        std::string name;
        int pid = 0;
        long peakKb = 0;
    };

    PlugInWatcher(std::string folder, End end) : folder_(std::move(folder)), end_(end)
    {
        thread_ = std::thread([this] { Watch(); });
    }
    ~PlugInWatcher() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // After stop().
    const std::vector<Seen>& seen() const { return seen_; }
    bool ended() const { return endedPid_ != 0; }
    // Whether the plug-in that was ended had gone within a minute of it.
    bool endedPlugInWent() const { return endedPlugInWent_; }

private:
    static std::string Field(const std::string& status, const std::string& key)
    {
        const size_t at = status.find("\n" + key + ":");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2;
        return status.substr(from, status.find('\n', from) - from);
    }

    bool HasTemporary() const
    {
        for (const std::string& name : Listing(folder_))
            if (name.rfind(".lumarine-", 0) == 0) return true;
        return false;
    }

    // A file of /proc, read with plain read(2): a process that ends while it is read makes the
    // read fail with ESRCH, which a stream buffer's iterator throws as an exception.
    static std::string ProcFile(const std::string& path)
    {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        return text;
    }

    static std::string StatusOf(int pid)
    {
        const std::string status = ProcFile("/proc/" + std::to_string(pid) + "/status");
        return status.empty() ? "" : "\n" + status;
    }

    // Whether the process descends from this test program (through GIMP): other GIMPs on the
    // machine, other tests' or a user's, run plug-ins of the same names.
    static bool OursToWatch(int pid)
    {
        const int self = static_cast<int>(::getpid());
        for (int depth = 0; depth < 8 && pid > 1; ++depth) {
            pid = std::atoi(Field(StatusOf(pid), "PPid").c_str());
            if (pid == self) return true;
        }
        return false;
    }

    // One process followed closely from when it is found until its memory is gone: VmHWM only
    // grows, and the last reading is its peak.
    void Follow(int pid, const std::string& name)
    {
        Seen seen{name, pid, 0};
        bool lumarine = name == "file-lumarine";
        for (;;) {
            const std::string status = StatusOf(pid);
            const std::string peak = Field(status, "VmHWM");
            if (peak.empty()) break;
            seen.peakKb = std::max(seen.peakKb, std::atol(peak.c_str()));
            if (lumarine && end_ != End::none && endedPid_ == 0 && HasTemporary()) {
                endedPid_ = pid;
                const int target = end_ == End::terminatePlugIn ? pid : std::atoi(Field(status, "PPid").c_str());
                // GIMP is this program's own child; anything else is left alone.
                if (end_ == End::killGimp && std::atoi(Field(StatusOf(target), "PPid").c_str()) != ::getpid()) break;
                ::kill(target, end_ == End::terminatePlugIn ? SIGTERM : SIGKILL);
                endedPlugInWent_ = WaitForEnd(pid);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seen_.push_back(seen);
    }

    void Watch()
    {
        std::set<int> followed;
        while (!stop_) {
            DIR* proc = ::opendir("/proc");
            if (proc == nullptr) return;
            int found = 0;
            std::string foundName;
            while (dirent* e = ::readdir(proc)) {
                const int pid = std::atoi(e->d_name);
                if (pid <= 0 || followed.count(pid) != 0) continue;
                std::string name = ProcFile("/proc/" + std::string(e->d_name) + "/comm");
                if (!name.empty() && name.back() == '\n') name.pop_back();
                if ((name == "file-lumarine" || name == "file-png") && OursToWatch(pid)) {
                    // GIMP asks a plug-in new to its records what it registers (-query, then
                    // -init) before it runs it: not a run to measure.
                    const std::string line = ProcFile("/proc/" + std::string(e->d_name) + "/cmdline");
                    if (line.find(std::string("\0-query", 7)) != std::string::npos ||
                        line.find(std::string("\0-init", 6)) != std::string::npos) {
                        followed.insert(pid);
                        continue;
                    }
                    found = pid;
                    foundName = name;
                    break;
                }
            }
            ::closedir(proc);
            if (found != 0) {
                followed.insert(found);
                Follow(found, foundName);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static bool WaitForEnd(int pid)
    {
        for (int i = 0; i < 6000; ++i) {
            // Gone, or a zombie that its parent has not reaped yet.
            const std::string status = StatusOf(pid);
            if (status.empty() || Field(status, "State").find('Z') != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string folder_;
    End end_;
    std::atomic<bool> stop_{false};
    std::vector<Seen> seen_;
    int endedPid_ = 0;
    bool endedPlugInWent_ = false;
    std::thread thread_;
};

// A file of a hundred zTXt chunks of a few kilobytes, each inflating to nearly 8 MB (within
// libpng's bound on one text): some 800 KB on the disk, 800 MB of text.
std::vector<uint8_t> TextBomb()
{
    std::vector<uint8_t> file = test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8));
    const std::string text(7990000, 'a');
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> data = {'B', 'o', 'm', 'b', 0, 0};
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    data.insert(data.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<uint8_t> chunk = test::MakeChunk("zTXt", data);
    std::vector<uint8_t> chunks;
    for (int i = 0; i < 100; ++i) chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(test::FirstChunk(file, "IDAT").offset), chunks.begin(),
                chunks.end());
    return file;
}

// The GIMP starts, run once for every test of the program.
struct Run {
    std::string scratch;
    std::string files;       // fixtures and outputs of the main start
    std::string restricted;  // the start with the file-size limit and a locked folder
    std::string missing;     // the start whose module file, named by LUMARINE_MODULE, is missing
    std::string absent;      // the start whose plug-in finds no module where it looks
    std::string ending;      // the start whose plug-in is ended mid-export by SIGTERM
    std::string killed;      // the start that is killed mid-export
    GimpOutcome main, limited, withoutModule, nowhere, endingStart, killedStart;
    Results mainResults, limitedResults, missingResults, absentResults, endingResults;
    std::vector<PlugInWatcher::Seen> endingSeen;
    bool terminated = false, terminatedWent = false, gimpKilled = false, killedPlugInWent = false;
    std::vector<uint8_t> writableBytes;  // the writable file in the locked folder, before
    std::vector<uint8_t> existingBytes;  // the file that the full disk must not harm
    bool readerLeft = false;             // the reader of gone.fifo took a byte and closed it
};

Run* gRun = nullptr;

class GimpEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto run = std::make_unique<Run>();
        char pattern[] = "/tmp/lumarine-gimp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        run->scratch = pattern;
        const std::string home = run->scratch + "/home";
        run->files = run->scratch + "/files";
        run->restricted = run->scratch + "/restricted";
        run->missing = run->scratch + "/missing";
        run->absent = run->scratch + "/absent";
        run->ending = run->scratch + "/ending";
        run->killed = run->scratch + "/killed";
        for (const std::string& dir : {home, run->files, run->restricted, run->restricted + "/full", run->ending,
                                       run->ending + "/ending", run->killed, run->killed + "/killed",
                                       run->restricted + "/locked", run->missing, run->absent,
                                       run->absent + "/plug-ins", run->absent + "/plug-ins/file-lumarine"})
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;

        std::vector<std::string> openNames, refuseNames;
        for (const OpenCase& c : OpenCases()) {
            WriteBytes(run->files + "/" + c.name + ".png", test::MakePng(c.shape));
            openNames.push_back(c.name);
        }
        for (const RefuseCase& c : RefuseCases()) {
            if (c.make) WriteBytes(run->files + "/" + c.name + ".png", c.make());
            refuseNames.push_back(c.name);
        }
        std::vector<std::string> metadataNames;
        for (const MetadataCase& c : MetadataCases()) {
            const std::vector<uint8_t> file = c.make();
            ASSERT_FALSE(file.empty()) << c.name;
            WriteBytes(run->files + "/" + c.name + ".png", file);
            metadataNames.push_back(c.name);
        }
        run->existingBytes = test::MakePng(Shape(PNG_COLOR_TYPE_GRAY, 8, 0, 3));
        WriteBytes(run->restricted + "/full/existing.png", run->existingBytes);
        run->writableBytes = test::MakePng(Shape(PNG_COLOR_TYPE_GRAY, 8, 0, 5));
        WriteBytes(run->restricted + "/locked/writable.png", run->writableBytes);
        WriteBytes(run->ending + "/texts.png", TextBomb());
        WriteBytes(run->ending + "/plain.png", test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8)));
        WriteBytes(run->missing + "/rgb8.png", test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8)));
        WriteBytes(run->absent + "/rgb8.png", test::MakePng(Shape(PNG_COLOR_TYPE_RGB, 8)));
        // The plug-in alone, a copy (the program finds its folder through /proc/self/exe, which a
        // link would lead back to the build): no module beside it, none installed for it.
        const std::string plugInCopy = run->absent + "/plug-ins/file-lumarine/file-lumarine";
        WriteBytes(plugInCopy, ReadBytes(std::string(LUMARINE_GIMP_PLUG_INS) + "/file-lumarine/file-lumarine"));
        ASSERT_EQ(::chmod(plugInCopy.c_str(), 0755), 0);

        // What a fresh HOME costs GIMP once, made before the timed starts: the font cache, and
        // a first start that queries every plug-in and makes babl's and GEGL's caches.
        ASSERT_TRUE(PrepareFontCache(home, 900)) << "fc-cache failed";
        GimpStart first;
        first.home = home;
        first.batch = "(gimp-quit 0)";
        first.timeoutSeconds = 900;
        const GimpOutcome warm = RunGimp(first);
        ASSERT_FALSE(warm.timedOut) << "GIMP's first start (querying its plug-ins) did not end:\n" << warm.output;
        const std::string load = "(load \"" + std::string(LUMARINE_GIMP_API) + "\") (load \"" +
                                 std::string(LUMARINE_GIMP_CASES) + "\")";
        GimpStart start;
        start.home = home;
        // Every case in one start: under the sanitizers, on a loaded machine, that takes minutes.
        start.timeoutSeconds = 1200;
        start.workingDirectory = run->files;
        start.batch = load + " (lumarine-run-cases \"" + run->files + "/results.txt\" \"" + run->files + "\" " +
                      SchemeList(openNames) + " " + SchemeList(refuseNames) + " " + SchemeList(metadataNames) + ")";
        {
            ReaderThatLeaves reader(run->files + "/gone.fifo");
            run->main = RunGimp(start);
            run->readerLeft = reader.left();
        }
        run->mainResults = ReadResults(run->files + "/results.txt");

        // GIMP rewrites its plug-in records (some 230 KB) at each start: the limit stays above
        // them, below the export that must meet it.
        ASSERT_EQ(::chmod((run->restricted + "/locked").c_str(), 0555), 0);
        start.batch = load + " (lumarine-run-restricted-cases \"" + run->restricted + "/results.txt\" \"" +
                      run->restricted + "\")";
        start.workingDirectory.clear();
        start.fileSizeLimit = 1024 * 1024;
        start.withoutPermissionOverride = true;
        run->limited = RunGimp(start);
        run->limitedResults = ReadResults(run->restricted + "/results.txt");

        start = GimpStart{};
        start.home = home;
        start.environment["LUMARINE_MODULE"] = run->missing + "/no-such-module/Lumarine.so";
        start.batch = load + " (lumarine-run-missing-module-cases \"" + run->missing + "/results.txt\" \"" +
                      run->missing + "\")";
        run->withoutModule = RunGimp(start);
        run->missingResults = ReadResults(run->missing + "/results.txt");

        start = GimpStart{};
        start.home = home;
        start.plugInFolder = run->absent + "/plug-ins";
        start.batch = load + " (lumarine-run-missing-module-cases \"" + run->absent + "/results.txt\" \"" +
                      run->absent + "\")";
        run->nowhere = RunGimp(start);
        run->absentResults = ReadResults(run->absent + "/results.txt");

        start = GimpStart{};
        start.home = home;
        start.batch = load + " (lumarine-run-ending-cases \"" + run->ending + "/results.txt\" \"" + run->ending + "\")";
        {
            PlugInWatcher watcher(run->ending + "/ending", PlugInWatcher::End::terminatePlugIn);
            run->endingStart = RunGimp(start);
            watcher.stop();
            run->endingSeen = watcher.seen();
            run->terminated = watcher.ended();
            run->terminatedWent = watcher.endedPlugInWent();
        }
        run->endingResults = ReadResults(run->ending + "/results.txt");

        start.batch = load + " (lumarine-run-killed-cases \"" + run->killed + "\")";
        {
            PlugInWatcher watcher(run->killed + "/killed", PlugInWatcher::End::killGimp);
            run->killedStart = RunGimp(start);
            watcher.stop();
            run->gimpKilled = watcher.ended();
            run->killedPlugInWent = watcher.endedPlugInWent();
        }
        gRun = run.release();
    }

    void TearDown() override
    {
        if (gRun == nullptr) return;
        if (std::getenv("LUMARINE_KEEP_GIMP_FILES") == nullptr) {
            ::chmod((gRun->restricted + "/locked").c_str(), 0755);
            const std::string command = "rm -rf '" + gRun->scratch + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", gRun->scratch.c_str());
        } else {
            std::fprintf(stderr, "GIMP test files kept in %s\n", gRun->scratch.c_str());
        }
        delete gRun;
        gRun = nullptr;
    }
};

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GimpEnvironment);

// Each start must have run to its end: a GIMP that died or hung shows its output.
void ExpectFinished(const GimpOutcome& outcome, const Results& results)
{
    ASSERT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timedOut) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    ASSERT_TRUE(results.done) << "GIMP did not run every case:\n" << outcome.output;
    // In the sanitizer builds a leak of the plug-in's own code is reported as it exits; GIMP only
    // notes that the plug-in ended badly, so the report is looked for here.
    EXPECT_EQ(outcome.output.find("ERROR: LeakSanitizer"), std::string::npos) << outcome.output;
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The end of what GIMP and the plug-ins printed in the main start, for a case that failed there.
std::string MainRunSaid()
{
    const std::string& output = gRun->main.output;
    size_t from = output.size();
    for (int lines = 0; lines < 60 && from != 0; ++lines) {
        const size_t newline = output.rfind('\n', from - 1);
        from = newline == std::string::npos ? 0 : newline;
    }
    return "\nthe end of GIMP's output:\n" + output.substr(from);
}

TEST(GimpStarts, EveryStartRanAllItsCases)
{
    ASSERT_NE(gRun, nullptr);
    ExpectFinished(gRun->main, gRun->mainResults);
    ExpectFinished(gRun->limited, gRun->limitedResults);
    ExpectFinished(gRun->withoutModule, gRun->missingResults);
    ExpectFinished(gRun->nowhere, gRun->absentResults);
    ExpectFinished(gRun->endingStart, gRun->endingResults);
}

TEST(GimpOpen, EveryShapeGivesThePixelsOfGimpsOwnPngPlugIn)
{
    ASSERT_NE(gRun, nullptr);
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("open", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        EXPECT_EQ(r->number("type"), c.type);
        EXPECT_EQ(r->number("precision"), c.deep ? kU16Gamma : kU8Gamma);
        EXPECT_EQ(r->number("alpha"), c.alpha ? 1 : 0);
        EXPECT_EQ(r->number("layers"), 1);
        EXPECT_EQ(r->number("width"), static_cast<int>(c.shape.width));
        EXPECT_EQ(r->number("height"), static_cast<int>(c.shape.height));
        EXPECT_EQ(r->number("gimp-type"), c.gimpType);
        EXPECT_EQ(r->number("gimp-precision"), c.deep ? kU16Gamma : kU8Gamma);
        if (c.deep) {
            // The host holds 0..32768: an odd file value below 32767 comes back one lower.
            EXPECT_EQ(r->number("largest"), kHalving);
            EXPECT_GT(r->number("differing"), 0);
        } else {
            EXPECT_EQ(r->number("largest"), 0);
            EXPECT_EQ(r->number("differing"), 0);
        }
    }
}

TEST(GimpOpen, AnOpenedImageExportedAndOpenedAgainIsUnchanged)
{
    ASSERT_NE(gRun, nullptr);
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("open", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        EXPECT_EQ(r->number("again-largest"), 0) << r->values.count("again-message");
        EXPECT_EQ(r->number("again-differing"), 0);
    }
}

TEST(GimpOpen, WhatTheModuleLeavesToItsHostIsAppliedAsGimpsOwnPngPlugInDoes)
{
    ASSERT_NE(gRun, nullptr);
    for (const MetadataCase& c : MetadataCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("metadata", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        EXPECT_EQ(r->number("alpha"), c.alpha ? 1 : 0);
        EXPECT_EQ(r->number("gimp-alpha"), c.alpha ? 1 : 0);
        EXPECT_EQ(r->number("precision"), r->number("gimp-precision"));
        // 16-bit samples as the open tests have them; alpha, 0 or 65535, exactly.
        EXPECT_LE(r->number("largest"), c.deep ? kHalving : 0) << r->number("differing") << " samples differ";
        EXPECT_GE(r->number("largest"), 0);
        const std::string ours = r->values.count("ours") ? r->values.at("ours") : "";
        const std::string theirs = r->values.count("theirs") ? r->values.at("theirs") : "";
        EXPECT_EQ(ours, theirs);
        EXPECT_NE(theirs.find(c.shows), std::string::npos) << theirs;
    }
    // The aspect ratio of a pHYs without a unit stretches the image's resolution one way.
    const CaseResult* aspect = gRun->mainResults.find("metadata", "phys-aspect");
    ASSERT_NE(aspect, nullptr);
    const std::string described = aspect->values.count("ours") ? aspect->values.at("ours") : "";
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(described.c_str(), "profile:%*[^,],xres:%lf,yres:%lf", &x, &y), 2) << described;
    EXPECT_DOUBLE_EQ(x, 2 * y);
}

TEST(GimpOpen, UnreadableFilesGiveAClearErrorAndNoImage)
{
    ASSERT_NE(gRun, nullptr);
    for (const RefuseCase& c : RefuseCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("refuse", c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->number("images"), 0) << "an image was left behind";
        if (!c.make && !kMissingFileReachesPlugIn) {
            EXPECT_NE(r->message.find("for argument 'file'"), std::string::npos) << r->message;
            continue;
        }
        EXPECT_NE(r->message.find("Could not open '" + gRun->files + "/" + c.name + ".png' through Lumarine"),
                  std::string::npos)
            << r->message;
        EXPECT_NE(r->message.find(c.reason), std::string::npos) << r->message;
    }
}

TEST(GimpExport, ImagesGimpMadeComeBackThroughGimpsOwnPngPlugIn)
{
    ASSERT_NE(gRun, nullptr);
    for (const ExportCase& c : ExportCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("export", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        EXPECT_EQ(r->number("type"), c.type);
        EXPECT_EQ(r->number("precision"), c.precision);
        EXPECT_EQ(r->number("alpha"), c.alpha ? 1 : 0);
        EXPECT_LE(r->number("largest"), c.tolerance) << r->number("differing") << " samples differ";
        EXPECT_GE(r->number("largest"), 0);
        if (c.tolerance == 0) {
            EXPECT_EQ(r->number("differing"), 0);
        }
        EXPECT_EQ(r->number("images"), 0) << "the export left an image behind";
        // A text layer over the background: the export merged two layers.
        if (std::string(c.name).find("text") != std::string::npos) {
            EXPECT_EQ(r->number("source-layers"), 2);
        } else {
            EXPECT_EQ(r->number("source-layers"), 1);
        }
    }
    const CaseResult* indexed = gRun->mainResults.find("export", "indexed-noise");
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->number("source-type"), kIndexed);
}

TEST(GimpExport, DeeperAndLinearPrecisionsAreToldToTheUser)
{
    ASSERT_NE(gRun, nullptr);
    const std::string& output = gRun->main.output;
    EXPECT_NE(output.find("the image is exported at 16 bits"), std::string::npos) << output;
    EXPECT_NE(output.find("linear samples are exported as perceptual (gamma) values"), std::string::npos) << output;
}

// The file keeps the profile, the comment and the resolution: no message says otherwise. What it
// does not keep, an indexed image's palette, is told once.
TEST(GimpExport, WhatTheFileDoesNotKeepIsToldOnce)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* r = gRun->mainResults.find("note", "export");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
    const std::string& output = gRun->main.output;
    for (const char* kept : {"its ICC profile", "its comment", "its resolution"})
        EXPECT_EQ(output.find(kept), std::string::npos) << output;
    // The export cases hold two indexed images.
    const std::string note = "Lumarine: the file does not keep its palette (the file is RGB).";
    EXPECT_EQ(Occurrences(output, note), 2u) << output;
}

// The image of the note's case has a wide-gamut profile: its samples reach the file as the image
// holds them (the file's own, opened through Lumarine), not converted to sRGB.
TEST(GimpExport, AProfiledImageIsExportedWithItsOwnSamples)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* r = gRun->mainResults.find("note", "export");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
    const test::DecodedPng exported = test::DecodePng(ReadBytes(gRun->files + "/note.png"));
    ASSERT_TRUE(exported.ok);
    EXPECT_EQ(exported.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(exported.rows == test::MakeFileRows(Shape(PNG_COLOR_TYPE_RGB, 8))) << "the samples changed";
}

// The samples GIMP wrote as raw data, as a PAM file for lumarine save.
std::vector<uint8_t> PamOf(const std::vector<uint8_t>& raw, int width, int height, int channels, bool deep)
{
    static const char* kTuple[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH " + std::to_string(channels) + "\nMAXVAL " + (deep ? "65535" : "255") +
                               "\nTUPLTYPE " + kTuple[channels] + "\nENDHDR\n";
    std::vector<uint8_t> pam(header.begin(), header.end());
    if (!deep) {
        pam.insert(pam.end(), raw.begin(), raw.end());
        return pam;
    }
    // GIMP's raw data holds 16-bit samples in this machine's order; PAM's are big-endian.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, raw.data() + i, 2);
        pam.push_back(static_cast<uint8_t>(v >> 8));
        pam.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return pam;
}

void DropOpaqueAlpha(std::vector<uint8_t>* raw, int channels, int sampleBytes)
{
    const size_t pixelBytes = static_cast<size_t>(channels * sampleBytes);
    const size_t colourBytes = pixelBytes - static_cast<size_t>(sampleBytes);
    ASSERT_EQ(raw->size() % pixelBytes, 0u);
    std::vector<uint8_t> out;
    out.reserve(raw->size() / pixelBytes * colourBytes);
    for (size_t at = 0; at < raw->size(); at += pixelBytes) {
        for (size_t i = colourBytes; i < pixelBytes; ++i) ASSERT_EQ((*raw)[at + i], 0xFF) << "at byte " << at;
        out.insert(out.end(), raw->begin() + static_cast<std::ptrdiff_t>(at),
                   raw->begin() + static_cast<std::ptrdiff_t>(at + colourBytes));
    }
    *raw = out;
}

// The file with only the chunks the module writes (IHDR, IDAT, IEND): what the export adds taken out.
std::vector<uint8_t> ModulesChunks(const std::vector<uint8_t>& file)
{
    if (file.size() < 8) return {};
    std::vector<uint8_t> out(file.begin(), file.begin() + 8);
    for (const test::ChunkAt& chunk : test::ListChunks(file)) {
        if (chunk.type != "IHDR" && chunk.type != "IDAT" && chunk.type != "IEND") continue;
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 12 + chunk.length));
    }
    return out;
}

TEST(GimpExport, FilesAreTheBytesLumarineSaveWritesForTheSameSamples)
{
    ASSERT_NE(gRun, nullptr);
    for (const ExportCase& c : ExportCases()) {
        if (!c.sameAsLumarine) continue;
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("export", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        const int width = r->number("width"), height = r->number("height");
        const int channels = (c.type == kGray ? 1 : 3) + (c.alpha ? 1 : 0);
        const bool deep = c.precision == kU16Gamma;
        const std::string base = gRun->files + "/" + c.name;
        std::vector<uint8_t> raw = ReadBytes(base + ".raw");
        if (r->number("reference-alpha") == 1 && !c.alpha) {
            // Merging the layers gave the reference an alpha channel, opaque everywhere.
            ASSERT_NO_FATAL_FAILURE(DropOpaqueAlpha(&raw, channels + 1, deep ? 2 : 1));
        }
        ASSERT_EQ(raw.size(), static_cast<size_t>(width) * height * channels * (deep ? 2 : 1));
        WriteBytes(base + ".pam", PamOf(raw, width, height, channels, deep));
        ASSERT_EQ(RunShell(std::string("'") + LUMARINE_PROGRAM + "' --module '" + LUMARINE_MODULE_FILE + "' save -q '" +
                           base + ".pam' -o '" + base + ".lumarine.png'"),
                  0);
        const std::vector<uint8_t> ours = ModulesChunks(ReadBytes(base + ".png"));
        ASSERT_FALSE(ours.empty());
        EXPECT_TRUE(ours == ReadBytes(base + ".lumarine.png")) << "the plug-in's file differs from lumarine's";
    }
}

// What a PNG holds beside its pixels, chunk by chunk, as words to compare: the type, and the
// contents as a reader takes them (texts and profiles inflated). What differs between any two
// exports of one image is left out: tIME's value, the times in the Exif and XMP data and XMP's
// document and instance IDs.
std::string Inflated(const uint8_t* data, size_t n)
{
    std::string out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "<not deflate>";
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(n);
    char piece[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(piece);
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : "<damaged deflate>";
}

std::string WithoutTimes(const std::string& text)
{
    static const std::regex exifTime("[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    static const std::regex xmpTime("[0-9]{4}[-:][0-9]{2}[-:][0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([+-][0-9]{2}:[0-9]{2}|Z)?");
    static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex stamp("GIMP:TimeStamp=\"[0-9]+\"");
    std::string out = std::regex_replace(text, exifTime, "TIME");
    out = std::regex_replace(out, xmpTime, "TIME");
    out = std::regex_replace(out, id, "ID");
    return std::regex_replace(out, stamp, "STAMP");
}

// exiv2's "Raw profile type exif" text: a line of the kind, one of the length, then hex digits.
std::string RawProfileBytes(const std::string& text)
{
    std::string bytes;
    int lines = 0;
    size_t at = 0;
    for (; at < text.size() && lines < 3; ++at) lines += text[at] == '\n';
    int high = -1;
    for (; at < text.size(); ++at) {
        const int digit = std::isxdigit(static_cast<unsigned char>(text[at])) ? std::stoi(std::string(1, text[at]), nullptr, 16) : -1;
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

std::vector<std::string> AncillaryChunks(const std::vector<uint8_t>& file)
{
    std::vector<std::string> words;
    for (const test::ChunkAt& chunk : test::ListChunks(file)) {
        if (chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND") continue;
        const uint8_t* data = file.data() + chunk.offset + 8;
        const std::string raw(reinterpret_cast<const char*>(data), chunk.length);
        std::string contents = raw;
        const size_t nul = raw.find('\0');
        const std::string key = raw.substr(0, nul);
        if (chunk.type == "tIME") {
            contents = chunk.length == 7 ? "a time" : "not a time";
        } else if (chunk.type == "iCCP" || chunk.type == "zTXt") {
            contents = nul == std::string::npos ? "<no keyword>" : key + ": " + Inflated(data + nul + 2, chunk.length - nul - 2);
        } else if (chunk.type == "iTXt" && nul != std::string::npos && nul + 2 < raw.size()) {
            const bool compressed = raw[nul + 1] != 0;
            const size_t language = raw.find('\0', nul + 3);
            const size_t translated = language == std::string::npos ? language : raw.find('\0', language + 1);
            if (translated == std::string::npos) {
                contents = "<damaged iTXt>";
            } else {
                const std::string text = compressed ? Inflated(data + translated + 1, chunk.length - translated - 1)
                                                    : raw.substr(translated + 1);
                contents = key + " [" + raw.substr(nul + 3, language - nul - 3) + "|" +
                           raw.substr(language + 1, translated - language - 1) + "]: " + text;
            }
        }
        if (key == "Raw profile type exif") contents = key + ": " + HexOf(WithoutTimes(RawProfileBytes(contents)));
        if (key == "XML:com.adobe.xmp" || chunk.type == "eXIf") contents = WithoutTimes(contents);
        words.push_back(chunk.type + " " + contents);
    }
    std::sort(words.begin(), words.end());
    return words;
}

// Images exported through Lumarine and through GIMP's own PNG export with its defaults, or both
// with the same choices (cases.scm, chunks-cases), and a chunk GIMP's file must hold, so that each
// case tests something.
struct ChunksCase {
    const char* name;
    const char* theirsHolds;
};

const std::vector<ChunksCase>& ChunksCases()
{
    static const std::vector<ChunksCase> cases = {
        {"nothing", "pHYs"},
        {"alpha", "bKGD"},
        {"graya16", "bKGD"},
        {"resolution", "pHYs"},
#if LUMARINE_GIMP_MAJOR == 3
        // GIMP 3's export writes the comment and the profile only when asked (include-comment,
        // include-color-profile); by default sRGB, gAMA and cHRM name the colour space.
        {"comment", "sRGB"},
        {"comment-beyond-latin1", "sRGB"},
        {"icc-profile", "sRGB"},
        {"srgb-profile", "sRGB"},
        {"gray-profile", "sRGB"},
        {"exif", "eXIf"},
        // Both asked to include everything: profile, comment, Exif, XMP, IPTC, thumbnail.
        {"everything-comment", "tEXt"},
        {"everything-icc-profile", "iCCP"},
        {"everything-gray-profile", "iCCP"},
        {"everything-exif", "eXIf"},
#else
        {"comment", "tEXt"},
        {"comment-beyond-latin1", "iTXt"},
        {"icc-profile", "iCCP"},
        {"srgb-profile", "iCCP"},
        {"gray-profile", "iCCP"},
        {"exif", "zTXt"},
        // file-png's defaults as saved by file-png-set-defaults: no bKGD, no tIME.
        {"saved-defaults", "pHYs"},
#endif
    };
    return cases;
}

TEST(GimpExport, AnExportKeepsWhatGimpsOwnPngExportKeeps)
{
    ASSERT_NE(gRun, nullptr);
    for (const ChunksCase& c : ChunksCases()) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("chunks", c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        const std::string base = gRun->files + "/" + c.name;
        const std::vector<uint8_t> ours = ReadBytes(base + ".ours.png"), theirs = ReadBytes(base + ".theirs.png");
        ASSERT_TRUE(test::DecodePng(ours).ok);
        ASSERT_TRUE(test::DecodePng(theirs).ok);
        EXPECT_EQ(AncillaryChunks(ours), AncillaryChunks(theirs));
        const std::vector<std::string> types = test::ChunkTypes(theirs);
        EXPECT_NE(std::find(types.begin(), types.end(), c.theirsHolds), types.end()) << c.theirsHolds;
    }
}

// Fully transparent pixels lose their colour as in GIMP's own export, and keep it when asked;
// the file is no larger than GIMP's own.
TEST(GimpExport, TransparentPixelsLoseTheirColourUnlessAskedToKeepIt)
{
    ASSERT_NE(gRun, nullptr);
    for (const char* name : {"alpha", "graya16"}) {
        SCOPED_TRACE(name);
        const CaseResult* r = gRun->mainResults.find("chunks", name);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
        const std::string base = gRun->files + "/" + name;
        const std::vector<uint8_t> oursFile = ReadBytes(base + ".ours.png");
        const std::vector<uint8_t> theirsFile = ReadBytes(base + ".theirs.png");
        auto colouredTransparent = [](const test::DecodedPng& png) {
            const int channels = png.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
            const size_t bytes = png.bitDepth == 16 ? 2 : 1;
            size_t transparent = 0, coloured = 0;
            for (const std::vector<uint8_t>& row : png.rows) {
                for (size_t at = 0; at + channels * bytes <= row.size(); at += channels * bytes) {
                    bool clear = true, colour = false;
                    for (size_t i = 0; i < bytes; ++i) clear = clear && row[at + (channels - 1) * bytes + i] == 0;
                    for (size_t i = 0; i < (channels - 1) * bytes; ++i) colour = colour || row[at + i] != 0;
                    transparent += clear;
                    coloured += clear && colour;
                }
            }
            return std::pair{transparent, coloured};
        };
        const test::DecodedPng ours = test::DecodePng(oursFile), theirs = test::DecodePng(theirsFile),
                               kept = test::DecodePng(ReadBytes(base + ".kept.png"));
        ASSERT_TRUE(ours.ok && theirs.ok && kept.ok);
        EXPECT_GT(colouredTransparent(ours).first, 0u) << "the image has no transparent pixels";
        EXPECT_EQ(colouredTransparent(ours).second, 0u);
        EXPECT_EQ(colouredTransparent(theirs).second, 0u);
        EXPECT_GT(colouredTransparent(kept).second, 0u) << "no transparent pixel kept its colour";
        EXPECT_LE(oursFile.size(), theirsFile.size());
    }
#if LUMARINE_GIMP_MAJOR == 2
    // With file-png's saved defaults asking for them, the colours stay, in both files.
    const std::string base = gRun->files + "/saved-defaults";
    const test::DecodedPng ours = test::DecodePng(ReadBytes(base + ".ours.png"));
    const test::DecodedPng theirs = test::DecodePng(ReadBytes(base + ".theirs.png"));
    ASSERT_TRUE(ours.ok && theirs.ok);
    EXPECT_TRUE(ours.rows == theirs.rows) << "the transparent pixels' colours differ";
    const std::vector<std::string> types = test::ChunkTypes(theirs.ok ? ReadBytes(base + ".theirs.png") : std::vector<uint8_t>{});
    EXPECT_EQ(std::count(types.begin(), types.end(), "bKGD"), 0) << "GIMP did not take the saved defaults";
#endif
}

TEST(GimpExport, ExportsTheModuleRefusesLeaveNoFile)
{
    ASSERT_NE(gRun, nullptr);
    struct Refused {
        const char* name;
        const char* path;
        const char* reason;
    };
    const Refused cases[] = {
        {"wider-than-32767", "/wide.png", "32767"},
        {"no-such-directory", "/missing/x.png", "No such file or directory"},
    };
    // No name: the message says so, and names no file.
    const CaseResult* unnamed = gRun->mainResults.find("try-export", "empty-name");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_FALSE(unnamed->ok);
    EXPECT_NE(unnamed->message.find("Could not export through Lumarine: no file name was given"), std::string::npos)
        << unnamed->message;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseResult* r = gRun->mainResults.find("try-export", c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->ok);
        EXPECT_NE(r->message.find("Could not export '" + gRun->files + c.path + "' through Lumarine"), std::string::npos)
            << r->message;
        EXPECT_NE(r->message.find(c.reason), std::string::npos) << r->message;
        EXPECT_FALSE(Exists(gRun->files + c.path));
    }
}

// "-" names a file in GIMP's working directory, as for GIMP's own PNG plug-in: the PNG is there,
// not on the plug-in's standard output.
TEST(GimpExport, AFileNamedDashIsAFileOfThatName)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* r = gRun->mainResults.find("try-export", "named-dash");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
    const test::DecodedPng exported = test::DecodePng(ReadBytes(gRun->files + "/-"));
    ASSERT_TRUE(exported.ok) << "no PNG file named - in GIMP's working directory";
    EXPECT_EQ(exported.width, 24u);
    EXPECT_EQ(exported.height, 16u);
    EXPECT_EQ(gRun->main.output.find("\x89PNG\r\n"), std::string::npos) << "a PNG went to standard output";
}

// A pipe whose reader has gone is an error of that export, not the end of the plug-in: the
// message says so, and the exports after it in the same GIMP succeed.
TEST(GimpExport, APipeWhoseReaderHasGoneIsAnErrorAndGimpRunsOn)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* r = gRun->mainResults.find("try-export", "reader-gone");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ok);
    const CaseResult* next = gRun->mainResults.find("export", "rgb8-gradient");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->ok) << next->message;
    if (!kPipeReachesPlugIn) {
        EXPECT_NE(r->message.find("for argument 'file'"), std::string::npos) << r->message;
        return;
    }
    EXPECT_TRUE(gRun->readerLeft) << "the export never reached the pipe";
    EXPECT_NE(r->message.find("Could not export '" + gRun->files + "/gone.fifo' through Lumarine"), std::string::npos)
        << r->message;
    EXPECT_NE(r->message.find("Broken pipe"), std::string::npos) << r->message;
}

TEST(GimpExport, AFullDiskKeepsTheOldFileAndLeavesNoTemporary)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* full = gRun->limitedResults.find("try-export", "disk-full");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(full->ok);
    EXPECT_NE(full->message.find("could not be written"), std::string::npos) << full->message;
    EXPECT_TRUE(ReadBytes(gRun->restricted + "/full/existing.png") == gRun->existingBytes);
    // Under the same limit a small export succeeds: the limit, not the folder, stopped the first.
    const CaseResult* small = gRun->limitedResults.find("try-export", "small-under-the-limit");
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(small->ok) << small->message;
    EXPECT_EQ(Listing(gRun->restricted + "/full"), (std::set<std::string>{"existing.png", "small.png"}));
}

TEST(GimpExport, AFolderWithoutWritePermissionGetsNothing)
{
    ASSERT_NE(gRun, nullptr);
    if (!gRun->limited.permissionsDropped) GTEST_SKIP() << "root here keeps its permission override";
    const CaseResult* r = gRun->limitedResults.find("try-export", "unwritable-directory");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ok);
    EXPECT_NE(r->message.find("not writable"), std::string::npos) << r->message;
    // Only the file that was there before (written over in place by its own case).
    EXPECT_EQ(Listing(gRun->restricted + "/locked"), (std::set<std::string>{"writable.png"}));
}

TEST(GimpExport, AWritableFileInAFolderWithoutWritePermissionIsWrittenOverInPlace)
{
    ASSERT_NE(gRun, nullptr);
    if (!gRun->limited.permissionsDropped) GTEST_SKIP() << "root here keeps its permission override";
    const CaseResult* r = gRun->limitedResults.find("try-export", "writable-file-in-locked-directory");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ok) << r->message;
    const std::vector<uint8_t> now = ReadBytes(gRun->restricted + "/locked/writable.png");
    EXPECT_FALSE(now == gRun->writableBytes);
    EXPECT_EQ(test::ChunkTypes(now).front(), "IHDR");
    EXPECT_EQ(test::ChunkTypes(now).back(), "IEND");
    EXPECT_EQ(Listing(gRun->restricted + "/locked"), (std::set<std::string>{"writable.png"}));
}

// GIMP ending the plug-in mid-export, by a signal or by going away itself, leaves no temporary
// beside the target, and no part of the file.
TEST(GimpEnding, APlugInEndedMidExportLeavesNoTemporary)
{
    ASSERT_NE(gRun, nullptr);
    ASSERT_TRUE(gRun->terminated) << "the export ended before the plug-in could be caught in it\n"
                                  << gRun->endingStart.output;
    EXPECT_TRUE(gRun->terminatedWent);
    const CaseResult* r = gRun->endingResults.find("try-export", "terminated");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(Listing(gRun->ending + "/ending").empty());

    ASSERT_TRUE(gRun->gimpKilled) << "the export ended before GIMP could be killed in it\n" << gRun->killedStart.output;
    EXPECT_TRUE(gRun->killedPlugInWent) << "the plug-in outlived GIMP";
    EXPECT_TRUE(Listing(gRun->killed + "/killed").empty());
}

// A small file of many compressed texts: the plug-in inflates texts only within a bound for the
// whole file, where GIMP's own loader (libpng) keeps each of them.
TEST(GimpOpen, AFileOfManyCompressedTextsOpensInBoundedMemory)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* ours = gRun->endingResults.find("texts", "lumarine");
    ASSERT_NE(ours, nullptr);
    EXPECT_TRUE(ours->ok) << ours->message;
    // In order: Lumarine's open of the small file, its open of the texts, file-png's of the texts.
    std::vector<long> ourPeaks, theirPeaks;
    for (const PlugInWatcher::Seen& seen : gRun->endingSeen) {
        std::printf("seen: %s (%d), peak %ld KB\n", seen.name.c_str(), seen.pid, seen.peakKb);
        (seen.name == "file-lumarine" ? ourPeaks : theirPeaks).push_back(seen.peakKb);
    }
    ASSERT_GE(ourPeaks.size(), 2u) << "the plug-in's processes were not seen";
    ASSERT_GE(theirPeaks.size(), 1u);
    std::printf("peak memory: file-lumarine %ld KB opening a small file, %ld KB the file of texts; file-png %ld KB\n",
                ourPeaks[0], ourPeaks[1], theirPeaks[0]);
    // A plug-in's peak is mostly libgimp's start (hundreds of MB in GIMP 2.10, the same for any
    // file); the texts may add their bound of 8 MB and its copies, far from the 800 MB they hold.
    EXPECT_LT(ourPeaks[1] - ourPeaks[0], 64 * 1024);
    EXPECT_EQ(Occurrences(gRun->endingStart.output, "text chunks were not read"), 1u) << gRun->endingStart.output;
}

TEST(GimpRegistration, GimpsOwnPngPlugInKeepsPng)
{
    ASSERT_NE(gRun, nullptr);
    // Through Lumarine a palette file becomes RGB, and an indexed image is exported as RGB.
    const CaseResult* load = gRun->mainResults.find("handler", "load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->number("type"), kIndexed);
    const CaseResult* save = gRun->mainResults.find("handler", "save");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->number("type"), kIndexed);
}

// GIMP's record of the plug-in's procedures, as it wrote them in the HOME's pluginrc.
std::string ProcedureRecord(const std::string& pluginrc, const std::string& name)
{
    const size_t at = pluginrc.find("(proc-def \"" + name + "\"");
    if (at == std::string::npos) return "";
    const size_t next = pluginrc.find("(proc-def ", at + 1);
    return pluginrc.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

TEST(GimpRegistration, ProceduresCarryTheirLabelsHandlersAndPriority)
{
    ASSERT_NE(gRun, nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(gRun->scratch + "/home/.config/GIMP/" + kConfigVersion + "/pluginrc");
    const std::string pluginrc(bytes.begin(), bytes.end());
    const std::string load = ProcedureRecord(pluginrc, "file-lumarine-png-load");
    const std::string save = ProcedureRecord(pluginrc, kExportProcedure);
    const std::string about = ProcedureRecord(pluginrc, "plug-in-lumarine-about");
    for (const std::string* record : {&load, &save}) {
        EXPECT_NE(record->find("\"Lumarine PNG image\""), std::string::npos) << *record;
        EXPECT_NE(record->find("(extensions \"png\")"), std::string::npos) << *record;
        EXPECT_NE(record->find("(mime-types \"image/png\")"), std::string::npos) << *record;
        EXPECT_NE(record->find("(priority 100)"), std::string::npos) << *record;
    }
    EXPECT_NE(load.find("(magics \"0,string,\211PNG\\r\\n\\032\\n\")"), std::string::npos) << load;
    EXPECT_NE(save.find("(save-proc"), std::string::npos) << save;
    EXPECT_NE(about.find("\"About _Lumarine\""), std::string::npos) << about;
    EXPECT_NE(about.find("\"<Image>/Help\""), std::string::npos) << about;
}

TEST(GimpAbout, TheTextIsTheModulesAboutBoxAsLumarineShowsIt)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* r = gRun->mainResults.find("about", "text");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->ok) << r->message << MainRunSaid();
    const std::string listing = gRun->files + "/about.lumarine.txt";
    ASSERT_EQ(RunShell(std::string("'") + LUMARINE_PROGRAM + "' --module '" + LUMARINE_MODULE_FILE + "' about > '" +
                       listing + "'"),
              0);
    std::vector<uint8_t> expected = ReadBytes(listing);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    const std::vector<uint8_t> text = ReadBytes(gRun->files + "/about.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(expected.begin(), expected.end()));
    EXPECT_NE(std::string(text.begin(), text.end()).find("Lumarine"), std::string::npos);
}

TEST(GimpModule, AModuleFileThatCannotBeHadIsAClearError)
{
    ASSERT_NE(gRun, nullptr);
    const std::string module = gRun->missing + "/no-such-module/Lumarine.so";
    const CaseResult* open = gRun->missingResults.find("refuse", "rgb8");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->ok);
    EXPECT_EQ(open->number("images"), 0);
    const CaseResult* save = gRun->missingResults.find("try-export", "module-missing");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->ok);
    for (const CaseResult* r : {open, save}) {
        EXPECT_NE(r->message.find("cannot use the module: module " + module), std::string::npos) << r->message;
        EXPECT_NE(r->message.find("No such file or directory"), std::string::npos) << r->message;
        EXPECT_EQ(Occurrences(r->message, "Lumarine:"), 1) << r->message;
    }
    EXPECT_FALSE(Exists(gRun->missing + "/none.png"));
}

// A plug-in that finds no module where it looks says where it looked and what a GIMP user can do:
// put the module in the plug-in's folder or name it by LUMARINE_MODULE. The command line's option
// is no advice here.
TEST(GimpModule, AModuleFoundNowhereIsToldInGimpsTerms)
{
    ASSERT_NE(gRun, nullptr);
    const CaseResult* open = gRun->absentResults.find("refuse", "rgb8");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->ok);
    EXPECT_EQ(open->number("images"), 0);
    const CaseResult* save = gRun->absentResults.find("try-export", "module-missing");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->ok);
    for (const CaseResult* r : {open, save}) {
        EXPECT_NE(r->message.find("cannot use the module"), std::string::npos) << r->message;
        EXPECT_NE(r->message.find(gRun->absent + "/plug-ins/file-lumarine"), std::string::npos) << r->message;
        EXPECT_NE(r->message.find("LUMARINE_MODULE"), std::string::npos) << r->message;
        EXPECT_EQ(r->message.find("--module"), std::string::npos) << r->message;
        EXPECT_EQ(Occurrences(r->message, "Lumarine:"), 1) << r->message;
    }
    EXPECT_FALSE(Exists(gRun->absent + "/none.png"));
}

}  // namespace
}  // namespace lumarine::gimptest
