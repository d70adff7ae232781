// file-lumarine for GIMP 3: a GimpPlugIn whose procedures open and export PNG files through the
// Lumarine module. GIMP starts the program once to learn its procedures and again for each call;
// what both GIMP versions share (the module's sessions, the GEGL stores, the row rules and the
// messages) is in gimp/, and this file holds only the glue of GIMP 3's API.
#include <gexiv2/gexiv2.h>
#include <lcms2.h>
#include <libgimp/gimp.h>
#include <signal.h>

#include <exception>
#include <new>
#include <string>

#include "gimp/ModuleSession.h"
#include "gimp/Transfer.h"
#include "hosting/ModuleFile.h"
#include "hosting/PngMetadata.h"

namespace {

constexpr const char* kLoadProcedure = "file-lumarine-png-load";
constexpr const char* kExportProcedure = "file-lumarine-png-export";
constexpr const char* kAboutProcedure = "plug-in-lumarine-about";

// When several file procedures take a file, GIMP uses the one of lowest priority (0 by default):
// GIMP's own PNG plug-in keeps "png"; Lumarine is there to be chosen by name.
constexpr gint kHandlerPriority = 100;

constexpr const char* kAuthor = "The Lumarine developers";
constexpr const char* kDate = "2026";

GimpValueArray* Failure(GimpProcedure* procedure, const std::string& message)
{
    GError* error = g_error_new_literal(g_quark_from_static_string("file-lumarine"), 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR, error);
}

// The procedures run C++ under GIMP's C callbacks: nothing may be thrown through them.
template <typename Work>
GimpValueArray* Guarded(GimpProcedure* procedure, Work work)
{
    // A file that reaches the size limit (ulimit -f) must fail as a write, not end the plug-in
    // with its temporary file left behind; so must a pipe whose reader has gone.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Failure(procedure, "Lumarine: not enough memory");
    } catch (const std::exception& e) {
        return Failure(procedure, std::string("Lumarine: ") + e.what());
    }
}

std::string PathOf(GFile* file)
{
    gchar* path = file != nullptr ? g_file_get_path(file) : nullptr;
    const std::string text = path != nullptr ? path : "";
    g_free(path);
    return text;
}

