#include "gimp/OpenPng.h"

#include <memory>

#include "hosting/InputFile.h"
#include "hosting/Messages.h"
#include "gimp/GeglStores.h"
#include "gimp/ModuleSession.h"

namespace lumarine::gimp {

gint32 OpenPng(const std::string& filename, std::string* error)
{
    gchar* shown = g_filename_display_name(filename.c_str());
    const std::string name = shown;
    g_free(shown);
    auto fail = [&](const std::string& why) {
        *error = "Could not open '" + name + "' through Lumarine: " + why;
        return -1;
    };

    hosting::ModuleFile module;
    std::string why;
    if (!LoadModule(&module, &why)) return fail(why);
    if (!module.acceptsOpen(&why)) return fail(why);

    // The module rewinds the file before each pass: a file that cannot be sought (a pipe) is
    // first copied to a temporary file, as lumarine does.
    hosting::InputFile in;
    // lumarine's reader takes "-" for standard input; GIMP means a file of that name.
    if (!in.open(filename == "-" ? "./-" : filename, &why)) return fail("cannot open the file: " + why);
    if (!in.spoolToTemporary(&why)) return fail(why);
    auto session = MakeSession(module);
    session->useFile(in.fd(), false);

    std::shared_ptr<LayerSinkStore> sink;
    std::string storeError;
    session->makeStore = [&](const host::ImageInfo& info) -> std::shared_ptr<host::PixelStore> {
        auto store = std::make_shared<LayerSinkStore>(info);
        if (!store->ready()) {
            storeError = store->error();
            return nullptr;
        }
        sink = store;
        return store;
    };
    gchar* progress = g_strdup_printf("Opening '%s' through Lumarine", name.c_str());
    gimp_progress_init(progress);
    g_free(progress);

    // No FilterFile first: the module's filter claims only files that begin with "onebrain" and
    // declines every PNG file.
    const ResultCode code = session->runOpen(false);
    if (!storeError.empty()) return fail(storeError);
    if (code != noErr) {
        why = hosting::OpenFailure(code);
        if (code == kReadFailed) why += ": " + hosting::WhyPngUnreadable(in.fd());
        if (sink != nullptr && !sink->error().empty()) why += ": " + sink->error();
        return fail(why + ProtocolFault(*session));
    }
    if (!session->record.violations.empty()) return fail("the module broke the host's protocol" + ProtocolFault(*session));
    if (sink == nullptr || !sink->finish()) return fail(sink != nullptr ? sink->error() : "the module gave no image");
    gimp_image_set_filename(sink->image(), filename.c_str());
    gimp_progress_update(1.0);
    return sink->image();
}

}  // namespace lumarine::gimp
