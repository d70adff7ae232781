// file-lumarine for GIMP 3: a GimpPlugIn whose procedures open and export PNG files through the
// Lumarine module. GIMP starts the program once to learn its procedures and again for each call.
// What both GIMP versions share (the procedures' data, the module's sessions, the GEGL stores,
// the profiles and the messages) is in gimp/; this folder holds the calls of GIMP 3's API.
#include <libgimp/gimp.h>

#include <ctime>
#include <string>
#include <utility>

#include "gimp/Images.h"
#include "gimp/Procedures.h"
#include "gimp/Transfer.h"
#include "hosting/PngMetadata.h"

namespace {

using namespace lumarine::gimp;

GimpValueArray* Failure(GimpProcedure* procedure, const std::string& message)
{
    GError* error = g_error_new_literal(g_quark_from_static_string("file-lumarine"), 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR, error);
}

template <typename Work>
GimpValueArray* Guarded(GimpProcedure* procedure, Work work)
{
    return RunProcedure(work, [procedure](const std::string& message) { return Failure(procedure, message); });
}

std::string PathOf(GFile* file)
{
    gchar* path = file != nullptr ? g_file_get_path(file) : nullptr;
    const std::string text = path != nullptr ? path : "";
    g_free(path);
    return text;
}

GimpValueArray* Load(GimpProcedure* procedure, GimpRunMode, GFile* file, GimpMetadata*, GimpMetadataLoadFlags* flags,
                     GimpProcedureConfig*, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        gegl_init(nullptr, nullptr);
        const std::string path = PathOf(file);
        GimpImage* image = kNoImage;
        bool profiled = false;
        std::string error;
        lumarine::hosting::PngMetadata metadata;
        if (!OpenThroughModule(path, ImageMaker(path, &image, &profiled), &metadata, &error)) {
            // Rows delivered before the damage was found stay in no image.
            if (image != kNoImage) gimp_image_delete(image);
            return Failure(procedure, error);
        }
        TellSkippedChunks(path, metadata);
        const OpenedMetadata opened = AttachOpenedMetadata(image, metadata, profiled);
        // GIMP 3 applies the Exif and XMP data after the load by the flags the procedure leaves.
        if (flags != nullptr) *flags = MetadataStillToLoad(*flags, profiled, opened);
        GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
        GIMP_VALUES_SET_IMAGE(results, 1, image);
        return results;
    });
}

// The choices as file-png-export's arguments of the same names give them.
ExportChoices ChoicesOf(GimpProcedureConfig* config)
{
    gboolean background = TRUE, resolution = TRUE, time = TRUE, transparent = FALSE, comment = FALSE, profile = FALSE;
    g_object_get(config, kBackgroundArgument.name, &background, kResolutionArgument.name, &resolution,
                 kTimeArgument.name, &time, kSaveTransparentArgument.name, &transparent, kIncludeCommentArgument.name,
                 &comment, kIncludeProfileArgument.name, &profile, nullptr);
    ExportChoices choices;
    choices.background = background;
    choices.resolution = resolution;
    choices.time = time;
    choices.saveTransparent = transparent;
    choices.comment = comment;
    // file-png-export, asked for the comment of an image that has none, writes the one that GIMP's
    // preferences give new images.
    if (comment) {
        gchar* standard = gimp_get_default_comment();
        choices.commentWhenNone = standard != nullptr ? standard : "";
        g_free(standard);
    }
    choices.profile = profile;
    gboolean exif = FALSE, xmp = FALSE, iptc = FALSE, thumbnail = FALSE;
    g_object_get(config, "include-exif", &exif, "include-xmp", &xmp, "include-iptc", &iptc, "include-thumbnail",
                 &thumbnail, nullptr);
    choices.exif = exif;
    choices.xmp = xmp;
    choices.iptc = iptc;
    choices.thumbnail = thumbnail;
    return choices;
}

GimpValueArray* Export(GimpProcedure* procedure, GimpRunMode, GimpImage* image, GFile* file,
                       GimpExportOptions* options, GimpMetadata*, GimpProcedureConfig* config, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        gegl_init(nullptr, nullptr);
        const std::string path = PathOf(file);
        std::vector<std::string> notSaved = NotSaved(image);
        // The procedure's capabilities (RGB or gray, with or without alpha, one layer) make GIMP
        // merge the layers and convert an indexed image to RGB, on a copy of the image.
        const GimpExportReturn made = gimp_export_options_get_image(options, &image);
        GList* layers = gimp_image_list_layers(image);
        ExportSource source;
        source.layerless = layers == nullptr;
        if (layers != nullptr) {
            GimpDrawable* drawable = GIMP_DRAWABLE(layers->data);
            source = ExportSourceOf(gimp_image_get_base_type(image), gimp_image_get_precision(image),
                                    gimp_drawable_get_width(drawable), gimp_drawable_get_height(drawable),
                                    gimp_drawable_has_alpha(drawable));
            if (!source.indexed) source.buffer = gimp_drawable_get_buffer(drawable);
        }
        source.notSaved = std::move(notSaved);
        const ExportChoices choices = ChoicesOf(config);
        source.saveTransparent = choices.saveTransparent;
        if (layers != nullptr && !source.indexed)
            source.chunks = ExportChunks(ExportMetadataOf(image, source, choices), std::time(nullptr));
        std::string error;
        const ExportOutcome outcome = ExportThroughModule(path, std::move(source), &error);
        g_list_free(layers);
        if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
        if (outcome == ExportOutcome::cancelled)
            return gimp_procedure_new_return_values(procedure, GIMP_PDB_CANCEL, nullptr);
        if (outcome == ExportOutcome::failed) return Failure(procedure, error);
        return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
    });
}

