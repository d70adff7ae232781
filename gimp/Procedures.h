// The plug-in's procedures as GIMP records them, for both GIMP versions: their names, texts,
// author and date, what files they handle and at which priority, written once for each version's
// glue to register with its own API; and the run of one call of a procedure.
#ifndef LUMARINE_GIMP_PROCEDURES_H
#define LUMARINE_GIMP_PROCEDURES_H

#include <libgimp/gimp.h>
#include <signal.h>

#include <exception>
#include <new>
#include <string>

#include "gimp/PlugInEnd.h"

namespace lumarine::gimp {

constexpr const char* kOpenProcedure = "file-lumarine-png-load";
// GIMP 2.10 calls a file procedure that writes a save procedure, GIMP 3 an export procedure;
// each version's name keeps its GIMP's word, as GIMP's own PNG plug-in's does.
constexpr const char* kExportProcedure = GIMP_MAJOR_VERSION >= 3 ? "file-lumarine-png-export" : "file-lumarine-png-save";
// GIMP 2.10's procedures keep their arguments, so that scripts that call them go on working: the
// choices of GIMP's own PNG export come as a second save procedure, as file-png-save2 beside
// file-png-save. GIMP 3 takes them as arguments of the one export procedure.
constexpr const char* kExportChoicesProcedure = "file-lumarine-png-save2";
constexpr const char* kAboutProcedure = "plug-in-lumarine-about";

// A procedure's one-line blurb and its help.
struct ProcedureText {
    const char* blurb;
    const char* help;
};
extern const ProcedureText kOpenText;
extern const ProcedureText kExportText;
extern const ProcedureText kExportChoicesText;

// The export's choices as arguments: their names (those of GIMP's own PNG export) and texts.
struct ChoiceArgument {
    const char* name;
    const char* blurb;
};
extern const ChoiceArgument kBackgroundArgument;
extern const ChoiceArgument kResolutionArgument;
extern const ChoiceArgument kTimeArgument;
extern const ChoiceArgument kCommentArgument;
extern const ChoiceArgument kSaveTransparentArgument;
// GIMP 3's: whether the file gets the image's profile (else sRGB, gAMA and cHRM) and comment.
extern const ChoiceArgument kIncludeProfileArgument;
extern const ChoiceArgument kIncludeCommentArgument;
extern const ProcedureText kAboutText;

constexpr const char* kAuthor = "The Lumarine developers";  // the author and the copyright holder
constexpr const char* kDate = "2026";

// The file procedures: their menu label and format name, the files they take and make.
constexpr const char* kFileLabel = "Lumarine PNG image";
constexpr const char* kFormatName = "Lumarine PNG";
constexpr const char* kMimeType = "image/png";
constexpr const char* kExtension = "png";
constexpr const char* kMagic = "0,string,\211PNG\r\n\032\n";
// The images the export is offered; GIMP's export machinery makes an indexed one RGB.
constexpr const char* kExportImageTypes = "RGB*, GRAY*, INDEXED*";
// When several file procedures take a file, GIMP uses the one of lowest priority (0 by default):
// GIMP's own PNG plug-in keeps "png"; Lumarine is there to be chosen by name.
constexpr gint kHandlerPriority = 100;

constexpr const char* kAboutLabel = "About _Lumarine";
constexpr const char* kAboutMenuPath = "<Image>/Help";
constexpr const char* kAboutResultText = "The module's About text";

// The About procedure's work: the module's About box as text, shown as a GIMP message when the
// call is interactive. False with the reason in `error`.
bool AboutThroughModule(bool interactive, std::string* text, std::string* error);

// Runs one call of a procedure: answers work(), or fail(message) when it throws (nothing may be
// thrown through GIMP's C callbacks).
template <typename Work, typename Fail>
auto RunProcedure(Work work, Fail fail) -> decltype(work())
{
    // A file that reaches the size limit (ulimit -f) must fail as a write, not end the plug-in
    // with its temporary file left behind; so must a pipe whose reader has gone.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    RemoveTemporariesWhenEnded();
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fail("Lumarine: not enough memory");
    } catch (const std::exception& e) {
        return fail(std::string("Lumarine: ") + e.what());
    }
}

}  // namespace lumarine::gimp

#endif
