// The property list by which a host finds, names and classifies the module.
#include "resources/ResourceDefinitions.h"

namespace lumarine::resources {

const PropertyList& ModulePropertyList()
{
    static const PropertyList list{
        1, 0,
        {
            {"kind", {CodeField("8BIF")}},  // a file format module
            {"name", {PascalStringField("Lumarine")}},
            {"vers", {Int32Field(0x00010000)}},  // interface version 1.0
            // The host finds the entry point by this name, not by ordinal.
            {"wx86", {CStringField("PluginMain")}},
            {"hstm",
             {Int32Field(0),  // version of this property
              CodeField(kScriptingClass), CodeField("null"),
              Int16Field(static_cast<int16_t>(kTerminologyNumber)), CStringField("AdobeSDK Lumarine"),
              // The property has 36 bytes in the form hosts read: a zero word follows the scope
              // text, which already ends on a multiple of 4.
              ZerosField(4)}},
            // Image modes 1 (grayscale) and 3 (RGB).
            {"mode", {FlagBitsField(4, {1, 3})}},
            {"enbl", {CStringField("true")}},
            {"fmTC", {CodeField("PNGf"), CodeField("8BIM")}},
            {"RdTy", {CodeField("PNGf"), CodeField("    ")}},
            {"RdEx", {CharsField("PNG ")}},
            {"WrEx", {CharsField("PNG ")}},
            // The host asks the file filter only about files with this extension.
            {"fftE", {CharsField("PNG ")}},
            // Reads and writes the format.
            {"fmtf", {FlagBitsField(4, {2, 3, 4})}},
            // Rows, then columns: the limits of the host's signed 16-bit size fields.
            {"mxsz", {Int16Field(32767), Int16Field(32767)}},
            // Channels per image mode 0 to 11: gray with or without alpha, RGB with or without
            // alpha, at 8 (modes 1, 3) or 16 bits (modes 10, 11).
            {"mxch", {Int16ListField({0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 2, 4})}},
        }};
    return list;
}

}  // namespace lumarine::resources
