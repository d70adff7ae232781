/*
 * Decodes two little-endian resources of a plug-in, its property list and its scripting
 * terminology, and answers from the decoded properties which modes, sizes and file extensions the
 * module declares. Both decoders read through a Cursor whose first failure sticks, so they can
 * make many reads in a row and test once. They fill a local result and move it to the caller only
 * when the whole range has been accepted, so a refusal leaves *out as it was.
 */
#include "host/PluginProperties.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace lumarine::host {
namespace {

// Reads through a byte range and never past it: each read states what it is for, so that a short
// range is refused with a sentence that names the item.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size, std::string* error, std::string context)
        : data_(data), size_(size), error_(error), context_(std::move(context))
    {
    }
    size_t offset() const { return at_; }
    size_t left() const { return size_ - at_; }
    bool failed() const { return failed_; }

    // Checks that count bytes remain, without moving. Only the first failure writes the error, so
    // the message names the earliest fault. A 5-byte property list passes its 2-byte marker, then
    // gives "property list ends at byte 5 inside the header at byte 2 (4 bytes needed, 3 left)".
    bool need(size_t count, const std::string& what)
    {
        if (failed_) return false;
        // at_ never exceeds size_, so the subtraction in left() cannot wrap, whereas at_ + count
        // could for a huge count.
        if (left() >= count) return true;
        failed_ = true;
        *error_ = context_ + " ends at byte " + std::to_string(size_) + " inside " + what + " at byte " +
                  std::to_string(at_) + " (" + std::to_string(count) + " bytes needed, " + std::to_string(left()) +
                  " left)";
        return false;
    }
    // After a failure this and the other readers answer zero or an empty string without moving, so
    // a caller must ask failed() before it relies on a value.
    uint8_t u8(const std::string& what)
    {
        if (!need(1, what)) return 0;
        return data_[at_++];
    }
    uint16_t u16(const std::string& what)
    {
        if (!need(2, what)) return 0;
        const uint16_t value = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return value;
    }
    uint32_t u32(const std::string& what)
    {
        if (!need(4, what)) return 0;
        // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would reach
        // the sign bit.
        const uint32_t value = static_cast<uint32_t>(data_[at_]) | (static_cast<uint32_t>(data_[at_ + 1]) << 8) |
                               (static_cast<uint32_t>(data_[at_ + 2]) << 16) |
                               (static_cast<uint32_t>(data_[at_ + 3]) << 24);
        at_ += 4;
        return value;
    }
    // A code is stored little-endian, so its characters come in reverse order.
    std::string code(const std::string& what)
    {
        if (!need(4, what)) return std::string();
        std::string text{static_cast<char>(data_[at_ + 3]), static_cast<char>(data_[at_ + 2]),
                         static_cast<char>(data_[at_ + 1]), static_cast<char>(data_[at_])};
        at_ += 4;
        return text;
    }
    std::string chars(size_t count, const std::string& what)
    {
        if (!need(count, what)) return std::string();
        std::string text(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return text;
    }
    std::string pascal(const std::string& what)
    {
        // A single length byte allows at most 255 characters. If that byte is missing, chars is
        // asked for 0 and still answers empty, because the failure is already set.
        const uint8_t length = u8("the length byte of " + what);
        return chars(length, what);
    }
    // Characters up to a NUL, which must lie within the range.
    std::string cString(const std::string& what)
    {
        if (failed_) return std::string();
        const uint8_t* start = data_ + at_;
        // The search ends with the range, so a missing NUL is noticed without reading beyond it;
        // an empty range fails too.
        const uint8_t* nul = std::find(start, data_ + size_, 0);
        if (nul == data_ + size_) {
            failed_ = true;
            *error_ = context_ + ": " + what + " has no terminating NUL";
            return std::string();
        }
        std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(nul - start));
        at_ += text.size() + 1;
        return text;
    }
    void fail(const std::string& message)
    {
        if (failed_) return;
        failed_ = true;
        *error_ = context_ + ": " + message;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    std::string* error_;
    std::string context_;
    bool failed_ = false;
};

// Flags read from the first byte's most significant bit down: bit n is byte n / 8, mask 0x80 >> n % 8.
std::vector<int> BitsSet(const uint8_t* data, size_t size)
{
    // The numbers come out in ascending order: the bytes 48 80 (hex) give 1, 4 and 8.
    std::vector<int> bits;
    for (size_t i = 0; i < size * 8; ++i)
        if ((data[i / 8] & (0x80u >> (i % 8))) != 0) bits.push_back(static_cast<int>(i));
    return bits;
}

// Decodes one property's data into the matching fields of out. The cursor covers this data alone,
// so a bad length inside it cannot run into the next property. A key without a branch is accepted
// unread, and bytes after a single value are ignored, which leaves room for padding. If a key
// occurs twice, single values are replaced, while the type and extension lists grow.
bool DecodeProperty(const std::string& key, const uint8_t* data, size_t size, PluginProperties* out,
                    std::string* error)
{
    Cursor in(data, size, error, "property \"" + key + "\"");
    if (key == "kind") {
        out->kind = in.code("the module kind");
    } else if (key == "name") {
        out->name = in.pascal("the name");
    } else if (key == "wx86") {
        out->entryPoint = in.cString("the entry point name");
        if (!in.failed() && out->entryPoint.empty()) in.fail("the entry point name is empty");
    } else if (key == "vers") {
        out->version = in.u32("the version");
    } else if (key == "mode") {
        out->modes = BitsSet(data, size);
    } else if (key == "enbl") {
        out->enable = in.cString("the enabling condition");
    } else if (key == "fmTC") {
        out->fileType = in.code("the file type");
        out->fileCreator = in.code("the file creator");
    } else if (key == "RdTy") {
        // Tested before the loop so that 12 bytes are refused and not read as one pair. The two
        // lists stay parallel: entry i of each belongs to the same pair.
        if (size % 8 != 0) in.fail("its data is not a whole number of (type, creator) pairs");
        while (!in.failed() && in.left() >= 8) {
            out->readTypes.push_back(in.code("a file type"));
            out->readCreators.push_back(in.code("a file creator"));
        }
    } else if (key == "RdEx" || key == "WrEx" || key == "fftE") {
        std::vector<std::string>& list = key == "RdEx"   ? out->readExtensions
                                         : key == "WrEx" ? out->writeExtensions
                                                         : out->filterExtensions;
        // Plain characters in reading order, four per extension, not codes.
        while (in.left() >= 4) list.push_back(in.chars(4, "an extension"));
    } else if (key == "fmtf") {
        const uint32_t value = in.u32("the format flags");
        if (!in.failed()) {
            // The same bytes are kept in two forms with different bit numbering: 80 00 00 00 (hex)
            // gives the value 128 and flag bit 0.
            out->formatFlags = value;
            out->formatFlagBits = BitsSet(data, size);
        }
    } else if (key == "mxsz") {
        out->maxRows = static_cast<int16_t>(in.u16("the row limit"));
        out->maxColumns = static_cast<int16_t>(in.u16("the column limit"));
    } else if (key == "mxch") {
        // Entry n is the channel limit for image mode n, as PluginAcceptsSave reads it.
        out->maxChannels.clear();
        while (in.left() >= 2) out->maxChannels.push_back(static_cast<int16_t>(in.u16("a limit")));
    } else if (key == "hstm") {
        out->scriptingVersion = in.u32("the version");
        out->scriptingClass = in.code("the scripting class");
        out->scriptingEvent = in.code("the scripting event");
        out->terminologyNumber = in.u16("the terminology number");
        out->scriptingName = in.cString("the scope text");
    }
    return !in.failed();
}

}  // namespace

