#include "gimp/ModuleSession.h"

#include <libgimp/gimp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

std::string ModulePath()
{
    const char* named = std::getenv(kModuleVariable);
    if (named != nullptr && named[0] != 0) return named;
    // Installed, the plug-in lies in GIMP's plug-in folder and the module in lib/lumarine/ of the
    // same prefix. A module beside the plug-in (a build, or a copy for one user) comes first.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        const std::string directory = hosting::DirectoryOf(self);
        struct stat st {};
        char installed[PATH_MAX];
        if (::stat((directory + "/Lumarine.so").c_str(), &st) != 0 &&
            ::realpath((directory + "/" + LUMARINE_MODULE_FROM_PLUG_IN).c_str(), installed) != nullptr)
            return installed;
    }
    return hosting::DefaultModulePath();
}

bool LoadModule(hosting::ModuleFile* module, std::string* error)
{
    if (module->load(ModulePath(), error)) return true;
    *error = "Lumarine: cannot use the module: " + *error;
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
