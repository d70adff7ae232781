#include "gimp/Procedures.h"

#include "gimp/ModuleSession.h"
#include "hosting/ModuleFile.h"

namespace lumarine::gimp {

const ProcedureText kOpenText = {
    "Opens PNG files through the Lumarine module",
    "Opens grayscale, RGB and palette PNG files, with or without alpha, at 1 to 16 bits, through the Lumarine file "
    "format module (Lumarine.so beside the plug-in or installed in lib/lumarine/, or the file that LUMARINE_MODULE "
    "names). Interlaced files are not read.",
};

const ProcedureText kExportText = {
    "Exports PNG files through the Lumarine module",
    "Exports the image as a PNG file through the Lumarine file format module: grayscale or RGB, with or without "
    "alpha, at 8 or 16 bits. Layers are merged and indexed images made RGB first; deeper precisions are exported at "
    "16 bits, linear ones as perceptual values. The module writes no metadata, colour profile, comment or "
    "resolution.",
};

const ProcedureText kAboutText = {
    "Shows the Lumarine module's About text",
    "Shows the About box of the Lumarine file format module and answers its text.",
};

bool AboutThroughModule(bool interactive, std::string* text, std::string* error)
{
    hosting::ModuleFile module;
    if (!LoadModule(&module, error)) {
        *error = "Lumarine: " + *error;
        return false;
    }
    *text = AboutText(module);
    if (text->empty()) {
        *error = "Lumarine: the module showed no About box";
        return false;
    }
    if (interactive) gimp_message(text->c_str());
    return true;
}

}  // namespace lumarine::gimp