// The range holds a 10-byte header (2-byte marker, 4-byte version, 4-byte count), then for each
// property a vendor code, key, ID and length of 4 bytes each, followed by its data. The properties
// must fill the range exactly.
bool DecodePropertyList(const std::vector<uint8_t>& bytes, PluginProperties* out, std::string* error)
{
    PluginProperties result;
    Cursor in(bytes.data(), bytes.size(), error, "property list");
    const uint16_t marker = in.u16("the header");
    const uint32_t version = in.u32("the header");
    const uint32_t count = in.u32("the header");
    // This must come before the comparisons: a failed read gives 0, and a marker of 0 would
    // replace the message about the short range.
    if (in.failed()) return false;
    if (marker != 1) {
        *error = "property list: format marker " + std::to_string(marker) + ", not 1";
        return false;
    }
    if (version != 0) {
        *error = "property list: list version " + std::to_string(version) + ", which this host does not read";
        return false;
    }
    // The name of a property for a refusal, made only when one is refused: a module is loaded
    // for every file that a script opens.
    const auto describe = [count](uint32_t i) { return "property " + std::to_string(i + 1) + " of " + std::to_string(count); };
    constexpr size_t kPropertyHeader = 16;
    // The count comes from the file, so no memory is reserved by it; one that is too high ends at
    // the first header that does not fit.
    for (uint32_t i = 0; i < count; ++i) {
        // Left empty when all 16 header bytes are there, because then none of the four reads below
        // can fail and need the name.
        const std::string what = in.left() < kPropertyHeader ? describe(i) : std::string();
        const size_t start = in.offset();
        const std::string vendor = in.code(what);
        const std::string key = in.code(what);
        in.u32(what);  // property ID
        const uint32_t length = in.u32(what);
        if (in.failed()) return false;
        // A length of 6 is refused, 8 accepted. The extension lists depend on this to divide
        // evenly into four-character entries.
        if (length % 4 != 0) {
            *error = "property list: " + describe(i) + " (\"" + key + "\", at byte " + std::to_string(start) +
                     ") has length " + std::to_string(length) + ", not a multiple of 4";
            return false;
        }
        // need must fail here, given the test just made; it is called for the message it writes.
        if (in.left() < length) return in.need(length, "the data of " + describe(i) + " (\"" + key + "\")");
        const uint8_t* data = bytes.data() + in.offset();
        // Moves past the data before it is decoded, so the next header is found from the length
        // alone, even when the property is not understood.
        in.chars(length, what);
        // Another vendor's property must still be well framed, but its key is not recorded and its
        // data not decoded.
        if (vendor != "8BIM") continue;
        result.keys.push_back(key);
        if (!DecodeProperty(key, data, length, &result, error)) {
            *error = "property list: " + *error;
            return false;
        }
    }
    if (in.left() != 0) {
        *error = "property list: " + std::to_string(in.left()) + " bytes after the last of its " +
                 std::to_string(count) + " properties, at byte " + std::to_string(in.offset());
        return false;
    }
    *out = std::move(result);
    return true;
}

