/*
 * Holds the texts and arguments that the plug-in's procedures are registered with, and does the
 * work of the About procedure. That work loads the module, asks it for its About text and hands
 * the text back, and each failure becomes a message that starts with the plug-in's name.
 */
#include "gimp/Procedures.h"

#include "gimp/ModuleSession.h"
#include "hosting/ModuleFile.h"

namespace lumarine::gimp {

// A const object at namespace scope is local to its file by default; the extern declarations in
// the header included above are what let other files link to these.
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
    "16 bits, linear ones as perceptual values. Beside the pixels the file gets what GIMP's own PNG export writes "
    "with its defaults: the colour space, the resolution, the background colour, the time, the comment, and (GIMP "
    "2.10) the Exif and XMP data that GIMP's preferences export; fully transparent pixels lose their colour.",
};

const ProcedureText kExportChoicesText = {
    "Exports PNG files through the Lumarine module, with the choices of GIMP's own PNG export",
    "Exports as file-lumarine-png-save does, with the choices of file-png-save2 that a file of the module's can "
    "follow: whether the file gets the background colour, the resolution, the time and the comment, and whether "
    "fully transparent pixels keep their colour.",
};

// The first string is the name a caller passes the argument by, so changing it breaks scripts that
// use it; the second is only shown.
const ChoiceArgument kBackgroundArgument = {"bkgd", "Write bKGD chunk (PNG's background color)"};
const ChoiceArgument kResolutionArgument = {"phys", "Write pHYs chunk (PNG's resolution)"};
const ChoiceArgument kTimeArgument = {"time", "Write tIME chunk (the time of the export)"};
const ChoiceArgument kCommentArgument = {"comment", "Write the image's comment"};
const ChoiceArgument kSaveTransparentArgument = {"save-transparent",
                                                 "Keep the colour of fully transparent pixels"};
const ChoiceArgument kIncludeProfileArgument = {"include-color-profile", "Save the ICC color profile as metadata"};
const ChoiceArgument kIncludeCommentArgument = {"include-comment", "Save the image's comment"};

const ProcedureText kAboutText = {
    "Shows the Lumarine module's About text",
    "Shows the About box of the Lumarine file format module and answers its text.",
};

// Gives true only with a text that is not empty; on false, `error` holds the reason.
bool AboutThroughModule(bool interactive, std::string* text, std::string* error)
{
    // Declared outside the session's scope: AboutText runs its host session on this module's
    // entry, so the module has to stay loaded until that returns.
    hosting::ModuleFile module;
    // LoadModule puts its own words first, so the whole reads "Lumarine: cannot use the module: "
    // and then the reason.
    if (!LoadModule(&module, error)) {
        *error = "Lumarine: " + *error;
        return false;
    }
    *text = AboutText(module);
    // AboutText has no error of its own: an empty text is its sign that no box with words came.
    if (text->empty()) {
        *error = "Lumarine: the module showed no About box";
        return false;
    }
    // A call that is not interactive shows nothing and gets the text through `text` alone.
    if (interactive) gimp_message(text->c_str());
    return true;
}

}  // namespace lumarine::gimp
