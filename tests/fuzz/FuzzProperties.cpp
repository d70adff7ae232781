// What the command-line host trusts before it calls into a module: the property list ("PIPL")
// and the scripting terminology ("AETE") decoded from the module file, and the resource block and
// ELF sections they are found in. The first byte chooses what the rest is:
//   0: a property list. One that decodes is written again by the resource serializer from what
//      was decoded; that must decode to the same properties and be written again byte for byte.
//   1: a terminology. One that decodes, written again, must give back exactly the input, since
//      the decoder keeps every field and refuses bytes after the end.
//   2: a whole module file. Every resource that its directory lists must be readable by its key;
//      a property list and terminology found in it go through the checks above, and the host's
//      loading rule (a format module naming its entry point) is applied.
//   3: a resource block, carried in an ELF file made here (the second byte chooses 32 or 64 bits
//      and the byte order): the host must list exactly the entries that the block's directory
//      holds, as read here, and hand out each entry's own bytes.
//   4: a recipe for a property list of known and unknown keys, other vendors' properties and
//      repeated keys with values of every kind, written by the serializer: the host must decode
//      it, and it then goes through the checks of 0.
//   5: a recipe for a terminology, written by the serializer: the host must decode it, to the
//      values of the recipe, and it then goes through the checks of 1.
// The last two keep the decoders from passing by refusing what they should read, and put values
// where the seeds of the others have equal ones (rows and columns, type and creator).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/PluginProperties.h"
#include "host/ResourceReader.h"
#include "protocol/HostInterface.h"
#include "resources/ResourceDefinitions.h"
#include "resources/ResourceSerializer.h"
#include "tests/fuzz/ElfImage.h"
#include "tests/fuzz/FuzzChecks.h"

using namespace lumarine;

namespace {

bool SameProperties(const host::PluginProperties& a, const host::PluginProperties& b, std::string* which)
{
    const auto differ = [which](const char* name) {
        *which = name;
        return false;
    };
    if (a.kind != b.kind) return differ("kind");
    if (a.name != b.name) return differ("name");
    if (a.entryPoint != b.entryPoint) return differ("entry point");
    if (a.version != b.version) return differ("version");
    if (a.modes != b.modes) return differ("modes");
    if (a.enable != b.enable) return differ("enabling condition");
    if (a.fileType != b.fileType || a.fileCreator != b.fileCreator) return differ("file type and creator");
    if (a.readTypes != b.readTypes || a.readCreators != b.readCreators) return differ("read types");
    if (a.readExtensions != b.readExtensions) return differ("read extensions");
    if (a.writeExtensions != b.writeExtensions) return differ("write extensions");
    if (a.filterExtensions != b.filterExtensions) return differ("filter extensions");
    if (a.formatFlags != b.formatFlags || a.formatFlagBits != b.formatFlagBits) return differ("format flags");
    if (a.maxRows != b.maxRows || a.maxColumns != b.maxColumns) return differ("size limits");
    if (a.maxChannels != b.maxChannels) return differ("channel limits");
    if (a.scriptingVersion != b.scriptingVersion || a.scriptingClass != b.scriptingClass ||
        a.scriptingEvent != b.scriptingEvent || a.terminologyNumber != b.terminologyNumber ||
        a.scriptingName != b.scriptingName)
        return differ("scripting properties");
    if (a.keys != b.keys) return differ("keys");
    return true;
}

int FlagBytes(const std::vector<int>& bits, int least)
{
    int bytes = least;
    for (int bit : bits) bytes = std::max(bytes, bit / 8 + 1);
    return bytes;
}

std::vector<std::string> Concatenated(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& part : parts) all += part;
    return {all};
}