// Reads the fields in stored order with no test between them, since a failed cursor makes the
// remaining reads do nothing. The names and descriptions vary in length, so each read decides
// where the next field begins and none may be moved or left out.
bool DecodeTerminology(const std::vector<uint8_t>& bytes, Terminology* out, std::string* error)
{
    Terminology result;
    Cursor in(bytes.data(), bytes.size(), error, "terminology");
    // Items of these kinds are not decoded, so with a count above 0 the fields after them could
    // not be found. The count is refused instead, as "terminology: 3 events, which this host does
    // not read".
    const auto onlyZero = [&](uint16_t count, const std::string& what) {
        if (count != 0 && !in.failed())
            in.fail(std::to_string(count) + " " + what + ", which this host does not read");
    };
    const auto onlyOne = [&](uint16_t count, const std::string& what) {
        if (count != 1 && !in.failed())
            in.fail(std::to_string(count) + " " + what + " (this host reads terminologies of exactly one)");
    };
    result.formatMarker = in.u16("the format marker");
    result.majorVersion = in.u8("the major version");
    result.minorVersion = in.u8("the minor version");
    result.languageCode = in.u16("the language code");
    result.scriptCode = in.u16("the script code");
    onlyOne(in.u16("the number of suites"), "suites");
    result.suiteName = in.pascal("the suite name");
    result.suiteDescription = in.pascal("the suite description");
    result.suiteId = in.code("the suite ID");
    result.suiteLevel = in.u16("the suite level");
    result.suiteVersion = in.u16("the suite version");
    onlyZero(in.u16("the number of events"), "events");
    onlyOne(in.u16("the number of classes"), "classes");
    result.className = in.pascal("the class name");
    result.classId = in.code("the class ID");
    result.classDescription = in.pascal("the class description");
    const uint16_t count = in.u16("the number of properties");
    // Without the failed() test, a short range with a high count could add up to 65535 empty
    // properties. One cut short may still be appended, but the result is then dropped.
    for (uint16_t i = 0; i < count && !in.failed(); ++i) {
        const std::string what = " of property " + std::to_string(i + 1);
        TerminologyProperty property;
        property.name = in.pascal("the name" + what);
        property.id = in.code("the ID" + what);
        property.type = in.code("the type" + what);
        property.description = in.pascal("the description" + what);
        property.flags = in.u16("the flags" + what);
        result.properties.push_back(std::move(property));
    }
    onlyZero(in.u16("the number of elements"), "elements");
    onlyZero(in.u16("the number of comparison operators"), "comparison operators");
    onlyZero(in.u16("the number of enumerations"), "enumerations");
    if (in.failed()) return false;
    if (result.formatMarker != 1) {
        *error = "terminology: format marker " + std::to_string(result.formatMarker) + ", not 1";
        return false;
    }
    if (in.left() != 0) {
        *error = "terminology: " + std::to_string(in.left()) + " bytes after its end at byte " +
                 std::to_string(in.offset());
        return false;
    }
    *out = std::move(result);
    return true;
}

