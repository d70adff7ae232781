#include "gimp/gimp2/OpenPng.h"

#include <libgimp/gimpui.h>

#include "gimp/Images.h"
#include "gimp/Transfer.h"

namespace lumarine::gimp {

gint32 OpenPng(const std::string& filename, bool interactive, std::string* error)
{
    gint32 image = kNoImage;
    bool profiled = false;
    hosting::PngMetadata metadata;
    if (!OpenThroughModule(filename, ImageMaker(filename, &image, &profiled), &metadata, error)) {
        // Rows delivered before the damage was found stay in no image.
        if (image != kNoImage) gimp_image_delete(image);
        return kNoImage;
    }
    TellSkippedChunks(filename, metadata);
    const OpenedMetadata opened = AttachOpenedMetadata(image, metadata, profiled);
    // Then the Exif and XMP data, which GIMP 2.10 has its loaders read of the file themselves.
    GFile* file = g_file_new_for_path(filename.c_str());
    if (GimpMetadata* tags = gimp_image_metadata_load_prepare(image, "image/png", file, nullptr)) {
        gimp_image_metadata_load_finish(image, "image/png", tags,
                                        MetadataStillToLoad(GIMP_METADATA_LOAD_ALL, profiled, opened),
                                        interactive ? TRUE : FALSE);
        g_object_unref(tags);
    }
    g_object_unref(file);
    gimp_image_set_filename(image, filename.c_str());
    return image;
}

}  // namespace lumarine::gimp
