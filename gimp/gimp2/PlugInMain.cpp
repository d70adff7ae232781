// file-lumarine: a GIMP 2.10 file plug-in that opens and exports PNG files through the Lumarine
// module. GIMP starts the program once to learn its procedures (query) and again for each call
// (run). What both GIMP versions share (the procedures' data, the module's sessions, the GEGL
// stores, the profiles and the messages) is in gimp/; this folder holds the calls of GIMP 2.10's
// API.
#include <libgimp/gimp.h>

#include <string>

#include "gimp/Procedures.h"
#include "gimp/gimp2/ExportPng.h"
#include "gimp/gimp2/OpenPng.h"

namespace {

using namespace lumarine::gimp;

// GIMP's structures declare their strings as plain gchar*, so the const is cast away here. The
// characters are still constants, and nothing may write through the result.
gchar* Text(const char* text)
{
    return const_cast<gchar*>(text);
}

// Each procedure is installed before a handler or menu entry is registered for it, because those
// calls refer to an installed procedure by name. The argument tables also fix the positions that
// RunCall reads, so a table and its branch there must change together.
void Query()
{
    static const GimpParamDef loadArguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to open")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name as entered")},
    };
    static const GimpParamDef loadResults[] = {
        {GIMP_PDB_IMAGE, Text("image"), Text("The image opened")},
    };
    static const GimpParamDef saveArguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, Text("image"), Text("The image to export")},
        {GIMP_PDB_DRAWABLE, Text("drawable"), Text("The drawable to export")},
        {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to write")},
        {GIMP_PDB_STRING, Text("raw-filename"), Text("The name as entered")},
    };
    // The first five entries are copied from saveArguments, which keeps both exports alike up to
    // index 4. The choices then take indices 5 to 9, in the order RunCall reads them.
    static const GimpParamDef save2Arguments[] = {
        saveArguments[0], saveArguments[1], saveArguments[2], saveArguments[3], saveArguments[4],
        {GIMP_PDB_INT32, Text(kBackgroundArgument.name), Text(kBackgroundArgument.blurb)},
        {GIMP_PDB_INT32, Text(kResolutionArgument.name), Text(kResolutionArgument.blurb)},
        {GIMP_PDB_INT32, Text(kTimeArgument.name), Text(kTimeArgument.blurb)},
        {GIMP_PDB_INT32, Text(kCommentArgument.name), Text(kCommentArgument.blurb)},
        {GIMP_PDB_INT32, Text(kSaveTransparentArgument.name), Text(kSaveTransparentArgument.blurb)},
    };
    static const GimpParamDef aboutArguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
    };
    static const GimpParamDef aboutResults[] = {
        {GIMP_PDB_STRING, Text("text"), Text(kAboutResultText)},
    };

    gimp_install_procedure(kOpenProcedure, kOpenText.blurb, kOpenText.help, kAuthor, kAuthor, kDate, kFileLabel,
                           nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments,
                           loadResults);
    gimp_register_file_handler_mime(kOpenProcedure, kMimeType);
    gimp_register_magic_load_handler(kOpenProcedure, kExtension, "", kMagic);
    gimp_register_file_handler_priority(kOpenProcedure, kHandlerPriority);

    gimp_install_procedure(kExportProcedure, kExportText.blurb, kExportText.help, kAuthor, kAuthor, kDate, kFileLabel,
                           kExportImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(saveArguments), 0, saveArguments, nullptr);
    gimp_register_file_handler_mime(kExportProcedure, kMimeType);
    gimp_register_save_handler(kExportProcedure, kExtension, "");
    gimp_register_file_handler_priority(kExportProcedure, kHandlerPriority);

    // No save handler is registered for this one, so GIMP's export by file type does not pick it;
    // it is there to be called by name.
    gimp_install_procedure(kExportChoicesProcedure, kExportChoicesText.blurb, kExportChoicesText.help, kAuthor,
                           kAuthor, kDate, kFileLabel, kExportImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(save2Arguments), 0,
                           save2Arguments, nullptr);

    gimp_install_procedure(kAboutProcedure, kAboutText.blurb, kAboutText.help, kAuthor, kAuthor, kDate, kAboutLabel, "",
                           GIMP_PLUGIN, G_N_ELEMENTS(aboutArguments), G_N_ELEMENTS(aboutResults), aboutArguments,
                           aboutResults);
    gimp_plugin_menu_register(kAboutProcedure, kAboutMenuPath);
}

// The values answered to GIMP must outlive run().
GimpParam gResults[2];
// Owns the characters that gResults[1] points to, so that pointer holds only until the next
// assignment here.
std::string gResultText;