bool PluginAcceptsMode(const PluginProperties& properties, int16_t mode)
{
    return std::find(properties.modes.begin(), properties.modes.end(), mode) != properties.modes.end();
}

namespace {

// Brings a caller's extension and a padded four-character entry to the same form: ".PNG" and "PNG
// " both become "png". Only one leading dot is dropped.
std::string NormalExtension(const std::string& extension)
{
    std::string text = extension;
    if (!text.empty() && text.front() == '.') text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // tolower needs a value in the unsigned char range, and a plain char may be negative.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ListHas(const std::vector<std::string>& list, const std::string& extension)
{
    const std::string wanted = NormalExtension(extension);
    // A declared entry of blanks also normalises to an empty string and would otherwise match a
    // file without an extension.
    if (wanted.empty()) return false;
    for (const std::string& declared : list)
        if (NormalExtension(declared) == wanted) return true;
    return false;
}

}  // namespace

bool PluginReadsExtension(const PluginProperties& properties, const std::string& extension)
{
    return ListHas(properties.readExtensions, extension);
}

bool PluginWritesExtension(const PluginProperties& properties, const std::string& extension)
{
    return ListHas(properties.writeExtensions, extension);
}

bool PluginFiltersExtension(const PluginProperties& properties, const std::string& extension)
{
    return ListHas(properties.filterExtensions, extension);
}

bool PluginHandlesExtension(const PluginProperties& properties, const std::string& extension)
{
    return PluginReadsExtension(properties, extension) || PluginWritesExtension(properties, extension);
}

// Tests mode, channels, size and extension in that order and puts the first refusal in why, which
// is left alone on success.
bool PluginAcceptsSave(const PluginProperties& properties, int16_t mode, int channels, int32_t rows,
                       int32_t columns, const std::string& extension, std::string* why)
{
    const std::string module = "the module \"" + properties.name + "\"";
    if (!PluginAcceptsMode(properties, mode)) {
        *why = module + " does not declare image mode " + std::to_string(mode);
        return false;
    }
    // A mode past the end of the list has no channel limit: with three entries, mode 3 takes any
    // number of channels.
    if (mode >= 0 && static_cast<size_t>(mode) < properties.maxChannels.size() &&
        channels > properties.maxChannels[static_cast<size_t>(mode)]) {
        *why = module + " declares at most " + std::to_string(properties.maxChannels[static_cast<size_t>(mode)]) +
               " channels in image mode " + std::to_string(mode) + ", not " + std::to_string(channels);
        return false;
    }
    // The limits are inclusive: with maxRows 30000, an image of 30000 rows passes and one of 30001
    // does not.
    if (rows > properties.maxRows || columns > properties.maxColumns) {
        *why = module + " declares images of at most " + std::to_string(properties.maxRows) + " rows and " +
               std::to_string(properties.maxColumns) + " columns, not " + std::to_string(rows) + " by " +
               std::to_string(columns);
        return false;
    }
    if (!PluginWritesExtension(properties, extension)) {
        *why = module + " does not declare that it writes files with the extension \"" + extension + "\"";
        return false;
    }
    return true;
}

// Judges by the read extensions alone; an extension listed only among the filter extensions is
// refused.
bool PluginAcceptsOpen(const PluginProperties& properties, const std::string& extension, std::string* why)
{
    if (!PluginReadsExtension(properties, extension)) {
        *why = "the module \"" + properties.name + "\" does not declare that it reads files with the extension \"" +
               extension + "\"";
        return false;
    }
    return true;
}

}  // namespace lumarine::host