// GIMP 3's own loader makes a profile of gAMA and cHRM for a file without iCCP or sRGB: the file
// gamma's curve (or sRGB's when only cHRM is there), and the chromaticities (or sRGB's primaries
// and D65 white), described as made from the PNG's chunks.
GimpColorProfile* ProfileFromChunks(const lumarine::hosting::PngMetadata& metadata)
{
    const bool gamma = metadata.gamma != 0;
    const lumarine::hosting::PngChromaticities& c = metadata.chromaticities;
    if (!gamma && !c.present) return nullptr;
    const double fileGamma = gamma ? metadata.gamma / 100000.0 : 1.0 / 2.2;
    cmsToneCurve* curve = nullptr;
    if (gamma) {
        curve = cmsBuildGamma(nullptr, 1.0 / fileGamma);
    } else {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (curve == nullptr) return nullptr;
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    if (c.present) {
        white = {c.whiteX / 100000.0, c.whiteY / 100000.0, 1.0};
        primaries = {{c.redX / 100000.0, c.redY / 100000.0, 1.0},
                     {c.greenX / 100000.0, c.greenY / 100000.0, 1.0},
                     {c.blueX / 100000.0, c.blueY / 100000.0, 1.0}};
    }
    const bool gray = metadata.colorType == 0 || metadata.colorType == 4;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE made = gray ? cmsCreateGrayProfile(&white, curve) : cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (made == nullptr) return nullptr;
    gchar* description = nullptr;
    if (gamma && c.present)
        description = g_strdup_printf("Generated RGB profile from PNG's gAMA (gamma %.4f) and cHRM chunks", 1.0 / fileGamma);
    else if (gamma)
        description = g_strdup_printf("Generated %s profile from PNG's gAMA chunk (gamma %.4f)", gray ? "grayscale" : "RGB",
                                      1.0 / fileGamma);
    else
        description = g_strdup("Generated RGB profile from PNG's cHRM chunk");
    cmsMLU* text = cmsMLUalloc(cmsGetProfileContextID(made), 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(made, cmsSigProfileDescriptionTag, text);
    GimpColorProfile* profile = gimp_color_profile_new_from_lcms_profile(made, nullptr);
    cmsMLUfree(text);
    g_free(description);
    cmsCloseProfile(made);
    return profile;
}

// The image's colour profile as GIMP 3's own loader takes it: iCCP's, or one made of gAMA and
// cHRM when the file is not marked sRGB.
GimpColorProfile* ProfileOf(const lumarine::hosting::PngMetadata& metadata, const std::string& path)
{
    if (!metadata.iccProfile.empty()) {
        GError* refusal = nullptr;
        GimpColorProfile* profile =
            gimp_color_profile_new_from_icc_profile(metadata.iccProfile.data(), metadata.iccProfile.size(), &refusal);
        if (profile == nullptr) {
            g_printerr("file-lumarine: %s: its colour profile was not kept: %s\n",
                       lumarine::gimp::DisplayName(path).c_str(), refusal != nullptr ? refusal->message : "GIMP refused it");
            g_clear_error(&refusal);
        }
        return profile;
    }
    return metadata.srgb ? nullptr : ProfileFromChunks(metadata);
}

void AttachParasite(GimpImage* image, const char* name, guint32 flags, const std::string& text, bool withNul)
{
    GimpParasite* parasite =
        gimp_parasite_new(name, flags, static_cast<guint32>(text.size() + (withNul ? 1 : 0)), text.c_str());
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
}

GimpValueArray* Load(GimpProcedure* procedure, GimpRunMode, GFile* file, GimpMetadata*, GimpMetadataLoadFlags* flags,
                     GimpProcedureConfig*, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        gegl_init(nullptr, nullptr);
        const std::string path = PathOf(file);
        GimpImage* image = nullptr;
        bool profiled = false;
        const lumarine::gimp::MakeLayer makeLayer = [&](lumarine::gimp::LayerShape* shape,
                                                        const lumarine::hosting::PngMetadata& metadata,
                                                        std::string* why) -> GeglBuffer* {
            // GIMP 3 keeps the precision non-linear whatever the profile's curve; the samples
            // are the profile's, unconverted.
            const GimpPrecision precision = shape->deep ? GIMP_PRECISION_U16_NON_LINEAR : GIMP_PRECISION_U8_NON_LINEAR;
            image = gimp_image_new_with_precision(shape->width, shape->height, shape->gray ? GIMP_GRAY : GIMP_RGB,
                                                  precision);
            if (image == nullptr) return nullptr;
            // The profile first: the layer's buffer is in the image's colour space.
            if (GimpColorProfile* profile = ProfileOf(metadata, path)) {
                profiled = gimp_image_set_color_profile(image, profile);
                if (!profiled)
                    g_printerr("file-lumarine: %s: GIMP did not take its colour profile\n",
                               lumarine::gimp::DisplayName(path).c_str());
                g_object_unref(profile);
            }
            const GimpImageType type = shape->gray ? (shape->alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE)
                                                   : (shape->alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
            GimpLayer* layer = gimp_layer_new(image, "Background", shape->width, shape->height, type, 100.0,
                                              gimp_image_get_default_new_layer_mode(image));
            if (layer == nullptr || !gimp_image_insert_layer(image, layer, nullptr, 0)) {
                *why = "GIMP could not make the image's layer";
                return nullptr;
            }
            return gimp_drawable_get_buffer(GIMP_DRAWABLE(layer));
        };
        std::string error;
        lumarine::hosting::PngMetadata metadata;
        if (!lumarine::gimp::OpenThroughModule(path, makeLayer, &metadata, &error)) {
            // Rows delivered before the damage was found stay in no image.
            if (image != nullptr) gimp_image_delete(image);
            return Failure(procedure, error);
        }
        lumarine::gimp::TellSkippedChunks(path, metadata);
        gdouble x = 0, y = 0;
        gimp_image_get_resolution(image, &x, &y);
        const lumarine::gimp::OpenedMetadata opened = lumarine::gimp::MetadataForGimp(metadata, x, y);
        // The colour space and resolution that the plug-in set from the file, GIMP must not set
        // again from the Exif and XMP data that it reads of the file itself after the load.
        int cleared = 0;
        if (profiled) cleared |= GIMP_METADATA_LOAD_COLORSPACE;
        // The comment flag stays: GIMP 3's own loader lets a comment of the Exif or XMP data
        // take the place of the PNG's, and so does this one.
        if (!opened.comment.empty()) AttachParasite(image, "gimp-comment", GIMP_PARASITE_PERSISTENT, opened.comment, true);
        if (opened.resolution) {
            gimp_image_set_resolution(image, opened.xResolution, opened.yResolution);
            if (opened.millimetres) gimp_image_set_unit(image, gimp_unit_mm());
            cleared |= GIMP_METADATA_LOAD_RESOLUTION;
        }
        if (profiled && !opened.profileName.empty())
            AttachParasite(image, "icc-profile-name", GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                           opened.profileName, false);
        if (flags != nullptr) *flags = static_cast<GimpMetadataLoadFlags>(*flags & ~cleared);
        GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
        GIMP_VALUES_SET_IMAGE(results, 1, image);
        return results;
    });
}

bool IsLinear(GimpPrecision precision)
{
    return precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
           precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
           precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
}

// What the image holds that a PNG of the module's does not keep.
std::vector<std::string> NotSaved(GimpImage* image)
{
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    GimpParasite* comment = gimp_image_get_parasite(image, "gimp-comment");
    std::vector<std::string> tags;
    if (GimpMetadata* metadata = gimp_image_get_metadata(image)) {
        GExiv2Metadata* exiv2 = GEXIV2_METADATA(metadata);
        for (gchar** list : {gexiv2_metadata_get_exif_tags(exiv2), gexiv2_metadata_get_xmp_tags(exiv2),
                             gexiv2_metadata_get_iptc_tags(exiv2)}) {
            for (gchar** tag = list; tag != nullptr && *tag != nullptr; ++tag) tags.push_back(*tag);
            g_strfreev(list);
        }
    }
    gdouble x = 72, y = 72;
    gimp_image_get_resolution(image, &x, &y);
    std::vector<std::string> lost = lumarine::gimp::NotKept(profile != nullptr, comment != nullptr, tags, x, y);
    if (profile != nullptr) g_object_unref(profile);
    if (comment != nullptr) gimp_parasite_free(comment);
    return lost;
}

GimpValueArray* Export(GimpProcedure* procedure, GimpRunMode, GimpImage* image, GFile* file,
                       GimpExportOptions* options, GimpMetadata*, GimpProcedureConfig*, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        gegl_init(nullptr, nullptr);
        const std::string path = PathOf(file);
        // What is lost is told of the user's image, before the export machinery makes its copy.
        std::vector<std::string> notSaved = NotSaved(image);
        // The procedure's capabilities (RGB or gray, with or without alpha, one layer) make GIMP
        // merge the layers and convert an indexed image to RGB, on a copy of the image.
        const GimpExportReturn made = gimp_export_options_get_image(options, &image);
        GList* layers = gimp_image_list_layers(image);
        std::string error;
        lumarine::gimp::ExportOutcome outcome = lumarine::gimp::ExportOutcome::failed;
        if (layers == nullptr) {
            error = "Could not export '" + lumarine::gimp::DisplayName(path) + "' through Lumarine: the image has no layer";
        } else if (gimp_image_get_base_type(image) == GIMP_INDEXED) {
            error = "Could not export '" + lumarine::gimp::DisplayName(path) +
                    "' through Lumarine: the module does not write indexed images";
        } else {
            GimpDrawable* drawable = GIMP_DRAWABLE(layers->data);
            const GimpPrecision precision = gimp_image_get_precision(image);
            lumarine::gimp::ExportSource source;
            source.width = gimp_drawable_get_width(drawable);
            source.height = gimp_drawable_get_height(drawable);
            source.gray = gimp_image_get_base_type(image) == GIMP_GRAY;
            source.alpha = gimp_drawable_has_alpha(drawable);
            // A precision is its component type plus its curve (0 linear, 50 non-linear, 75 perceptual).
            const int component = static_cast<int>(precision) / 100 * 100;
            source.eightBit = component == GIMP_COMPONENT_TYPE_U8;
            source.sixteenBit = component == GIMP_COMPONENT_TYPE_U16;
            source.linear = IsLinear(precision);
            source.notSaved = std::move(notSaved);
            source.buffer = gimp_drawable_get_buffer(drawable);
            outcome = lumarine::gimp::ExportThroughModule(path, std::move(source), &error);
        }
        g_list_free(layers);
        if (made == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
        if (outcome == lumarine::gimp::ExportOutcome::cancelled)
            return gimp_procedure_new_return_values(procedure, GIMP_PDB_CANCEL, nullptr);
        if (outcome == lumarine::gimp::ExportOutcome::failed) return Failure(procedure, error);
        return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
    });
}

