// lumarine-test-compare: a GIMP plug-in for the tests that compares two drawables sample by sample,
// both read through GEGL as perceptual RGBA at 16 bits (gray, indexed and 8-bit drawables are
// converted exactly by babl; a drawable without alpha reads as opaque). It answers the largest
// difference of a sample (in 1/65535) and the number of samples that differ, or -1 for both when
// the sizes differ.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/gimp/DescribeImage.h"

namespace {

// GimpParamDef takes its texts as non-const pointers; the literals passed here must not be written
// to.
gchar* Text(const char* text)
{
    return const_cast<gchar*>(text);
}

// Declares both procedures to GIMP. Run reads the arguments by position, so their order here must
// match its indices: run-mode is 0, the drawables are 1 and 2, the image is 1. The result lists
// leave out the status, which GIMP expects in front of them.
void Query()
{
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode")},
        {GIMP_PDB_DRAWABLE, Text("first"), Text("A drawable")},
        {GIMP_PDB_DRAWABLE, Text("second"), Text("The drawable to compare it with")},
    };
    static const GimpParamDef results[] = {
        {GIMP_PDB_INT32, Text("largest"), Text("The largest difference of a sample, in 1/65535")},
        {GIMP_PDB_INT32, Text("differing"), Text("Samples that differ")},
    };
    gimp_install_procedure("lumarine-test-compare", "Compares two drawables", "For Lumarine's tests", "Lumarine",
                           "Lumarine", "2026", nullptr, "", GIMP_PLUGIN, G_N_ELEMENTS(arguments),
                           G_N_ELEMENTS(results), arguments, results);
    static const GimpParamDef describeArguments[] = {
        {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode")},
        {GIMP_PDB_IMAGE, Text("image"), Text("An image")},
    };
    static const GimpParamDef describeResults[] = {
        {GIMP_PDB_STRING, Text("description"), Text("The image's profile, resolution, unit and parasites")},
    };
    gimp_install_procedure("lumarine-test-describe", "Describes an image's metadata", "For Lumarine's tests",
                           "Lumarine", "Lumarine", "2026", nullptr, "", GIMP_PLUGIN, G_N_ELEMENTS(describeArguments),
                           G_N_ELEMENTS(describeResults), describeArguments, describeResults);
}

// GIMP reads the results after Run has returned, so they, and the text that one of them points to,
// must outlive the call. Three entries hold the status and at most two values.
GimpParam gResults[3];
std::string gDescription;

// Fills the second result with the image's description; Run sets the status before it. The pointer
// stored there is into gDescription, so it holds until that string is next assigned.
void Describe(gint32 image)
{
    std::string profile = "none";
    if (GimpColorProfile* p = gimp_image_get_color_profile(image)) {
        gsize length = 0;
        const guint8* bytes = gimp_color_profile_get_icc_profile(p, &length);
        // The ICC bytes belong to the profile object, so they are digested before it is released.
        profile = lumarine::gimptest::DescribeProfile(bytes, length, gimp_color_profile_get_description(p));
        g_object_unref(p);
    }
    std::map<std::string, std::string> parasites;
    for (const char* name : lumarine::gimptest::kDescribedParasites) {
        // A parasite that the image lacks gets no field at all, whereas one without data is
        // described as "-".
        if (GimpParasite* parasite = gimp_image_get_parasite(image, name)) {
            // The size is given because the data may hold zero bytes; a comment's closing zero is
            // kept and shows as 00.
            parasites[name] = std::string(static_cast<const char*>(gimp_parasite_data(parasite)),
                                          gimp_parasite_data_size(parasite));
            gimp_parasite_free(parasite);
        }
    }
    gdouble x = 0, y = 0;
    gimp_image_get_resolution(image, &x, &y);
    gDescription = lumarine::gimptest::DescribeImage(profile, parasites, x, y, gimp_image_get_unit(image));
    gResults[1].type = GIMP_PDB_STRING;
    gResults[1].data.d_string = const_cast<gchar*>(gDescription.c_str());
}

// Serves both procedures, told apart by name. It points GIMP at gResults and sets how many of its
// entries count.
void Run(const gchar* name, gint count, const GimpParam* arguments, gint* resultCount, GimpParam** results)
{
    // GEGL and babl must be initialised before the buffers and the pixel format below are used.
    gegl_init(nullptr, nullptr);
    if (std::string(name) == "lumarine-test-describe") {
        *resultCount = 2;
        *results = gResults;
        gResults[0].type = GIMP_PDB_STATUS;
        // With too few arguments the status is the only result, and the count is lowered to 1 so
        // that the unset text is not read.
        gResults[0].data.d_status = count < 2 ? GIMP_PDB_CALLING_ERROR : GIMP_PDB_SUCCESS;
        if (count >= 2) Describe(arguments[1].data.d_image);
        else *resultCount = 1;
        return;
    }
    *resultCount = 3;
    *results = gResults;
    gResults[0].type = GIMP_PDB_STATUS;
    gResults[0].data.d_status = GIMP_PDB_SUCCESS;
    gResults[1].type = GIMP_PDB_INT32;
    gResults[2].type = GIMP_PDB_INT32;
    // Set before the checks, so that an early return already carries the -1 that means no
    // comparison was made.
    gResults[1].data.d_int32 = -1;
    gResults[2].data.d_int32 = -1;
    if (count < 3) {
        gResults[0].data.d_status = GIMP_PDB_CALLING_ERROR;
        return;
    }
    const gint32 a = arguments[1].data.d_drawable;
    const gint32 b = arguments[2].data.d_drawable;
    const int width = gimp_drawable_width(a);
    const int height = gimp_drawable_height(a);
    // Differing sizes are an answer, not a failure: the status stays success and both values stay
    // -1.
    if (width != gimp_drawable_width(b) || height != gimp_drawable_height(b)) return;
    GeglBuffer* first = gimp_drawable_get_buffer(a);
    GeglBuffer* second = gimp_drawable_get_buffer(b);
    const Babl* format = babl_format("R'G'B'A u16");
    // Four samples a pixel, one row of each drawable at a time, so memory grows with the width and
    // not with the height.
    std::vector<uint16_t> rowA(static_cast<size_t>(width) * 4), rowB(rowA.size());
    int largest = 0;
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        // Rows are counted from each drawable's own top left corner, so where a layer lies in its
        // image makes no difference.
        const GeglRectangle rect = {0, y, width, 1};
        gegl_buffer_get(first, &rect, 1.0, format, rowA.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        gegl_buffer_get(second, &rect, 1.0, format, rowB.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        for (size_t i = 0; i < rowA.size(); ++i) {
            const int d = std::abs(static_cast<int>(rowA[i]) - static_cast<int>(rowB[i]));
            largest = std::max(largest, d);
            // Counts samples, not pixels: a pixel that differs in red and blue adds 2. Samples of
            // 1000 and 1257 make a difference of 257, one step at 8 bits.
            differing += d != 0 ? 1 : 0;
        }
    }
    // Each gimp_drawable_get_buffer gave a reference that is ours to release.
    g_object_unref(first);
    g_object_unref(second);
    gResults[1].data.d_int32 = largest;
    gResults[2].data.d_int32 = differing;
}

}  // namespace

// The two nulls are the init and quit hooks, which this plug-in does without. MAIN() refers to
// this table by its name, so the name must stay.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
