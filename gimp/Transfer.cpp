#include "gimp/Transfer.h"

#include <libgimp/gimp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "gimp/ModuleSession.h"
#include "hosting/FileCalls.h"
#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"
#include "hosting/PngTransfer.h"
#include "protocol/HostInterface.h"

namespace lumarine::gimp {

std::string DisplayName(const std::string& filename)
{
    gchar* shown = g_filename_display_name(filename.c_str());
    const std::string name = shown;
    g_free(shown);
    return name;
}

namespace {
void StartProgress(const char* what, const std::string& name)
{
    gchar* text = g_strdup_printf("%s '%s' through Lumarine", what, name.c_str());
    gimp_progress_init(text);
    g_free(text);
}
}  // namespace

bool OpenThroughModule(const std::string& filename, const MakeLayer& makeLayer, hosting::PngMetadata* metadata,
                       std::string* error)
{
    const std::string name = DisplayName(filename);
    auto fail = [&](const std::string& why) {
        *error = "Could not open '" + name + "' through Lumarine: " + why;
        return false;
    };
    if (filename.empty()) return fail("no file name was given");

    hosting::ModuleFile module;
    std::string why;
    if (!LoadModule(&module, &why)) return fail(why);
    if (!module.acceptsOpen(&why)) return fail(why);

    hosting::InputFile in;
    if (!in.open(filename, &why)) return fail("cannot open the file: " + why);
    const hosting::SinkMaker make = [&](const host::ImageInfo& info,
                                        std::string* refusal) -> std::shared_ptr<hosting::RowSink> {
        // By now a stream has been kept in a file, and the header pass has read the file: its
        // ancillary chunks are read beside the module's passes, which they do not disturb.
        *metadata = hosting::ReadPngMetadata(in.fd());
        LayerShape shape = LayerFor(info);
        uint16_t key[3] = {0, 0, 0};
        // The module delivers a keyed file as it stores it; the key's alpha is the host's to add.
        if (metadata->colorKey.present && !shape.alpha && info.planes == (shape.gray ? 1 : 3)) {
            shape.alpha = shape.keyed = true;
            for (int c = 0; c < (shape.gray ? 1 : 3); ++c) key[c] = hosting::ColorKeySample(*metadata, c);
        }
        GeglBuffer* buffer = makeLayer(&shape, *metadata, refusal);
        if (buffer == nullptr) {
            if (refusal->empty()) *refusal = "GIMP could not make a " + info.describe() + " image";
            return nullptr;
        }
        auto store = std::make_shared<LayerSinkStore>(info, shape, key, buffer);
        if (!store->ready()) {
            *refusal = store->error();
            return nullptr;
        }
        return store;
    };
    StartProgress("Opening", name);
    // A file that cannot be sought (a pipe) is kept in a temporary file first, as lumarine does.
    std::shared_ptr<hosting::RowSink> sink;
    if (!hosting::OpenPngIntoStore(module, in, GimpCallbacks(), make, &sink, &why)) return fail(why);
    gimp_progress_update(1.0);
    return true;
}

namespace {
bool ValidUtf8(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}
}  // namespace

OpenedMetadata MetadataForGimp(const hosting::PngMetadata& metadata, double currentX, double currentY)
{
    OpenedMetadata opened;
    opened.comment = hosting::PngComment(metadata);
    if (metadata.hasResolution && metadata.pixelsPerUnitX > 0 && metadata.pixelsPerUnitY > 0) {
        const double x = metadata.pixelsPerUnitX, y = metadata.pixelsPerUnitY;
        opened.resolution = true;
        if (metadata.perMetre) {
            opened.xResolution = x * 0.0254;
            opened.yResolution = y * 0.0254;
            opened.millimetres = true;
        } else {
            // Only the aspect ratio is known: the larger way is stretched.
            opened.xResolution = x > y ? currentY * x / y : currentX;
            opened.yResolution = x > y ? currentY : currentX * y / x;
        }
    }
    // GIMP 2.10's loader keeps the gamma that libpng gives, an sRGB chunk's too.
    if (const uint32_t gamma = hosting::FileGamma(metadata)) {
        gchar text[G_ASCII_DTOSTR_BUF_SIZE];
        opened.gamma = g_ascii_dtostr(text, sizeof text, gamma / 100000.0);
    }
    if (!metadata.iccProfile.empty() && !metadata.iccName.empty() && ValidUtf8(metadata.iccName)) {
        // GIMP's loader keeps the name when it reads as UTF-8 text that Latin-1 can hold, and
        // keeps it in Latin-1.
        gchar* latin1 = g_convert(metadata.iccName.c_str(), -1, "ISO-8859-1", "UTF-8", nullptr, nullptr, nullptr);
        if (latin1 != nullptr) opened.profileName = latin1;
        g_free(latin1);
    }
    return opened;
}

void TellSkippedChunks(const std::string& filename, const hosting::PngMetadata& metadata)
{
    for (const std::string& what : metadata.skipped)
        g_printerr("file-lumarine: %s: %s; it was not read\n", DisplayName(filename).c_str(), what.c_str());
}


namespace {
bool IsLinear(GimpPrecision precision)
{
    return precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
           precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
           precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
}
}  // namespace

ExportSource ExportSourceOf(GimpImageBaseType baseType, GimpPrecision precision, int32_t width, int32_t height,
                            bool alpha)
{
    ExportSource source;
    source.width = width;
    source.height = height;
    source.gray = baseType == GIMP_GRAY;
    source.indexed = baseType == GIMP_INDEXED;
    source.alpha = alpha;
    // A precision is its component type plus its curve (0 linear, 50 gamma or non-linear, 75
    // perceptual).
    const int component = static_cast<int>(precision) / 100 * 100;
    source.eightBit = component == GIMP_COMPONENT_TYPE_U8;
    source.sixteenBit = component == GIMP_COMPONENT_TYPE_U16;
    source.linear = IsLinear(precision);
    return source;
}

void ClearTransparentColours(const host::ImageInfo& info, uint8_t* row)
{
    const int planes = info.planes;
    if (planes != 2 && planes != 4) return;
    for (int32_t x = 0; x < info.width; ++x) {
        if (info.depth == 16) {
            uint16_t* pixel = reinterpret_cast<uint16_t*>(row) + static_cast<size_t>(x) * planes;
            if (pixel[planes - 1] == 0) std::fill(pixel, pixel + planes - 1, uint16_t{0});
        } else {
            uint8_t* pixel = row + static_cast<size_t>(x) * planes;
            if (pixel[planes - 1] == 0) std::fill(pixel, pixel + planes - 1, uint8_t{0});
        }
    }
}

namespace {
// The drawable's rows with the colours of fully transparent pixels made 0.
class TransparentColoursCleared final : public hosting::RowStore {
public:
    explicit TransparentColoursCleared(std::shared_ptr<hosting::RowStore> rows) : rows_(std::move(rows)) {}
    const host::ImageInfo& info() const override { return rows_->info(); }
    bool getRow(int32_t y, uint8_t* row) override
    {
        if (!rows_->getRow(y, row)) {
            error_ = rows_->error();
            return false;
        }
        ClearTransparentColours(rows_->info(), row);
        return true;
    }
    bool putRow(int32_t, const uint8_t*) override { return false; }
    bool canReadBack() const override { return false; }

private:
    std::shared_ptr<hosting::RowStore> rows_;
};

// Puts `chunks` after the IHDR of the complete PNG in `out`: the file is copied with them into an
// unnamed temporary file, which then takes the place of the output's bytes. A piece at a time, so
// that the memory used does not grow with the image.
bool InsertChunks(hosting::OutputFile& out, const std::vector<hosting::PngChunkData>& chunks, std::string* why)
{
    gchar* path = nullptr;
    GError* failure = nullptr;
    const int scratch = g_file_open_tmp("lumarine-XXXXXX.png", &path, &failure);
    if (scratch < 0) {
        *why = std::string("no temporary file for the PNG's chunks: ") + failure->message;
        g_clear_error(&failure);
        return false;
    }
    // Unnamed at once: nothing is left behind whichever way the plug-in ends.
    ::unlink(path);
    g_free(path);
    bool ok = false;
    {
        hosting::OutputStream copy(scratch);
        ok = hosting::CopyPngInsertingChunks(out.fd(), copy, chunks, why);
    }
    if (ok && (::ftruncate(out.fd(), 0) != 0 || ::lseek(out.fd(), 0, SEEK_SET) != 0)) {
        *why = std::string("the PNG file could not be written: ") + g_strerror(errno);
        ok = false;
    }
    if (ok) {
        hosting::OutputStream back(out.fd());
        std::vector<uint8_t> piece(hosting::OutputStream::kBufferSize);
        off_t at = 0;
        for (;;) {
            const ssize_t got = ::pread(scratch, piece.data(), piece.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                if (!ok) *why = std::string("the PNG file could not be read back: ") + g_strerror(errno);
                break;
            }
            at += got;
            if (!back.write(piece.data(), static_cast<size_t>(got))) break;
        }
        if (ok && !back.flush()) ok = false;
        if (ok && back.ioError() != 0) ok = false;
        if (!ok && back.ioError() != 0)
            *why = "the PNG file could not be written: " + hosting::WriteFailureText(back.ioError());
    }
    ::close(scratch);
    return ok;
}
}  // namespace

std::string ExportNote(const ExportSource& source)
{
    std::vector<std::string> parts;
    if (!source.eightBit && !source.sixteenBit)
        parts.push_back("the module writes PNG at 8 or 16 bits a sample: the image is exported at 16 bits");
    if (source.linear)
        parts.push_back(std::string(parts.empty() ? "the image's" : "its") +
                        " linear samples are exported as perceptual (gamma) values");
    if (!source.notSaved.empty()) {
        std::string list;
        for (size_t i = 0; i < source.notSaved.size(); ++i) {
            if (i > 0) list += i + 1 == source.notSaved.size() ? " and " : ", ";
            list += source.notSaved[i];
        }
        parts.push_back("the file does not keep " + list);
    }
    if (parts.empty()) return "";
    std::string note = "Lumarine: ";
    for (size_t i = 0; i < parts.size(); ++i) note += (i > 0 ? "; " : "") + parts[i];
    return note + ".";
}

ExportOutcome ExportThroughModule(const std::string& filename, ExportSource source, std::string* error)
{
    // The buffer is ours from here on, whichever way the export ends.
    std::unique_ptr<GeglBuffer, void (*)(GeglBuffer*)> buffer(source.buffer, [](GeglBuffer* b) {
        if (b != nullptr) g_object_unref(b);
    });
    source.buffer = nullptr;
    const std::string name = DisplayName(filename);
    auto fail = [&](const std::string& why) {
        *error = filename.empty() ? "Could not export through Lumarine: " + why
                                  : "Could not export '" + name + "' through Lumarine: " + why;
        return ExportOutcome::failed;
    };
    if (source.layerless) return fail("the image has no layer");
    if (source.indexed) return fail("the module does not write indexed images");
    if (filename.empty()) return fail("no file name was given");

    hosting::ModuleFile module;
    std::string why;
    if (!LoadModule(&module, &why)) return fail(why);
    // 8 bits for GIMP's 8-bit precisions, 16 bits for every other (the module writes no deeper
    // PNG); the samples are always the perceptual (gamma) ones, which GEGL makes from linear data.
    const int16_t depth = source.eightBit ? 8 : 16;
    const int16_t mode = source.gray ? (depth == 16 ? plugInModeGray16 : plugInModeGrayScale)
                                     : (depth == 16 ? plugInModeRGB48 : plugInModeRGBColor);
    const int16_t planes = static_cast<int16_t>((source.gray ? 1 : 3) + (source.alpha ? 1 : 0));
    const host::ImageInfo info = host::ShapeOf(mode, depth, planes, source.width, source.height);
    if (!module.acceptsSave(info, &why)) return fail(why);
    const std::string note = ExportNote(source);
    if (!note.empty()) gimp_message(note.c_str());

    auto drawable = std::make_shared<DrawableSourceStore>(buffer.release(), info);
    if (!drawable->ready()) return fail(drawable->error());
    std::shared_ptr<hosting::RowStore> store = drawable;
    if (source.alpha && !source.saveTransparent) store = std::make_shared<TransparentColoursCleared>(store);
    hosting::OutputFile out;
    // GIMP's own PNG export replaces a writable file in a folder that takes no new file; so does
    // this one, in place (not atomic: docs/gimp.md).
    if (!out.create(filename, &why, hosting::ExistingFile::replaced, hosting::LockedFolder::overwritten)) return fail(why);
    StartProgress("Exporting", name);
    if (!hosting::SaveStoreToOutput(module, store, out, GimpCallbacks(), &why)) return fail(why + "; the file was not written");
    if (!source.chunks.empty() && !InsertChunks(out, source.chunks, &why)) {
        out.discard();
        return fail(why + "; the file was not written");
    }
    if (!out.commit(&why)) return fail(why);
    gimp_progress_update(1.0);
    return ExportOutcome::exported;
}

}  // namespace lumarine::gimp
