// The build tool's other outputs: the resource bytes it dumps and the Windows resource script,
// which must come to the same bytes as the Linux module carries. Where windres is installed, the
// script is compiled and every resource compared byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/ResourceReader.h"
#include "tests/resources/ModuleFile.h"

using namespace lumarine;

namespace {

// Runs the command through the shell. A status that is not a normal exit becomes -1, which matches
// none of the codes 0, 1 and 2 the tests expect.
int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes so that the shell takes a path with blanks or special characters
// as one word.
std::string Quoted(const std::string& text)
{
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Tool()
{
    return Quoted(LUMARINE_RSRC_TOOL);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keys have the form "type number language", such as "PIPL 16000 1033" or "#6 1001 1033" for a
// numbered type. ReadResFile builds the same form, so the two maps can be compared key by key.
std::map<std::string, std::vector<uint8_t>> ModuleResources()
{
    std::map<std::string, std::vector<uint8_t>> resources;
    std::vector<host::ResourceKey> keys;
    std::string error;
    EXPECT_TRUE(host::ListModuleResources(test::ModulePath(), &keys, &error)) << error;
    for (const host::ResourceKey& key : keys) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(host::ReadModuleResource(test::ModulePath(), key.type, key.number, key.language, &bytes, &error))
            << error;
        resources[key.type + " " + std::to_string(key.number) + " " + std::to_string(key.language)] = bytes;
    }
    return resources;
}

// Pins the exit codes: 0 for help, 2 for a command line that cannot be used (no option, an unknown
// one, one without its value), 1 when the output cannot be written.
TEST(ResourceTool, CommandLine)
{
    test::ScratchDir scratch;
    EXPECT_EQ(RunCommand(Tool() + " --help >" + Quoted(scratch / "help.txt")), 0);
    const std::string help = ReadText(scratch / "help.txt");
    for (const char* option : {"--section-source FILE", "--rc FILE", "--dump DIR", "--list"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(RunCommand(Tool() + " 2>/dev/null"), 2);
    EXPECT_EQ(RunCommand(Tool() + " --frobnicate 2>/dev/null"), 2);
    EXPECT_EQ(RunCommand(Tool() + " --rc 2>/dev/null"), 2);
    // The command line is valid here; the directory "absent" is never created, so writing the
    // script is what fails.
    EXPECT_EQ(RunCommand(Tool() + " --rc " + Quoted(scratch / "absent/x.rc") + " 2>/dev/null"), 1);
}

// Dumped resources are the bytes the module carries: one set of definitions, two carriers.
TEST(ResourceTool, DumpedResourcesAreTheCarriedOnes)
{
    test::ScratchDir scratch;
    ASSERT_EQ(RunCommand(Tool() + " --dump " + Quoted(scratch.path())), 0);
    const std::map<std::string, std::vector<uint8_t>> carried = ModuleResources();
    // Without this count an empty map would let the loop pass with nothing compared.
    ASSERT_EQ(carried.size(), 6u);
    for (const auto& [key, bytes] : carried) {
        // Taking the key apart at blanks works because neither the type names nor the numbers
        // contain one.
        std::istringstream parts(key);
        std::string type, number, language;
        parts >> type >> number >> language;
        // Numbered types are spelled out in the file names: "#6 1001 1033" is looked up as
        // RT_STRING_1001_1033.bin, while "PIPL 16000 1033" keeps its name as PIPL_16000_1033.bin.
        const std::string name = (type == "#6" ? "RT_STRING" : type == "#5" ? "RT_DIALOG" : type) + "_" + number +
                                 "_" + language + ".bin";
        EXPECT_EQ(test::ReadFileBytes(scratch / name), bytes) << name;
    }
}

// Checks the script as text, so it needs no resource compiler. Each fragment is searched for on
// its own; their order in the script is not checked.
TEST(ResourceTool, TheScriptDeclaresEveryResource)
{
    test::ScratchDir scratch;
    ASSERT_EQ(RunCommand(Tool() + " --rc " + Quoted(scratch / "Module.rc")), 0);
    const std::string script = ReadText(scratch / "Module.rc");
    // The binary files take the script's stem, Module, as prefix. In the script itself each
    // backslash of a text is doubled and the registered sign is written \x00AE.
    for (const char* line : {"LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n", "16000 PIPL \"Module_PIPL_16000.bin\"\n",
                             "16000 AETE \"Module_AETE_16000.bin\"\n", "STRINGTABLE\nBEGIN\n",
                             "    16994, L\"the required suite \\\\'^0\\\\' is unavailable\"\n",
                             "    16992, L\"This plug-in requires Adobe Photoshop\\x00AE ^1 or later functionality.\"\n",
                             "16000 DIALOG 0, 0, 159, 93\nSTYLE 0x80C000C4\nCAPTION \"SimpleFormat\"\nFONT 8, \"Helv\"\n"
                             "BEGIN\n    DEFPUSHBUTTON \"&OK\", 1, 104, 3, 50, 14\n"
                             "    PUSHBUTTON \"&Cancel\", 2, 104, 20, 50, 14\nEND\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line;
    const std::map<std::string, std::vector<uint8_t>> carried = ModuleResources();
    EXPECT_EQ(test::ReadFileBytes(scratch / "Module_PIPL_16000.bin"), carried.at("PIPL 16000 1033"));
    EXPECT_EQ(test::ReadFileBytes(scratch / "Module_AETE_16000.bin"), carried.at("AETE 16000 1033"));
}

#ifdef LUMARINE_WINDRES
// A .res file: a sequence of resource headers (sizes, type and name as ordinal or UTF-16 name,
// language) each followed by its data, 32-bit aligned.
std::map<std::string, std::vector<uint8_t>> ReadResFile(const std::vector<uint8_t>& file)
{
    std::map<std::string, std::vector<uint8_t>> resources;
    size_t at = 0;
    // Reads one type or name field and moves *p past it, so calls must follow the stored order.
    // The word 0xFFFF announces an ordinal in the next word, four bytes in all; otherwise the
    // field is UTF-16 text up to a zero word.
    const auto nameOrOrdinal = [&](size_t* p) {
        if (test::Le16(file, *p) == 0xFFFF) {
            const unsigned ordinal = test::Le16(file, *p + 2);
            *p += 4;
            return "#" + std::to_string(ordinal);
        }
        std::string name;
        for (unsigned c = test::Le16(file, *p); c != 0; c = test::Le16(file, *p)) {
            name += static_cast<char>(c);
            *p += 2;
        }
        *p += 2;
        return name;
    };
    // 32 bytes is the smallest header: two sizes (8), two ordinals (4 each) and 16 bytes of fixed
    // fields.
    while (at + 32 <= file.size()) {
        const uint32_t dataSize = test::Le32(file, at);
        const uint32_t headerSize = test::Le32(file, at + 4);
        size_t p = at + 8;
        const std::string type = nameOrOrdinal(&p);
        const std::string name = nameOrOrdinal(&p);
        // The fixed fields start on a 32-bit boundary. With type "PIPL" (10 bytes) and an ordinal
        // name (4), p is at + 22 and moves to at + 24.
        p = (p + 3) & ~static_cast<size_t>(3);
        // The language follows a 4-byte data version and 2 bytes of memory flags.
        const unsigned language = test::Le16(file, p + 6);
        const size_t data = at + headerSize;
        // A 32-bit .res file opens with an empty entry that only marks the format, so entries
        // without data are not recorded.
        if (dataSize != 0) {
            EXPECT_LE(data + dataSize, file.size());
            // Dropping the "#" of the ordinal name turns "#16000" into "16000", as in the keys of
            // ModuleResources.
            resources[type + " " + name.substr(1) + " " + std::to_string(language)] =
                std::vector<uint8_t>(file.begin() + static_cast<long>(data),
                                     file.begin() + static_cast<long>(data + dataSize));
        }
        // The padding after the data is not counted in dataSize: data ending at 130 puts the next
        // header at 132.
        at = (data + dataSize + 3) & ~static_cast<size_t>(3);
    }
    return resources;
}

TEST(ResourceTool, WindresCompilesTheScriptToTheCarriedBytes)
{
    test::ScratchDir scratch;
    ASSERT_EQ(RunCommand(Tool() + " --rc " + Quoted(scratch / "Lumarine.rc")), 0);
    // With -O res windres writes a plain .res file, the layout ReadResFile parses, instead of an
    // object file.
    ASSERT_EQ(RunCommand(Quoted(LUMARINE_WINDRES) + " -O res " + Quoted(scratch / "Lumarine.rc") + " -o " +
                  Quoted(scratch / "Lumarine.res")),
              0);
    const std::map<std::string, std::vector<uint8_t>> compiled = ReadResFile(test::ReadFileBytes(scratch / "Lumarine.res"));
    const std::map<std::string, std::vector<uint8_t>> carried = ModuleResources();
    ASSERT_EQ(carried.size(), 6u);
    // The loop below walks the carried resources only, so this is what catches a surplus one in
    // the script.
    EXPECT_EQ(compiled.size(), carried.size());
    for (const auto& [key, bytes] : carried) {
        SCOPED_TRACE(key);
        // Stops before at() would throw for a key the script did not produce.
        ASSERT_EQ(compiled.count(key), 1u);
        EXPECT_EQ(test::FirstDifference(compiled.at(key), bytes), -1);
    }
}
#endif

}  // namespace