// A procedure's first value is its status. The count is set to 1, so a caller that adds a second
// value must raise it afterwards.
void Answer(GimpPDBStatusType status, gint* count, GimpParam** results)
{
    gResults[0].type = GIMP_PDB_STATUS;
    gResults[0].data.d_status = status;
    *count = 1;
    *results = gResults;
}

// The text is copied into gResultText before its pointer is taken, so the caller's string may be a
// local. With an error status, GIMP takes this second string as the error message.
void AnswerText(GimpPDBStatusType status, const std::string& text, gint* count, GimpParam** results)
{
    Answer(status, count, results);
    gResultText = text;
    gResults[1].type = GIMP_PDB_STRING;
    gResults[1].data.d_string = const_cast<gchar*>(gResultText.c_str());
    *count = 2;
}

// Picks the branch by name and least argument count, and each path gives one answer. A known name
// with too few arguments, such as an export with 4, matches no branch and ends at the calling
// error.
void RunCall(const std::string& name, gint argumentCount, const GimpParam* arguments, gint* count,
                  GimpParam** results)
{
    // Without arguments the mode is 0, which is RUN-INTERACTIVE.
    const GimpRunMode runMode = static_cast<GimpRunMode>(argumentCount > 0 ? arguments[0].data.d_int32 : 0);
    std::string error;
    if (name == kOpenProcedure && argumentCount >= 3) {
        // GEGL must be initialised before the layer's buffer is used; the about call does without
        // it.
        gegl_init(nullptr, nullptr);
        const gint32 image = OpenPng(arguments[1].data.d_string, runMode == GIMP_RUN_INTERACTIVE, &error);
        if (image < 0) return AnswerText(GIMP_PDB_EXECUTION_ERROR, error, count, results);
        // Answer comes first because it resets the count to 1; the image is then added as the
        // second value.
        Answer(GIMP_PDB_SUCCESS, count, results);
        gResults[1].type = GIMP_PDB_IMAGE;
        gResults[1].data.d_image = image;
        *count = 2;
        return;
    }
    // Ten is the five arguments shared with the plain export plus the five choices, so index 9 is
    // the last one read.
    const bool withChoices = name == kExportChoicesProcedure && argumentCount >= 10;
    if ((name == kExportProcedure && argumentCount >= 5) || withChoices) {
        gegl_init(nullptr, nullptr);
        // file-png's defaults as the user saved them, or the choices given.
        ExportChoices choices = withChoices ? ExportChoices() : SavedPngChoices();
        // Only these five fields come from the caller; the others keep the defaults of
        // ExportChoices, and the user's saved choices are not consulted. Any nonzero value counts
        // as yes.
        if (withChoices) {
            choices.background = arguments[5].data.d_int32 != 0;
            choices.resolution = arguments[6].data.d_int32 != 0;
            choices.time = arguments[7].data.d_int32 != 0;
            choices.comment = arguments[8].data.d_int32 != 0;
            choices.saveTransparent = arguments[9].data.d_int32 != 0;
        }
        const ExportOutcome outcome = ExportPng(arguments[1].data.d_image, arguments[2].data.d_drawable,
                                                arguments[3].data.d_string, runMode, choices, &error);
        // A cancelled export has no message, so the status goes back alone.
        if (outcome == ExportOutcome::cancelled) return Answer(GIMP_PDB_CANCEL, count, results);
        if (outcome == ExportOutcome::failed) return AnswerText(GIMP_PDB_EXECUTION_ERROR, error, count, results);
        return Answer(GIMP_PDB_SUCCESS, count, results);
    }
    if (name == kAboutProcedure) {
        std::string text;
        if (!AboutThroughModule(runMode == GIMP_RUN_INTERACTIVE, &text, &error))
            return AnswerText(GIMP_PDB_EXECUTION_ERROR, error, count, results);
        return AnswerText(GIMP_PDB_SUCCESS, text, count, results);
    }
    AnswerText(GIMP_PDB_CALLING_ERROR, "file-lumarine has no procedure " + name + " of these arguments", count, results);
}

void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* count, GimpParam** results)
{
    // Should the second callable run after an answer was already set, AnswerText rewrites both
    // values and the count, so nothing of the earlier answer remains.
    lumarine::gimp::RunProcedure([&] { RunCall(name, argumentCount, arguments, count, results); },
                 [&](const std::string& message) { AnswerText(GIMP_PDB_EXECUTION_ERROR, message, count, results); });
}

}  // namespace

// The two null entries are the optional init and quit hooks.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// Expands to the program's main, which passes PLUG_IN_INFO to libgimp, so that name must be
// declared above it.
MAIN()