// The decoded properties as the serializer's definitions, one property for each key in its stored
// order: list-valued keys (which gather every occurrence) carry everything at their first
// occurrence and nothing at later ones, the others (where the last occurrence counts) carry their
// value at each; keys the host does not know carry no data, as the decoder keeps only the key.
resources::PropertyList Definitions(const host::PluginProperties& p)
{
    resources::PropertyList list;
    std::vector<std::string> listed;
    for (const std::string& key : p.keys) {
        resources::Property property;
        property.key = key;
        std::vector<resources::Field>& data = property.data;
        const bool first = std::find(listed.begin(), listed.end(), key) == listed.end();
        listed.push_back(key);
        if (key == "kind") {
            data.push_back(resources::CodeField(p.kind));
        } else if (key == "name") {
            data.push_back(resources::PascalStringField(p.name));
        } else if (key == "wx86") {
            data.push_back(resources::CStringField(p.entryPoint));
        } else if (key == "vers") {
            data.push_back(resources::Int32Field(p.version));
        } else if (key == "mode") {
            data.push_back(resources::FlagBitsField(FlagBytes(p.modes, 0), p.modes));
        } else if (key == "enbl") {
            data.push_back(resources::CStringField(p.enable));
        } else if (key == "fmTC") {
            data.push_back(resources::CodeField(p.fileType));
            data.push_back(resources::CodeField(p.fileCreator));
        } else if (key == "RdTy") {
            for (size_t i = 0; first && i < p.readTypes.size(); ++i) {
                data.push_back(resources::CodeField(p.readTypes[i]));
                data.push_back(resources::CodeField(p.readCreators[i]));
            }
        } else if (key == "RdEx" || key == "WrEx" || key == "fftE") {
            const std::vector<std::string>& extensions = key == "RdEx"   ? p.readExtensions
                                                         : key == "WrEx" ? p.writeExtensions
                                                                         : p.filterExtensions;
            if (first)
                for (const std::string& all : Concatenated(extensions)) data.push_back(resources::CharsField(all));
        } else if (key == "fmtf") {
            data.push_back(resources::FlagBitsField(FlagBytes(p.formatFlagBits, 4), p.formatFlagBits));
        } else if (key == "mxsz") {
            data.push_back(resources::Int16Field(static_cast<int16_t>(p.maxRows)));
            data.push_back(resources::Int16Field(static_cast<int16_t>(p.maxColumns)));
        } else if (key == "mxch") {
            data.push_back(resources::Int16ListField(std::vector<int>(p.maxChannels.begin(), p.maxChannels.end())));
        } else if (key == "hstm") {
            data.push_back(resources::Int32Field(p.scriptingVersion));
            data.push_back(resources::CodeField(p.scriptingClass));
            data.push_back(resources::CodeField(p.scriptingEvent));
            data.push_back(resources::Int16Field(static_cast<int16_t>(p.terminologyNumber)));
            data.push_back(resources::CStringField(p.scriptingName));
        }
        list.properties.push_back(std::move(property));
    }
    return list;
}

resources::Terminology Definitions(const host::Terminology& t)
{
    resources::Terminology out;
    out.formatMarker = static_cast<int16_t>(t.formatMarker);
    out.majorVersion = t.majorVersion;
    out.minorVersion = t.minorVersion;
    out.languageCode = static_cast<int16_t>(t.languageCode);
    out.scriptCode = static_cast<int16_t>(t.scriptCode);
    resources::TermClass termClass{t.className, t.classId, t.classDescription, {}};
    for (const host::TerminologyProperty& p : t.properties)
        termClass.properties.push_back({p.name, p.id, p.type, p.description, p.flags});
    out.suites.push_back({t.suiteName, t.suiteDescription, t.suiteId, static_cast<int16_t>(t.suiteLevel),
                          static_cast<int16_t>(t.suiteVersion), {termClass}});
    return out;
}

