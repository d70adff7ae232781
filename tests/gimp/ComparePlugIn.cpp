// lumarine-test-compare: a GIMP plug-in for the tests that compares two drawables sample by sample,
// both read through GEGL as perceptual RGBA at 16 bits (gray, indexed and 8-bit drawables are
// converted exactly by babl; a drawable without alpha reads as opaque). It answers the largest
// difference of a sample (in 1/65535) and the number of samples that differ, or -1 for both when
// the sizes differ.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

gchar* Text(const char* text)
{
    return const_cast<gchar*>(text);
}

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
}

GimpParam gResults[3];

void Run(const gchar*, gint count, const GimpParam* arguments, gint* resultCount, GimpParam** results)
{
    gegl_init(nullptr, nullptr);
    *resultCount = 3;
    *results = gResults;
    gResults[0].type = GIMP_PDB_STATUS;
    gResults[0].data.d_status = GIMP_PDB_SUCCESS;
    gResults[1].type = GIMP_PDB_INT32;
    gResults[2].type = GIMP_PDB_INT32;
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
    if (width != gimp_drawable_width(b) || height != gimp_drawable_height(b)) return;
    GeglBuffer* first = gimp_drawable_get_buffer(a);
    GeglBuffer* second = gimp_drawable_get_buffer(b);
    const Babl* format = babl_format("R'G'B'A u16");
    std::vector<uint16_t> rowA(static_cast<size_t>(width) * 4), rowB(rowA.size());
    int largest = 0;
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        const GeglRectangle rect = {0, y, width, 1};
        gegl_buffer_get(first, &rect, 1.0, format, rowA.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        gegl_buffer_get(second, &rect, 1.0, format, rowB.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        for (size_t i = 0; i < rowA.size(); ++i) {
            const int d = std::abs(static_cast<int>(rowA[i]) - static_cast<int>(rowB[i]));
            largest = std::max(largest, d);
            differing += d != 0 ? 1 : 0;
        }
    }
    g_object_unref(first);
    g_object_unref(second);
    gResults[1].data.d_int32 = largest;
    gResults[2].data.d_int32 = differing;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
