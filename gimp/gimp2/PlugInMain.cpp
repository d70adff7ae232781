// file-lumarine: a GIMP 2.10 file plug-in that opens and exports PNG files through the Lumarine
// module. GIMP starts the program once to learn its procedures (query) and again for each call
// (run).
#include <libgimp/gimp.h>
#include <signal.h>

#include <exception>
#include <new>
#include <string>

#include "gimp/gimp2/ExportPng.h"
#include "gimp/ModuleSession.h"
#include "gimp/gimp2/OpenPng.h"

namespace {

constexpr const char* kLoadProcedure = "file-lumarine-png-load";
constexpr const char* kSaveProcedure = "file-lumarine-png-save";
constexpr const char* kAboutProcedure = "plug-in-lumarine-about";

// When several file procedures take a file, GIMP uses the one of lowest priority (0 by default):
// GIMP's own PNG plug-in keeps "png"; Lumarine is there to be chosen by name.
constexpr gint kHandlerPriority = 100;

gchar* Text(const char* text)
{
    return const_cast<gchar*>(text);
}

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
    static const GimpParamDef aboutArguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
    };
    static const GimpParamDef aboutResults[] = {
        {GIMP_PDB_STRING, Text("text"), Text("The module's About text")},
    };
    const char* author = "The Lumarine developers";
    const char* date = "2026";

    gimp_install_procedure(kLoadProcedure, "Opens PNG files through the Lumarine module",
                           "Opens grayscale, RGB and palette PNG files, with or without alpha, at 1 to 16 bits, "
                           "through the Lumarine file format module (Lumarine.so beside the plug-in or installed "
                           "in lib/lumarine/, or the file that LUMARINE_MODULE names). Interlaced files are not read.",
                           author, author, date, "Lumarine PNG image", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments, loadResults);
    gimp_register_file_handler_mime(kLoadProcedure, "image/png");
    gimp_register_magic_load_handler(kLoadProcedure, "png", "", "0,string,\211PNG\r\n\032\n");
    gimp_register_file_handler_priority(kLoadProcedure, kHandlerPriority);

    gimp_install_procedure(kSaveProcedure, "Exports PNG files through the Lumarine module",
                           "Exports the image as a PNG file through the Lumarine file format module: grayscale or "
                           "RGB, with or without alpha, at 8 or 16 bits. Layers are merged and indexed images made "
                           "RGB first; deeper precisions are exported at 16 bits, linear ones as perceptual values.",
                           author, author, date, "Lumarine PNG image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(saveArguments), 0, saveArguments, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, "image/png");
    gimp_register_save_handler(kSaveProcedure, "png", "");
    gimp_register_file_handler_priority(kSaveProcedure, kHandlerPriority);

    gimp_install_procedure(kAboutProcedure, "Shows the Lumarine module's About text",
                           "Shows the About box of the Lumarine file format module and answers its text.", author,
                           author, date, "About _Lumarine", "", GIMP_PLUGIN, G_N_ELEMENTS(aboutArguments),
                           G_N_ELEMENTS(aboutResults), aboutArguments, aboutResults);
    gimp_plugin_menu_register(kAboutProcedure, "<Image>/Help");
}

// The values answered to GIMP must outlive run().
GimpParam gResults[2];
std::string gResultText;

void Answer(GimpPDBStatusType status, gint* count, GimpParam** results)
{
    gResults[0].type = GIMP_PDB_STATUS;
    gResults[0].data.d_status = status;
    *count = 1;
    *results = gResults;
}

void AnswerText(GimpPDBStatusType status, const std::string& text, gint* count, GimpParam** results)
{
    Answer(status, count, results);
    gResultText = text;
    gResults[1].type = GIMP_PDB_STRING;
    gResults[1].data.d_string = const_cast<gchar*>(gResultText.c_str());
    *count = 2;
}

void RunProcedure(const std::string& name, gint argumentCount, const GimpParam* arguments, gint* count,
                  GimpParam** results)
{
    const GimpRunMode runMode = static_cast<GimpRunMode>(argumentCount > 0 ? arguments[0].data.d_int32 : 0);
    std::string error;
    if (name == kLoadProcedure && argumentCount >= 3) {
        gegl_init(nullptr, nullptr);
        const gint32 image = lumarine::gimp::OpenPng(arguments[1].data.d_string, runMode == GIMP_RUN_INTERACTIVE, &error);
        if (image < 0) return AnswerText(GIMP_PDB_EXECUTION_ERROR, error, count, results);
        Answer(GIMP_PDB_SUCCESS, count, results);
        gResults[1].type = GIMP_PDB_IMAGE;
        gResults[1].data.d_image = image;
        *count = 2;
        return;
    }
    if (name == kSaveProcedure && argumentCount >= 5) {
        gegl_init(nullptr, nullptr);
        const lumarine::gimp::ExportOutcome outcome = lumarine::gimp::ExportPng(
            arguments[1].data.d_image, arguments[2].data.d_drawable, arguments[3].data.d_string, runMode, &error);
        if (outcome == lumarine::gimp::ExportOutcome::cancelled) return Answer(GIMP_PDB_CANCEL, count, results);
        if (outcome == lumarine::gimp::ExportOutcome::failed)
            return AnswerText(GIMP_PDB_EXECUTION_ERROR, error, count, results);
        return Answer(GIMP_PDB_SUCCESS, count, results);
    }
    if (name == kAboutProcedure) {
        lumarine::hosting::ModuleFile module;
        if (!lumarine::gimp::LoadModule(&module, &error))
            return AnswerText(GIMP_PDB_EXECUTION_ERROR, "Lumarine: " + error, count, results);
        const std::string text = lumarine::gimp::AboutText(module);
        if (text.empty())
            return AnswerText(GIMP_PDB_EXECUTION_ERROR, "Lumarine: the module showed no About box", count, results);
        if (runMode == GIMP_RUN_INTERACTIVE) gimp_message(text.c_str());
        return AnswerText(GIMP_PDB_SUCCESS, text, count, results);
    }
    AnswerText(GIMP_PDB_CALLING_ERROR, "file-lumarine has no procedure " + name + " of these arguments", count, results);
}

void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* count, GimpParam** results)
{
    // A file that reaches the size limit (ulimit -f) must fail as a write, not end the plug-in
    // with its temporary file left behind; so must a pipe whose reader has gone.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    try {
        RunProcedure(name, argumentCount, arguments, count, results);
    } catch (const std::bad_alloc&) {
        AnswerText(GIMP_PDB_EXECUTION_ERROR, "Lumarine: not enough memory", count, results);
    } catch (const std::exception& e) {
        AnswerText(GIMP_PDB_EXECUTION_ERROR, std::string("Lumarine: ") + e.what(), count, results);
    }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