// The host's checks that stand on the list: whatever it declares, a save it accepts must be of a
// declared mode, within the size limits and of a written extension.
void CheckAcceptance(const host::PluginProperties& p)
{
    const int16_t modes[] = {plugInModeBitmap, plugInModeGrayScale, plugInModeRGBColor, plugInModeGray16,
                             plugInModeRGB48, -1, 200};
    for (int16_t mode : modes) {
        for (const char* extension : {"png", ".PNG", "", "pn"}) {
            std::string why;
            const bool accepted = host::PluginAcceptsSave(p, mode, 3, 100, 200, extension, &why);
            if (accepted) {
                fuzz::Require(host::PluginAcceptsMode(p, mode), "a save accepted in an undeclared mode");
                fuzz::Require(100 <= p.maxRows && 200 <= p.maxColumns, "a save accepted beyond the size limits");
                fuzz::Require(host::PluginWritesExtension(p, extension), "a save accepted for an unwritten extension");
            } else {
                fuzz::Require(!why.empty(), "a save refused without a reason");
            }
            std::string openWhy;
            const bool opens = host::PluginAcceptsOpen(p, extension, &openWhy);
            fuzz::Require(opens == host::PluginReadsExtension(p, extension), "the open check is not the read extensions");
            fuzz::Require(opens || !openWhy.empty(), "an open refused without a reason");
            fuzz::Require(host::PluginHandlesExtension(p, extension) ==
                              (host::PluginReadsExtension(p, extension) || host::PluginWritesExtension(p, extension)),
                          "handled extensions are not the read and written ones");
        }
    }
}

void CheckPropertyList(const std::vector<uint8_t>& bytes)
{
    host::PluginProperties decoded;
    std::string error;
    if (!host::DecodePropertyList(bytes, &decoded, &error)) {
        fuzz::Require(!error.empty(), "a property list refused without a message");
        return;
    }
    CheckAcceptance(decoded);
    std::vector<uint8_t> again;
    try {
        again = resources::SerializePropertyList(Definitions(decoded));
    } catch (const std::exception& e) {
        fuzz::Fail(std::string("the serializer cannot write what the decoder gave: ") + e.what());
    }
    host::PluginProperties redecoded;
    if (!host::DecodePropertyList(again, &redecoded, &error)) fuzz::Fail("the property list written again does not decode: " + error);
    std::string which;
    if (!SameProperties(decoded, redecoded, &which)) fuzz::Fail("the property list written again decodes to another " + which);
    fuzz::Require(resources::SerializePropertyList(Definitions(redecoded)) == again,
                  "the property list written a second time differs from the first");
}

void CheckTerminology(const std::vector<uint8_t>& bytes)
{
    host::Terminology decoded;
    std::string error;
    if (!host::DecodeTerminology(bytes, &decoded, &error)) {
        fuzz::Require(!error.empty(), "a terminology refused without a message");
        return;
    }
    std::vector<uint8_t> again;
    try {
        again = resources::SerializeTerminology(Definitions(decoded));
    } catch (const std::exception& e) {
        fuzz::Fail(std::string("the serializer cannot write what the decoder gave: ") + e.what());
    }
    fuzz::Require(again == bytes, "the terminology written again differs from the bytes decoded");
}