GimpValueArray* About(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer)
{
    return Guarded(procedure, [&]() -> GimpValueArray* {
        GimpRunMode runMode = GIMP_RUN_NONINTERACTIVE;
        g_object_get(config, "run-mode", &runMode, nullptr);
        lumarine::hosting::ModuleFile module;
        std::string error;
        if (!lumarine::gimp::LoadModule(&module, &error)) return Failure(procedure, "Lumarine: " + error);
        const std::string text = lumarine::gimp::AboutText(module);
        if (text.empty()) return Failure(procedure, "Lumarine: the module showed no About box");
        if (runMode == GIMP_RUN_INTERACTIVE) gimp_message(text.c_str());
        GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
        GIMP_VALUES_SET_STRING(results, 1, text.c_str());
        return results;
    });
}

GList* QueryProcedures(GimpPlugIn*)
{
    GList* names = nullptr;
    names = g_list_append(names, g_strdup(kLoadProcedure));
    names = g_list_append(names, g_strdup(kExportProcedure));
    names = g_list_append(names, g_strdup(kAboutProcedure));
    return names;
}

void DescribeFileProcedure(GimpProcedure* procedure)
{
    GimpFileProcedure* file = GIMP_FILE_PROCEDURE(procedure);
    gimp_procedure_set_menu_label(procedure, "Lumarine PNG image");
    gimp_procedure_set_attribution(procedure, kAuthor, kAuthor, kDate);
    gimp_file_procedure_set_format_name(file, "Lumarine PNG");
    gimp_file_procedure_set_mime_types(file, "image/png");
    gimp_file_procedure_set_extensions(file, "png");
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
    if (which == kLoadProcedure) {
        procedure = gimp_load_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Load, nullptr, nullptr);
        DescribeFileProcedure(procedure);
        gimp_procedure_set_documentation(
            procedure, "Opens PNG files through the Lumarine module",
            "Opens grayscale, RGB and palette PNG files, with or without alpha, at 1 to 16 bits, through the "
            "Lumarine file format module (Lumarine.so beside the plug-in, or the file that LUMARINE_MODULE "
            "names). Interlaced files are not read.",
            name);
        gimp_file_procedure_set_magics(GIMP_FILE_PROCEDURE(procedure), "0,string,\211PNG\r\n\032\n");
    } else if (which == kExportProcedure) {
        // The module writes the file whole; GIMP adds no metadata to it afterwards.
        procedure = gimp_export_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, FALSE, Export, nullptr, nullptr);
        DescribeFileProcedure(procedure);
        gimp_procedure_set_image_types(procedure, "RGB*, GRAY*, INDEXED*");
        gimp_procedure_set_documentation(
            procedure, "Exports PNG files through the Lumarine module",
            "Exports the image as a PNG file through the Lumarine file format module: grayscale or RGB, with or "
            "without alpha, at 8 or 16 bits. Layers are merged and indexed images made RGB first; deeper "
            "precisions are exported at 16 bits, linear ones as perceptual values. The module writes no "
            "metadata, colour profile, comment or resolution.",
            name);
        gimp_export_procedure_set_capabilities(
            GIMP_EXPORT_PROCEDURE(procedure),
            static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                GIMP_EXPORT_CAN_HANDLE_ALPHA),
            nullptr, nullptr, nullptr);
    } else if (which == kAboutProcedure) {
        procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, About, nullptr, nullptr);
        gimp_procedure_set_menu_label(procedure, "About _Lumarine");
        gimp_procedure_add_menu_path(procedure, "<Image>/Help");
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
        gimp_procedure_set_documentation(procedure, "Shows the Lumarine module's About text",
                                         "Shows the About box of the Lumarine file format module and answers its text.",
                                         name);
        gimp_procedure_set_attribution(procedure, kAuthor, kAuthor, kDate);
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
        gimp_procedure_add_string_return_value(procedure, "text", "Text", "The module's About text", nullptr,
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
