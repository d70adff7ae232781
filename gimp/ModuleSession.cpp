#include "gimp/ModuleSession.h"

#include <libgimp/gimp.h>

#include <algorithm>

#include "hosting/Messages.h"
#include "hosting/ModuleFile.h"
#include "hosting/Paths.h"

namespace lumarine::gimp {

namespace {
std::string BoxText(const host::BoxShown& box)
{
    std::string text = hosting::TextFromModule(box.text);
    for (size_t at = 0; (at = text.find('\r', at)) != std::string::npos;) {
        // The module's texts break lines the Windows way; GIMP shows "\n".
        if (at + 1 < text.size() && text[at + 1] == '\n')
            text.erase(at, 1);
        else
            text[at] = '\n';
    }
    if (box.hasCaption && !box.caption.empty()) return hosting::TextFromModule(box.caption) + "\n\n" + text;
    return text;
}
}  // namespace

hosting::ModuleLookup PlugInModuleLookup()
{
    hosting::ModuleLookup lookup;
    // Installed, the plug-in lies in GIMP's plug-in folder and the module in lib/lumarine/ of the
    // same prefix. A module beside the plug-in (a build, or a copy for one user) comes first.
    // The folder comes from /proc/self/exe, free of links, so the path up from it is resolved
    // as text, and the error shows it plainly when no file is there.
    const std::string folder = hosting::ProgramDirectory();
    if (!folder.empty()) {
        lookup.places.push_back(hosting::ModuleIn(folder));
        lookup.places.push_back(hosting::LexicallyNormal(folder + "/" + LUMARINE_MODULE_FROM_PLUG_IN));
    }
    const std::string configured = hosting::ConfiguredModule();
    if (std::find(lookup.places.begin(), lookup.places.end(), configured) == lookup.places.end())
        lookup.places.push_back(configured);
    lookup.advice = "put Lumarine.so into the plug-in's folder" + (folder.empty() ? "" : ", " + folder) +
                    ", or name the module file in " + hosting::kModuleVariable + " when GIMP starts";
    return lookup;
}

bool LoadModule(hosting::ModuleFile* module, std::string* error)
{
    if (module->loadFound(PlugInModuleLookup(), error)) return true;
    *error = "cannot use the module: " + *error;
    return false;
}

hosting::SessionCallbacks GimpCallbacks()
{
    hosting::SessionCallbacks callbacks;
    callbacks.box = [](const host::BoxShown& box) {
        const std::string text = BoxText(box);
        gimp_message(text.c_str());
        return 1;  // OK
    };
    callbacks.progress = [](int32_t done, int32_t total) {
        if (total > 0) gimp_progress_update(static_cast<gdouble>(done) / total);
    };
    return callbacks;
}

std::string AboutText(const hosting::ModuleFile& module)
{
    host::HostSession session(module.entry());
    std::string text;
    session.onBox = [&text](const host::BoxShown& box) {
        if (text.empty()) text = BoxText(box);
        return 1;
    };
    session.callAbout();
    return text;
}

}  // namespace lumarine::gimp