// The resources of a module file as the host reads them, and what it then trusts.
void CheckModuleFile(const std::vector<uint8_t>& file, std::vector<host::ResourceKey>* listed)
{
    std::string error;
    if (!host::ListResourcesInImage(file, listed, &error)) {
        fuzz::Require(!error.empty(), "a module file refused without a message");
        std::vector<uint8_t> bytes;
        std::string readError;
        fuzz::Require(!host::ReadResourceFromImage(file, "PIPL", 16000, 1033, &bytes, &readError),
                      "a resource read from a file whose directory cannot be listed");
        return;
    }
    for (const host::ResourceKey& key : *listed) {
        if (key.type.empty()) continue;  // a stored name that no key can ask for
        std::vector<uint8_t> bytes;
        const bool read = host::ReadResourceFromImage(file, key.type, key.number, key.language, &bytes, &error);
        fuzz::Require(read, "a listed resource cannot be read: " + error);
    }
    std::vector<uint8_t> list, terminology;
    std::string why;
    if (host::ReadResourceFromImage(file, "PIPL", host::kPluginPropertyListNumber, host::kPluginResourceLanguage,
                                    &list, &why)) {
        CheckPropertyList(list);
        host::PluginProperties properties;
        if (host::DecodePropertyList(list, &properties, &why) && properties.kind == "8BIF" &&
            !properties.entryPoint.empty() && properties.terminologyNumber != 0 &&
            host::ReadResourceFromImage(file, "AETE", properties.terminologyNumber, host::kPluginResourceLanguage,
                                        &terminology, &why))
            CheckTerminology(terminology);
    }
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameType(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// The block's directory read here, by its layout: the entries when the whole directory is sound
// (magic, version, size, every entry's bytes inside the block), or false.
struct Entry {
    std::string type;
    uint16_t number, language;
    uint32_t offset, size;
};
bool Directory(const std::vector<uint8_t>& block, std::vector<Entry>* entries)
{
    if (block.size() < 12 || std::memcmp(block.data(), "LMRS", 4) != 0 || Le16(&block[4]) != 1 ||
        Le32(&block[8]) != block.size())
        return false;
    const size_t count = Le16(&block[6]);
    if ((block.size() - 12) / 20 < count) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &block[12 + 20 * i];
        Entry entry;
        const char* type = reinterpret_cast<const char*>(e);
        entry.type.assign(type, strnlen(type, 8));
        entry.number = Le16(e + 8);
        entry.language = Le16(e + 10);
        entry.offset = Le32(e + 12);
        entry.size = Le32(e + 16);
        if (entry.offset > block.size() || entry.size > block.size() - entry.offset) return false;
        entries->push_back(entry);
    }
    return true;
}

void CheckCarriedBlock(const std::vector<uint8_t>& block, uint8_t form)
{
    const std::vector<uint8_t> file = fuzz::ElfImageWithResources(block, (form & 1) != 0, (form & 2) != 0);
    std::vector<Entry> entries;
    const bool sound = Directory(block, &entries);
    std::vector<host::ResourceKey> listed;
    CheckModuleFile(file, &listed);
    std::string error;
    std::vector<host::ResourceKey> again;
    const bool listedAgain = host::ListResourcesInImage(file, &again, &error);
    fuzz::Require(listedAgain == sound, sound ? "a sound directory refused: " + error : "a damaged directory listed");
    if (!sound) return;
    fuzz::Require(listed.size() == entries.size(), "listed another number of resources than the directory holds");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        fuzz::Require(listed[i].type == entry.type && listed[i].number == entry.number &&
                          listed[i].language == entry.language,
                      "listed another key than entry " + std::to_string(i) + " holds");
        if (entry.type.empty()) continue;
        // The first entry of the same key (types without regard to case) is the one handed out.
        size_t first = 0;
        while (!(SameType(entries[first].type, entry.type) && entries[first].number == entry.number &&
                 entries[first].language == entry.language))
            ++first;
        std::vector<uint8_t> bytes;
        const bool read = host::ReadResourceFromImage(file, entry.type, entry.number, entry.language, &bytes, &error);
        fuzz::Require(read, "entry " + std::to_string(i) + " cannot be read: " + error);
        const uint8_t* start = block.data() + entries[first].offset;
        fuzz::Require(bytes == std::vector<uint8_t>(start, start + entries[first].size),
                      "entry " + std::to_string(i) + " handed out other bytes than its own");
    }
}

// Reads a recipe: each call takes what it needs from the bytes, zeros once they run out.
class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
    std::string text(size_t count, bool noNul)
    {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            const char c = static_cast<char>(byte());
            out.push_back(noNul && c == 0 ? 'x' : c);
        }
        return out;
    }
    std::string code() { return text(4, false); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::vector<int> Bits(Recipe& r, int bytes)
{
    std::vector<int> bits;
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = r.byte();
        for (int j = 0; j < 8; ++j)
            if ((b & (0x80 >> j)) != 0) bits.push_back(8 * i + j);
    }
    return bits;
}