GimpValueArray* About(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        GimpRunMode runMode = GIMP_RUN_NONINTERACTIVE;
        g_object_get(config, "run-mode", &runMode, nullptr);
        std::string text, error;
        if (!AboutThroughModule(runMode == GIMP_RUN_INTERACTIVE, &text, &error)) return Failure(procedure, error);
        GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
        GIMP_VALUES_SET_STRING(results, 1, text.c_str());
        return results;
    });
}

GList* QueryProcedures(GimpPlugIn*)
{
    GList* names = nullptr;
    names = g_list_append(names, g_strdup(kOpenProcedure));
    names = g_list_append(names, g_strdup(kExportProcedure));
    names = g_list_append(names, g_strdup(kAboutProcedure));
    return names;
}

void DescribeFileProcedure(GimpProcedure* procedure, const ProcedureText& text)
{
    GimpFileProcedure* file = GIMP_FILE_PROCEDURE(procedure);
    gimp_procedure_set_menu_label(procedure, kFileLabel);
    gimp_procedure_set_documentation(procedure, text.blurb, text.help, gimp_procedure_get_name(procedure));
    gimp_procedure_set_attribution(procedure, kAuthor, kAuthor, kDate);
    gimp_file_procedure_set_format_name(file, kFormatName);
    gimp_file_procedure_set_mime_types(file, kMimeType);
    gimp_file_procedure_set_extensions(file, kExtension);
    gimp_file_procedure_set_priority(file, kHandlerPriority);
}

// The plug-in's texts are English only; GIMP looks for no catalog of translations.
gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**)
{
    return FALSE;
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name)
{
    const std::string which = name;
    GimpProcedure* procedure = nullptr;
    if (which == kOpenProcedure) {
        procedure = gimp_load_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Load, nullptr, nullptr);
        DescribeFileProcedure(procedure, kOpenText);
        gimp_file_procedure_set_magics(GIMP_FILE_PROCEDURE(procedure), kMagic);
    } else if (which == kExportProcedure) {
        // The module writes the file whole; GIMP adds no metadata to it afterwards.
        procedure = gimp_export_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, FALSE, Export, nullptr, nullptr);
        DescribeFileProcedure(procedure, kExportText);
        gimp_procedure_set_image_types(procedure, kExportImageTypes);
        gimp_export_procedure_set_capabilities(
            GIMP_EXPORT_PROCEDURE(procedure),
            static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                GIMP_EXPORT_CAN_HANDLE_ALPHA),
            nullptr, nullptr, nullptr);
        // The metadata arguments of file-png-export (include-exif, include-xmp, include-iptc,
        // include-thumbnail), with GIMP's defaults for them; the plug-in writes the data itself.
        GimpExportProcedure* exporter = GIMP_EXPORT_PROCEDURE(procedure);
        gimp_export_procedure_set_support_exif(exporter, TRUE);
        gimp_export_procedure_set_support_xmp(exporter, TRUE);
        gimp_export_procedure_set_support_iptc(exporter, TRUE);
        gimp_export_procedure_set_support_thumbnail(exporter, TRUE);
        // file-png-export's arguments that a file of the module's can follow, with its defaults.
        const ExportChoices defaults;
        for (const auto& [argument, value] :
             {std::pair{kBackgroundArgument, defaults.background}, std::pair{kResolutionArgument, defaults.resolution},
              std::pair{kTimeArgument, defaults.time}, std::pair{kSaveTransparentArgument, defaults.saveTransparent},
              std::pair{kIncludeProfileArgument, false}, std::pair{kIncludeCommentArgument, false}})
            gimp_procedure_add_boolean_argument(procedure, argument.name, argument.name, argument.blurb, value,
                                                G_PARAM_READWRITE);
    } else if (which == kAboutProcedure) {
        procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, About, nullptr, nullptr);
        gimp_procedure_set_menu_label(procedure, kAboutLabel);
        gimp_procedure_add_menu_path(procedure, kAboutMenuPath);
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
        gimp_procedure_set_documentation(procedure, kAboutText.blurb, kAboutText.help, name);
        gimp_procedure_set_attribution(procedure, kAuthor, kAuthor, kDate);
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
        gimp_procedure_add_string_return_value(procedure, "text", "Text", kAboutResultText, nullptr,
                                               G_PARAM_READWRITE);
    }
    return procedure;
}

}  // namespace

// The plug-in's GObject type, as GIMP_MAIN wants it.
G_BEGIN_DECLS
#define LUMARINE_TYPE_PLUG_IN (lumarine_plug_in_get_type())
G_DECLARE_FINAL_TYPE(LumarinePlugIn, lumarine_plug_in, LUMARINE, PLUG_IN, GimpPlugIn)
G_END_DECLS

struct _LumarinePlugIn {
    GimpPlugIn parent_instance;
};

G_DEFINE_TYPE(LumarinePlugIn, lumarine_plug_in, GIMP_TYPE_PLUG_IN)

static void lumarine_plug_in_class_init(LumarinePlugInClass* klass)
{
    GimpPlugInClass* plugIn = GIMP_PLUG_IN_CLASS(klass);
    plugIn->query_procedures = QueryProcedures;
    plugIn->create_procedure = CreateProcedure;
    plugIn->set_i18n = SetI18n;
}

static void lumarine_plug_in_init(LumarinePlugIn*) {}

GIMP_MAIN(LUMARINE_TYPE_PLUG_IN)
