// lumarine inspect: what a host reads from a module file before it loads it, the property list
// and the scripting terminology, decoded. Nothing of the module runs.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ModulePlaces.h"
#include "hosting/Messages.h"
#include "hosting/ModuleFile.h"
#include "host/PluginProperties.h"
#include "host/ResourceReader.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
// Puts the separator between items, so "a" and "b" give "a, b", and turns an empty list into
// "(none)" so that a row of the report is never blank. Whether a separator is due is judged by the
// text so far, so a leading empty item would get none; the callers here pass items with text.
std::string Join(const std::vector<std::string>& items, const char* separator = ", ")
{
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out.empty() ? "(none)" : out;
}

// The quotes make an empty value visible as "" and show spaces at either end of a name or a
// four-character code.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string ModeList(const std::vector<int>& modes)
{
    std::vector<std::string> names;
    for (int mode : modes) names.push_back(std::to_string(mode) + " " + ModeName(static_cast<int16_t>(mode)));
    return Join(names);
}

std::string KindText(const std::string& kind)
{
    return kind == "8BIF" ? Quoted(kind) + " (file format module)" : Quoted(kind);
}

// "0x" and the value in lower-case hexadecimal digits, no leading zeros.
std::string Hex(uint32_t value)
{
    // Room enough for the longest result: "0x", eight digits and the closing zero take 11
    // characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%" PRIx32, value);
    return text;
}

// Shows the decoded bit numbers beside the stored value, so that the two can be compared. No bits
// set and a stored 0 give "bits (none) (stored 0x0)".
std::string FormatFlags(uint32_t stored, const std::vector<int>& bits)
{
    std::vector<std::string> numbers;
    for (int bit : bits) numbers.push_back(std::to_string(bit));
    return "bits " + Join(numbers) + " (stored " + Hex(stored) + ")";
}

// Names four of the flags and always gives the whole value, so a bit without a name here still
// shows in the digits. 0x3000 gives "0x3000 (enumerated, read/write)", and 0 gives just "0x0".
std::string PropertyFlags(uint16_t flags)
{
    std::vector<std::string> set;
    if (flags & 0x4000) set.push_back("list");
    if (flags & 0x2000) set.push_back("enumerated");
    if (flags & 0x1000) set.push_back("read/write");
    if (flags & 0x0001) set.push_back("plural");
    return Hex(flags) + (set.empty() ? "" : " (" + Join(set) + ")");
}
}  // namespace