void CheckPropertyRecipe(const uint8_t* data, size_t size)
{
    static const char* const kKeys[] = {"kind", "name", "wx86", "vers", "mode", "enbl", "fmTC", "RdTy",
                                        "RdEx", "WrEx", "fftE", "fmtf", "mxsz", "mxch", "hstm", "zzzz"};
    Recipe r(data, size);
    resources::PropertyList list;
    while (!r.done() && list.properties.size() < 64) {
        const uint8_t choice = r.byte();
        resources::Property property;
        property.key = kKeys[choice % 16];
        if ((choice & 0x80) != 0) property.vendor = "ADBE";
        property.id = r.byte();
        std::vector<resources::Field>& f = property.data;
        const std::string& key = property.key;
        if (key == "kind") {
            f.push_back(resources::CodeField(r.code()));
        } else if (key == "name") {
            f.push_back(resources::PascalStringField(r.text(r.byte(), false)));
        } else if (key == "wx86") {
            f.push_back(resources::CStringField(r.text(1 + r.byte() % 40, true)));
        } else if (key == "vers") {
            f.push_back(resources::Int32Field(r.u32()));
        } else if (key == "mode" || key == "fmtf") {
            const int bytes = r.byte() % 9 + (key == "fmtf" ? 4 : 0);
            f.push_back(resources::FlagBitsField(bytes, Bits(r, bytes)));
        } else if (key == "enbl") {
            f.push_back(resources::CStringField(r.text(r.byte() % 40, true)));
        } else if (key == "fmTC") {
            f.push_back(resources::CodeField(r.code()));
            f.push_back(resources::CodeField(r.code()));
        } else if (key == "RdTy") {
            for (int n = r.byte() % 5; n > 0; --n) {
                f.push_back(resources::CodeField(r.code()));
                f.push_back(resources::CodeField(r.code()));
            }
        } else if (key == "RdEx" || key == "WrEx" || key == "fftE") {
            f.push_back(resources::CharsField(r.text(4 * (r.byte() % 5), false)));
        } else if (key == "mxsz") {
            f.push_back(resources::Int16Field(static_cast<int16_t>(r.u16())));
            f.push_back(resources::Int16Field(static_cast<int16_t>(r.u16())));
        } else if (key == "mxch") {
            std::vector<int> limits;
            for (int n = r.byte() % 12; n > 0; --n) limits.push_back(static_cast<int16_t>(r.u16()));
            f.push_back(resources::Int16ListField(limits));
        } else if (key == "hstm") {
            f.push_back(resources::Int32Field(r.u32()));
            f.push_back(resources::CodeField(r.code()));
            f.push_back(resources::CodeField(r.code()));
            f.push_back(resources::Int16Field(static_cast<int16_t>(r.u16())));
            f.push_back(resources::CStringField(r.text(r.byte() % 40, true)));
        } else {
            f.push_back(resources::CharsField(r.text(r.byte() % 16, false)));
        }
        list.properties.push_back(std::move(property));
    }
    const std::vector<uint8_t> bytes = resources::SerializePropertyList(list);
    host::PluginProperties decoded;
    std::string error;
    const bool ok = host::DecodePropertyList(bytes, &decoded, &error);
    fuzz::Require(ok, "a serialized property list refused: " + error);
    // What a host takes from it, by the rules of the list: the known keys of vendor 8BIM only.
    std::vector<std::string> keys;
    for (const resources::Property& property : list.properties)
        if (property.vendor == "8BIM") keys.push_back(property.key);
    fuzz::Require(decoded.keys == keys, "decoded other keys than the list holds");
    // The last occurrence of a single-valued key counts, every occurrence of a list-valued one.
    std::string kind;
    int rows = 0, columns = 0;
    std::vector<std::string> readTypes, readCreators;
    std::string readExtensions;
    for (const resources::Property& property : list.properties) {
        if (property.vendor != "8BIM") continue;
        const std::vector<resources::Field>& f = property.data;
        if (property.key == "kind") kind = f[0].text;
        if (property.key == "mxsz") rows = static_cast<int>(f[0].value), columns = static_cast<int>(f[1].value);
        if (property.key == "RdEx") readExtensions += f[0].text;
        for (size_t i = 0; property.key == "RdTy" && i < f.size(); i += 2) {
            readTypes.push_back(f[i].text);
            readCreators.push_back(f[i + 1].text);
        }
    }
    std::string decodedExtensions;
    for (const std::string& extension : decoded.readExtensions) decodedExtensions += extension;
    fuzz::Require(decoded.kind == kind, "decoded another module kind than the last given");
    fuzz::Require(decoded.maxRows == rows && decoded.maxColumns == columns, "decoded other size limits than the last given");
    fuzz::Require(decoded.readTypes == readTypes && decoded.readCreators == readCreators,
                  "decoded other read types than those given");
    fuzz::Require(decodedExtensions == readExtensions, "decoded other read extensions than those given");
    CheckPropertyList(bytes);
}

