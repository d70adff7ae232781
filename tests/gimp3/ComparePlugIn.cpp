// lumarine-test-compare for GIMP 3: the tests' comparison of two drawables sample by sample, both
// read through GEGL as perceptual RGBA at 16 bits, as tests/gimp/ComparePlugIn.cpp does for GIMP
// 2.10. It answers the largest difference of a sample (in 1/65535) and the number of samples that
// differ, or -1 for both when the sizes differ.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/gimp/DescribeImage.h"

namespace {

// Collects the profile, the chosen parasites, the resolution and the unit, and leaves the wording
// to DescribeImage, so the answer is one string a script can compare.
GimpValueArray* Describe(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer)
{
    GimpImage* image = nullptr;
    // g_object_get hands over a reference, which is released once the image has been read.
    g_object_get(config, "image", &image, nullptr);
    if (image == nullptr) return gimp_procedure_new_return_values(procedure, GIMP_PDB_CALLING_ERROR, nullptr);
    std::string profile = "none";
    // An image without a profile of its own gives null here and is described as "none".
    if (GimpColorProfile* p = gimp_image_get_color_profile(image)) {
        gsize length = 0;
        // The bytes belong to the profile object, so it is released after DescribeProfile has used
        // them.
        const guint8* bytes = gimp_color_profile_get_icc_profile(p, &length);
        profile = lumarine::gimptest::DescribeProfile(bytes, length, gimp_color_profile_get_description(p));
        g_object_unref(p);
    }
    // Parasites the image lacks get no entry. The map sorts by name, so the order of attaching
    // them does not matter.
    std::map<std::string, std::string> parasites;
    for (const char* name : lumarine::gimptest::kDescribedParasites) {
        if (GimpParasite* parasite = gimp_image_get_parasite(image, name)) {
            guint32 size = 0;
            const auto* data = static_cast<const char*>(gimp_parasite_get_data(parasite, &size));
            // Built with the explicit size, because parasite data may hold NUL bytes or lack a
            // closing one.
            parasites[name] = std::string(data, size);
            gimp_parasite_free(parasite);
        }
    }
    gdouble x = 0, y = 0;
    gimp_image_get_resolution(image, &x, &y);
    // The unit stays libgimp's own and is not released here, unlike the image.
    GimpUnit* unit = gimp_image_get_unit(image);
    const std::string text = lumarine::gimptest::DescribeImage(profile, parasites, x, y, gimp_unit_get_id(unit));
    g_object_unref(image);
    // Value 0 of the array is the status, so the procedure's own results start at 1.
    GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
    GIMP_VALUES_SET_STRING(results, 1, text.c_str());
    return results;
}


// Reads both drawables a row at a time in one common format and keeps the largest difference and a
// running count.
GimpValueArray* Compare(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer)
{
    // GEGL has to be initialised before the drawables' buffers are asked for.
    gegl_init(nullptr, nullptr);
    GimpDrawable* a = nullptr;
    GimpDrawable* b = nullptr;
    g_object_get(config, "first", &a, "second", &b, nullptr);
    // These stay -1 when a drawable is missing or the sizes differ. The call still reports
    // success, so the script receives the numbers and judges them itself.
    int largest = -1;
    int differing = -1;
    if (a != nullptr && b != nullptr && gimp_drawable_get_width(a) == gimp_drawable_get_width(b) &&
        gimp_drawable_get_height(a) == gimp_drawable_get_height(b)) {
        const int width = gimp_drawable_get_width(a);
        const int height = gimp_drawable_get_height(a);
        GeglBuffer* first = gimp_drawable_get_buffer(a);
        GeglBuffer* second = gimp_drawable_get_buffer(b);
        // GEGL converts both sides to this format, so drawables of different precision can be
        // compared. One step of an 8-bit perceptual sRGB sample counts as 65535 / 255 = 257.
        const Babl* format = babl_format("R'G'B'A u16");
        std::vector<uint16_t> rowA(static_cast<size_t>(width) * 4), rowB(rowA.size());
        largest = 0;
        differing = 0;
        for (int y = 0; y < height; ++y) {
            // One row at a time keeps memory to two rows whatever the height. The automatic stride
            // means packed rows, which is what the vectors are sized for.
            const GeglRectangle rect = {0, y, width, 1};
            gegl_buffer_get(first, &rect, 1.0, format, rowA.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
            gegl_buffer_get(second, &rect, 1.0, format, rowB.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
            for (size_t i = 0; i < rowA.size(); ++i) {
                const int d = std::abs(static_cast<int>(rowA[i]) - static_cast<int>(rowB[i]));
                largest = std::max(largest, d);
                // Counts samples, not pixels: a pixel that differs in red and alpha adds 2.
                differing += d != 0 ? 1 : 0;
            }
        }
        g_object_unref(first);
        g_object_unref(second);
    }
    if (a != nullptr) g_object_unref(a);
    if (b != nullptr) g_object_unref(b);
    GimpValueArray* results = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
    GIMP_VALUES_SET_INT(results, 1, largest);
    GIMP_VALUES_SET_INT(results, 2, differing);
    return results;
}

GList* QueryProcedures(GimpPlugIn*)
{
    // libgimp frees the list and its strings, hence the copies. Both names have to be known to
    // CreateProcedure.
    return g_list_append(g_list_append(nullptr, g_strdup("lumarine-test-compare")), g_strdup("lumarine-test-describe"));
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name)
{
    // The name picks the callback. Anything but the describe name gets Compare, so a third
    // procedure needs its own branch here as well as an entry in QueryProcedures.
    if (std::string(name) == "lumarine-test-describe") {
        GimpProcedure* procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Describe, nullptr, nullptr);
        gimp_procedure_set_documentation(procedure, "Describes an image's metadata", "For Lumarine's tests", name);
        gimp_procedure_set_attribution(procedure, "Lumarine", "Lumarine", "2026");
        // Part of the signature a script has to fill, though Describe does not read it.
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_NONINTERACTIVE, G_PARAM_READWRITE);
        gimp_procedure_add_image_argument(procedure, "image", "Image", "An image", FALSE, G_PARAM_READWRITE);
        gimp_procedure_add_string_return_value(procedure, "description", "Description", "The image's metadata",
                                               nullptr, G_PARAM_READWRITE);
        return procedure;
    }
    GimpProcedure* procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Compare, nullptr, nullptr);
    gimp_procedure_set_documentation(procedure, "Compares two drawables", "For Lumarine's tests", name);
    gimp_procedure_set_attribution(procedure, "Lumarine", "Lumarine", "2026");
    gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                     GIMP_RUN_NONINTERACTIVE, G_PARAM_READWRITE);
    gimp_procedure_add_drawable_argument(procedure, "first", "First", "A drawable", FALSE, G_PARAM_READWRITE);
    gimp_procedure_add_drawable_argument(procedure, "second", "Second", "The drawable to compare it with", FALSE,
                                         G_PARAM_READWRITE);
    // The range starts at -1 to admit the answer for unequal sizes. The order of the two
    // declarations fixes the indices 1 and 2 that Compare sets.
    gimp_procedure_add_int_return_value(procedure, "largest", "Largest", "The largest difference of a sample", -1,
                                        65535, 0, G_PARAM_READWRITE);
    gimp_procedure_add_int_return_value(procedure, "differing", "Differing", "Samples that differ", -1, G_MAXINT, 0,
                                        G_PARAM_READWRITE);
    return procedure;
}

gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**)
{
    // Tells GIMP that the plug-in has no translation catalogue to look for.
    return FALSE;
}

}  // namespace

G_BEGIN_DECLS
#define LUMARINE_TYPE_COMPARE (lumarine_compare_get_type())
G_DECLARE_FINAL_TYPE(LumarineCompare, lumarine_compare, LUMARINE, COMPARE, GimpPlugIn)
G_END_DECLS

struct _LumarineCompare {
    // Has to come first, since GObject casts between a pointer to this struct and one to its
    // parent.
    GimpPlugIn parent_instance;
};

// Expects functions named lumarine_compare_class_init and lumarine_compare_init, so the prefix
// here and their names change together.
G_DEFINE_TYPE(LumarineCompare, lumarine_compare, GIMP_TYPE_PLUG_IN)

static void lumarine_compare_class_init(LumarineCompareClass* klass)
{
    GimpPlugInClass* plugIn = GIMP_PLUG_IN_CLASS(klass);
    // libgimp calls these hooks: the first lists the names, the second builds the procedure for a
    // given name.
    plugIn->query_procedures = QueryProcedures;
    plugIn->create_procedure = CreateProcedure;
    plugIn->set_i18n = SetI18n;
}

static void lumarine_compare_init(LumarineCompare*) {}

// Expands to the program's main function, which hands control to libgimp with this type.
GIMP_MAIN(LUMARINE_TYPE_COMPARE)
