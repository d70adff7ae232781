// What a host learns about a module from the resources in its file: the property list ("PIPL")
// that says what kind of module it is, its entry point, the image modes, file types and size
// limits it handles, and the scripting terminology ("AETE") that names its scripting parameters.
#ifndef LUMARINE_HOST_PLUGINPROPERTIES_H
#define LUMARINE_HOST_PLUGINPROPERTIES_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::host {

// Where a host looks for a module's property list: resource "PIPL" of this number and language.
constexpr uint16_t kPluginPropertyListNumber = 16000;
constexpr uint16_t kPluginResourceLanguage = 1033;

// Four-character codes are given as their four characters in reading order ("8BIF"), whatever
// their stored order. A property that the list does not hold leaves its field as it is here.
// A property that occurs twice: the list-valued ones gather every occurrence, the others keep
// the last one.
struct PluginProperties {
    std::string kind;                      // "kind", e.g. "8BIF" for a file format module
    std::string name;                      // "name"
    std::string entryPoint;                // "wx86": the exported name of the entry point
    uint32_t version = 0;                  // "vers"
    std::vector<int> modes;                // "mode": the image mode numbers whose bits are set
    std::string enable;                    // "enbl"
    std::string fileType, fileCreator;     // "fmTC"
    std::vector<std::string> readTypes;    // "RdTy": the type of each (type, creator) pair
    std::vector<std::string> readCreators; // "RdTy": the creator of each pair
    std::vector<std::string> readExtensions, writeExtensions, filterExtensions;  // "RdEx", "WrEx", "fftE"
    uint32_t formatFlags = 0;              // "fmtf": the stored 32-bit little-endian value
    std::vector<int> formatFlagBits;       // "fmtf": the bits set, counted from the first byte's top bit
    int maxRows = 0, maxColumns = 0;       // "mxsz"
    std::vector<int16_t> maxChannels;      // "mxch": per image mode, from mode 0
    uint32_t scriptingVersion = 0;         // "hstm"
    std::string scriptingClass, scriptingEvent;
    uint16_t terminologyNumber = 0;
    std::string scriptingName;
    std::vector<std::string> keys;         // every key, in stored order (vendor "8BIM" only)
};

// Decodes a property list. Properties of vendors other than "8BIM" and keys this host does not
// know are stepped over. Malformed bytes (cut short, a length that is not a multiple of 4 or
// passes the end, data too short for its key, bytes after the last property) are refused with
// a sentence in `error`; nothing outside `bytes` is read.
bool DecodePropertyList(const std::vector<uint8_t>& bytes, PluginProperties* out, std::string* error);

struct TerminologyProperty {
    std::string name, id, type, description;
    uint16_t flags = 0;
};

// A scripting terminology of one suite declaring one class, the form that modules like this one
// carry. Terminologies with events, elements, comparison operators, enumerations or more than
// one suite or class are refused as beyond this host, not misread.
struct Terminology {
    uint16_t formatMarker = 0;
    uint8_t majorVersion = 0, minorVersion = 0;
    uint16_t languageCode = 0, scriptCode = 0;
    std::string suiteName, suiteDescription, suiteId;
    uint16_t suiteLevel = 0, suiteVersion = 0;
    std::string className, classId, classDescription;
    std::vector<TerminologyProperty> properties;
};

bool DecodeTerminology(const std::vector<uint8_t>& bytes, Terminology* out, std::string* error);

// Whether the list sets the bit of this image mode. Nothing else counts: a list that declares
// grayscale (1) does not thereby declare 16-bit grayscale (10).
bool PluginAcceptsMode(const PluginProperties& properties, int16_t mode);

// Whether the extension is among those the module reads or writes. Extensions compare without
// regard to case, a leading "." and trailing blanks: "png", ".PNG" and "PNG " are the same.
bool PluginHandlesExtension(const PluginProperties& properties, const std::string& extension);
bool PluginReadsExtension(const PluginProperties& properties, const std::string& extension);
bool PluginWritesExtension(const PluginProperties& properties, const std::string& extension);
// Whether the host should ask the module's file filter about files with this extension.
bool PluginFiltersExtension(const PluginProperties& properties, const std::string& extension);

// The host's checks before it offers the module a document, by what the list declares. Each
// answers false with the reason in `why`.
// Save: the mode's bit, the channel limit of that mode, the size limits, and a written extension.
bool PluginAcceptsSave(const PluginProperties& properties, int16_t mode, int channels, int32_t rows,
                       int32_t columns, const std::string& extension, std::string* why);
// Open: a read extension (the mode and size become known only from the module's header pass).
bool PluginAcceptsOpen(const PluginProperties& properties, const std::string& extension, std::string* why);

}  // namespace lumarine::host

#endif