void CheckTerminologyRecipe(const uint8_t* data, size_t size)
{
    Recipe r(data, size);
    host::Terminology t;
    t.formatMarker = 1;
    t.majorVersion = r.byte();
    t.minorVersion = r.byte();
    t.languageCode = r.u16();
    t.scriptCode = r.u16();
    t.suiteName = r.text(r.byte(), false);
    t.suiteDescription = r.text(r.byte(), false);
    t.suiteId = r.code();
    t.suiteLevel = r.u16();
    t.suiteVersion = r.u16();
    t.className = r.text(r.byte(), false);
    t.classId = r.code();
    t.classDescription = r.text(r.byte(), false);
    while (!r.done() && t.properties.size() < 200) {
        host::TerminologyProperty p;
        p.name = r.text(r.byte(), false);
        p.id = r.code();
        p.type = r.code();
        p.description = r.text(r.byte(), false);
        p.flags = r.u16();
        t.properties.push_back(p);
    }
    const std::vector<uint8_t> bytes = resources::SerializeTerminology(Definitions(t));
    host::Terminology decoded;
    std::string error;
    const bool ok = host::DecodeTerminology(bytes, &decoded, &error);
    fuzz::Require(ok, "a serialized terminology refused: " + error);
    bool same = decoded.majorVersion == t.majorVersion && decoded.minorVersion == t.minorVersion &&
                decoded.languageCode == t.languageCode && decoded.scriptCode == t.scriptCode &&
                decoded.suiteName == t.suiteName && decoded.suiteDescription == t.suiteDescription &&
                decoded.suiteId == t.suiteId && decoded.suiteLevel == t.suiteLevel &&
                decoded.suiteVersion == t.suiteVersion && decoded.className == t.className &&
                decoded.classId == t.classId && decoded.classDescription == t.classDescription &&
                decoded.properties.size() == t.properties.size();
    for (size_t i = 0; same && i < t.properties.size(); ++i) {
        const host::TerminologyProperty& a = decoded.properties[i];
        const host::TerminologyProperty& b = t.properties[i];
        same = a.name == b.name && a.id == b.id && a.type == b.type && a.description == b.description && a.flags == b.flags;
    }
    fuzz::Require(same, "a serialized terminology decoded to other values");
    CheckTerminology(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    std::vector<host::ResourceKey> listed;
    switch (data[0] % 6) {
    case 0: CheckPropertyList(rest); break;
    case 1: CheckTerminology(rest); break;
    case 2: CheckModuleFile(rest, &listed); break;
    case 3:
        if (rest.empty()) return 0;
        CheckCarriedBlock(std::vector<uint8_t>(rest.begin() + 1, rest.end()), rest[0]);
        break;
    case 4: CheckPropertyRecipe(rest.data(), rest.size()); break;
    default: CheckTerminologyRecipe(rest.data(), rest.size()); break;
    }
    return 0;
}
