#include "gimp/Transfer.h"

#include <libgimp/gimp.h>

#include <memory>

#include "cli/Files.h"
#include "cli/Messages.h"
#include "gimp/ModuleSession.h"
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

    cli::ModuleFile module;
    std::string why;
    if (!LoadModule(&module, &why)) return fail(why);
    if (!module.acceptsOpen(&why)) return fail(why);

    // The module rewinds the file before each pass: a file that cannot be sought (a pipe) is
    // first copied to a temporary file, as lumarine does.
    cli::InputFile in;
    // lumarine's reader takes "-" for standard input; GIMP means a file of that name.
    if (!in.open(filename == "-" ? "./-" : filename, &why)) return fail("cannot open the file: " + why);
    if (!in.spoolToTemporary(&why)) return fail(why);
    auto session = MakeSession(module);
    session->useFile(in.fd(), false);

    std::shared_ptr<LayerSinkStore> sink;
    std::string storeError;
    session->makeStore = [&](const host::ImageInfo& info) -> std::shared_ptr<host::PixelStore> {
        GeglBuffer* buffer = makeLayer(LayerFor(info), &storeError);
        if (buffer == nullptr) {
            if (storeError.empty()) storeError = "GIMP could not make a " + info.describe() + " image";
            return nullptr;
        }
        sink = std::make_shared<LayerSinkStore>(info, buffer);
        if (!sink->ready()) {
            storeError = sink->error();
            return nullptr;
        }
        return sink;
    };
    StartProgress("Opening", name);

    // No FilterFile first: the module's filter claims only files that begin with "onebrain" and
    // declines every PNG file.
    const ResultCode code = session->runOpen(false);
    if (!storeError.empty()) return fail(storeError);
    if (code != noErr) {
        why = cli::OpenFailure(code);
        if (code == kReadFailed) why += ": " + cli::WhyPngUnreadable(in.fd());
        if (sink != nullptr && !sink->error().empty()) why += ": " + sink->error();
        return fail(why + ProtocolFault(*session));
    }
    if (!session->record.violations.empty()) return fail("the module broke the host's protocol" + ProtocolFault(*session));
    if (sink == nullptr || !sink->finish()) return fail(sink != nullptr ? sink->error() : "the module gave no image");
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

    cli::ModuleFile module;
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
    cli::OutputFile out;
    if (!out.create(filename, &why)) return fail(why);

    auto session = MakeSession(module);
    session->setDocument(store);
    session->useFile(out.fd(), false);
    StartProgress("Exporting", name);
    const ResultCode code = session->runSave();
    if (code != noErr || !session->record.violations.empty()) {
        out.discard();
        why = code != noErr ? cli::SaveFailure(code) : "the module broke the host's protocol";
        if (!store->error().empty()) why = store->error() + " (the export stopped with " + cli::CodeName(code) + ")";
        return fail(why + ProtocolFault(*session) + "; the file was not written");
    }
    if (!out.commit(&why)) return fail(why);
    gimp_progress_update(1.0);
    return ExportOutcome::exported;
}

}  // namespace lumarine::gimp
