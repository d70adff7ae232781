#include "gimp/OpenPng.h"

#include <memory>

#include "hosting/InputFile.h"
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

    hosting::InputFile in;
    // lumarine's reader takes "-" for standard input; GIMP means a file of that name.
    if (!in.open(filename == "-" ? "./-" : filename, &why)) return fail("cannot open the file: " + why);
    std::shared_ptr<LayerSinkStore> layer;
    const hosting::SinkMaker make = [&layer](const host::ImageInfo& info,
                                             std::string* refusal) -> std::shared_ptr<hosting::RowSink> {
        auto store = std::make_shared<LayerSinkStore>(info);
        if (!store->ready()) {
            *refusal = store->error();
            return nullptr;
        }
        layer = store;
        return store;
    };
    gchar* progress = g_strdup_printf("Opening '%s' through Lumarine", name.c_str());
    gimp_progress_init(progress);
    g_free(progress);
    // A file that cannot be sought (a pipe) is kept in a temporary file first, as lumarine does.
    std::shared_ptr<hosting::RowSink> sink;
    if (!hosting::OpenPngIntoStore(module, in, GimpCallbacks(), make, &sink, &why)) return fail(why);
    // The finished store has handed its image to GIMP.
    gimp_image_set_filename(layer->image(), filename.c_str());
    gimp_progress_update(1.0);
    return layer->image();
}

}  // namespace lumarine::gimp
