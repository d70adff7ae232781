#include "gimp/Transfer.h"

#include <libgimp/gimp.h>

#include <memory>

#include "gimp/ModuleSession.h"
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

bool OpenThroughModule(const std::string& filename, const MakeLayer& makeLayer, std::string* error)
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
    // lumarine's reader takes "-" for standard input; GIMP means a file of that name.
    if (!in.open(filename == "-" ? "./-" : filename, &why)) return fail("cannot open the file: " + why);
    const hosting::SinkMaker make = [&makeLayer](const host::ImageInfo& info,
                                                 std::string* refusal) -> std::shared_ptr<hosting::RowSink> {
        GeglBuffer* buffer = makeLayer(LayerFor(info), refusal);
        if (buffer == nullptr) {
            if (refusal->empty()) *refusal = "GIMP could not make a " + info.describe() + " image";
            return nullptr;
        }
        auto store = std::make_shared<LayerSinkStore>(info, buffer);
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
        parts.push_back("the module does not write " + list + " into the file");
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

    auto store = std::make_shared<DrawableSourceStore>(buffer.release(), info);
    if (!store->ready()) return fail(store->error());
    hosting::OutputFile out;
    if (!out.create(filename, &why)) return fail(why);
    StartProgress("Exporting", name);
    if (!hosting::SaveStoreToOutput(module, store, out, GimpCallbacks(), &why)) return fail(why + "; the file was not written");
    if (!out.commit(&why)) return fail(why);
    gimp_progress_update(1.0);
    return ExportOutcome::exported;
}

}  // namespace lumarine::gimp