// The property list comes first and is required: without it, or when it cannot be decoded, the
// command ends there. Loading the file and reading the terminology come after, and a failure of
// the load is remembered for the exit code while the report goes on.
int RunInspect(const Options& options)
{
    // A file named on the command line wins over the module that the options lead to.
    const std::string path = !options.arguments.empty() ? options.arguments[0] : ModuleFileOf(options);
    std::vector<uint8_t> list;
    std::string error;
    if (!host::ReadModuleResource(path, "PIPL", host::kPluginPropertyListNumber, host::kPluginResourceLanguage, &list,
                                  &error)) {
        std::fprintf(ProgramErrors(), "lumarine inspect: %s: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    host::PluginProperties p;
    if (!host::DecodePropertyList(list, &p, &error)) {
        std::fprintf(ProgramErrors(), "lumarine inspect: %s: the property list is damaged: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    std::printf("%s\n\nProperty list (PIPL %u, language %u, %zu bytes, %zu properties):\n", path.c_str(),
                host::kPluginPropertyListNumber, host::kPluginResourceLanguage, list.size(), p.keys.size());
    // Pads the key to 5 columns and the meaning to 22, which lines up the values; longer texts are
    // not cut.
    const auto row = [](const char* key, const char* meaning, const std::string& value) {
        std::printf("  %-5s %-22s %s\n", key, meaning, value.c_str());
    };
    row("kind", "module kind", KindText(p.kind));
    row("name", "name", Quoted(p.name));
    // The major version is in the high 16 bits and the minor in the low 16: 0x00040001 is shown as
    // 4.1.
    row("vers", "interface version", std::to_string(p.version >> 16) + "." + std::to_string(p.version & 0xFFFF));
    row("wx86", "entry point", Quoted(p.entryPoint));
    row("hstm", "scripting", "class " + Quoted(p.scriptingClass) + ", event " + Quoted(p.scriptingEvent) +
                                 ", terminology " + std::to_string(p.terminologyNumber) + ", " + Quoted(p.scriptingName));
    row("mode", "image modes", ModeList(p.modes));
    row("enbl", "enabled when", Quoted(p.enable));
    row("fmTC", "file type, creator", Quoted(p.fileType) + ", " + Quoted(p.fileCreator));
    std::vector<std::string> readTypes;
    // Types and creators are two lists paired by position. A type beyond the end of the creators
    // is shown with an empty creator, as "TYPE"/"".
    for (size_t i = 0; i < p.readTypes.size(); ++i)
        readTypes.push_back(Quoted(p.readTypes[i]) + "/" + Quoted(i < p.readCreators.size() ? p.readCreators[i] : ""));
    row("RdTy", "types read", Join(readTypes));
    std::vector<std::string> quoted;
    for (const std::string& e : p.readExtensions) quoted.push_back(Quoted(e));
    row("RdEx", "extensions read", Join(quoted));
    // The same list serves three rows, so it must be emptied before each reuse, or the extensions
    // of the row before would be repeated.
    quoted.clear();
    for (const std::string& e : p.writeExtensions) quoted.push_back(Quoted(e));
    row("WrEx", "extensions written", Join(quoted));
    quoted.clear();
    for (const std::string& e : p.filterExtensions) quoted.push_back(Quoted(e));
    row("fftE", "extensions filtered", Join(quoted));
    row("fmtf", "format flags", FormatFlags(p.formatFlags, p.formatFlagBits));
    row("mxsz", "largest image", std::to_string(p.maxRows) + " rows x " + std::to_string(p.maxColumns) + " columns");
    std::vector<std::string> channels;
    // The index in this table is the image mode itself. Modes with a limit of 0 are left out, and
    // a table of zeros only is shown as "(none)".
    for (size_t mode = 0; mode < p.maxChannels.size(); ++mode)
        if (p.maxChannels[mode] != 0)
            channels.push_back(std::string(ModeName(static_cast<int16_t>(mode))) + " " + std::to_string(p.maxChannels[mode]));
    row("mxch", "most channels", Join(channels));

    ModuleFile module;
    std::string why;
    // A file can have a readable property list and still not be usable, so the reason is printed
    // and the result kept for the exit code.
    const bool loads = module.load(path, &why);
    std::printf("\n  %s\n", loads ? ("a format module; its entry point " + p.entryPoint + " is exported").c_str()
                                  : ("not usable as a format module: " + why).c_str());

    std::vector<uint8_t> aete;
    // The number of the terminology comes from the property list, which is why that had to be
    // decoded before.
    if (!host::ReadModuleResource(path, "AETE", p.terminologyNumber, host::kPluginResourceLanguage, &aete, &error)) {
        std::printf("\nScripting terminology: %s\n", error.c_str());
        // A terminology that cannot be read is reported but does not fail the command by itself:
        // the exit code follows the load. One that is found but cannot be decoded, below, fails it
        // even when the module loads.
        return loads ? kExitOk : kExitFailed;
    }
    host::Terminology t;
    if (!host::DecodeTerminology(aete, &t, &error)) {
        std::printf("\nScripting terminology (AETE %u, %zu bytes): damaged: %s\n", p.terminologyNumber, aete.size(),
                    error.c_str());
        return kExitFailed;
    }
    std::printf("\nScripting terminology (AETE %u, %zu bytes, version %u.%u):\n", p.terminologyNumber, aete.size(),
                t.majorVersion, t.minorVersion);
    std::printf("  suite %s (%s), ID \"%s\", level %u, version %u\n", Quoted(t.suiteName).c_str(),
                t.suiteDescription.c_str(), t.suiteId.c_str(), t.suiteLevel, t.suiteVersion);
    // The remark about the property list appears only when the two class IDs are equal; otherwise
    // the line simply ends after the ID.
    std::printf("  class %s (%s), ID \"%s\"%s\n", Quoted(t.className).c_str(), t.classDescription.c_str(),
                t.classId.c_str(), t.classId == p.scriptingClass ? ", the class the property list names" : "");
    for (const host::TerminologyProperty& property : t.properties)
        std::printf("    property %-15s ID \"%s\", type \"%s\", %s: %s\n", Quoted(property.name).c_str(), property.id.c_str(),
                    property.type.c_str(), PropertyFlags(property.flags).c_str(), property.description.c_str());
    return loads ? kExitOk : kExitFailed;
}

}  // namespace lumarine::cli
