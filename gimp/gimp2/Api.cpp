#include "gimp/Images.h"

#include <fcntl.h>
#include <libgimp/gimpui.h>
#include <unistd.h>
#include <zlib.h>

namespace lumarine::gimp {

GeglBuffer* AddBackgroundLayer(ImageId image, const LayerShape& shape)
{
    const gint32 layer = gimp_layer_new(image, "Background", shape.width, shape.height, LayerTypeOf(shape), 100.0,
                                        GIMP_LAYER_MODE_NORMAL);
    if (layer < 0 || !gimp_image_insert_layer(image, layer, 0, 0)) return nullptr;
    return gimp_drawable_get_buffer(layer);
}

void SetUnitToMillimetres(ImageId image)
{
    gimp_image_set_unit(image, GIMP_UNIT_MM);
}

std::vector<std::string> MetadataTagNames(ImageId image)
{
    std::vector<std::string> tags;
    GimpMetadata* metadata = gimp_image_get_metadata(image);
    if (metadata == nullptr) return tags;
    // GIMP 2.10 offers its metadata's tags only as its serialised form: <tag name="...">.
    gchar* xml = gimp_metadata_serialize(metadata);
    const std::string text = xml != nullptr ? xml : "";
    g_free(xml);
    g_object_unref(metadata);
    const std::string open = "<tag name=\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        tags.push_back(text.substr(at, text.find('"', at) - at));
    }
    return tags;
}

GimpImageBaseType BaseTypeOfImage(ImageId image)
{
    return gimp_image_base_type(image);
}

gconstpointer ParasiteData(const GimpParasite* parasite, guint32* size)
{
    *size = static_cast<guint32>(gimp_parasite_data_size(parasite));
    return gimp_parasite_data(parasite);
}

void BackgroundColour(bool gray, double colour[3])
{
    GimpRGB rgb;
    gimp_context_get_background(&rgb);
    colour[0] = gray ? gimp_rgb_luminance(&rgb) : rgb.r;
    colour[1] = rgb.g;
    colour[2] = rgb.b;
}

namespace {
// A PNG of one black pixel: what GIMP's metadata code writes its chunks into.
bool WriteLeastPng(int fd)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t header[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
    const uint8_t row[2] = {0, 0};
    uint8_t data[64];
    uLongf size = sizeof data;
    if (compress2(data, &size, row, sizeof row, Z_BEST_COMPRESSION) != Z_OK) return false;
    hosting::OutputStream out(fd);
    std::string why;
    return out.write(kSignature, sizeof kSignature) && hosting::WritePngChunk(out, "IHDR", header, sizeof header, &why) &&
           hosting::WritePngChunk(out, "IDAT", data, size, &why) && hosting::WritePngChunk(out, "IEND", nullptr, 0, &why) &&
           out.flush();
}
}  // namespace

std::vector<hosting::PngChunkData> MetadataChunks(ImageId image)
{
    std::vector<hosting::PngChunkData> chunks;
    GimpMetadataSaveFlags flags = static_cast<GimpMetadataSaveFlags>(0);
    // The flags follow GIMP's preferences (export Exif, XMP, IPTC), as they do for file-png.
    GimpMetadata* metadata = gimp_image_metadata_save_prepare(image, "image/png", &flags);
    if (metadata == nullptr) return chunks;
    // file-png writes the profile itself, and by default no thumbnail.
    flags = static_cast<GimpMetadataSaveFlags>(flags & (GIMP_METADATA_SAVE_EXIF | GIMP_METADATA_SAVE_XMP |
                                                        GIMP_METADATA_SAVE_IPTC));
    // GIMP's code writes the data into a PNG file as exiv2 does (zTXt and iTXt chunks); it is
    // made to write them into a PNG of one pixel, whose chunks are then the export's. The file
    // is made and removed here: it holds nothing of the user's but the metadata.
    gchar* path = nullptr;
    const int fd = g_file_open_tmp("lumarine-metadata-XXXXXX.png", &path, nullptr);
    if (fd >= 0) {
        if (WriteLeastPng(fd)) {
            GFile* file = g_file_new_for_path(path);
            // exiv2 may put a new file in the old one's place: it is opened again by name.
            const int written = gimp_image_metadata_save_finish(image, "image/png", metadata, flags, file, nullptr)
                                    ? ::open(path, O_RDONLY | O_CLOEXEC)
                                    : -1;
            if (written >= 0) {
                hosting::PngChunkWalker walker(written);
                hosting::PngChunk chunk;
                while (walker.next(&chunk) && chunk.wellFormed() && !chunk.is("IEND")) {
                    if (chunk.is("IHDR") || chunk.is("IDAT")) continue;
                    hosting::PngChunkData data{chunk.type(), {}};
                    if (walker.readWhole(&data.data) != hosting::ChunkCheck::matches) break;
                    chunks.push_back(std::move(data));
                }
                ::close(written);
            }
            g_object_unref(file);
        }
        ::close(fd);
        ::unlink(path);
    }
    g_free(path);
    g_object_unref(metadata);
    return chunks;
}

}  // namespace lumarine::gimp

