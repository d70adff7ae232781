// Reading resources from module files as a host does: the built module, and files that are cut,
// are no module, or carry no resources. And the cross-references between the resources and the
// module's code.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "host/PluginProperties.h"
#include "host/ResourceReader.h"
#include "tests/resources/ModuleFile.h"
#include "tests/support/PngFixtures.h"

using namespace lumarine;

namespace {

// Messages are matched by a part, so the tests don't depend on their full wording.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Returns the first match as a pointer into the caller's vector, valid only while that vector
// lives unchanged, or null when no section has the name.
const test::ElfSection* FindSection(const std::vector<test::ElfSection>& sections, const std::string& name)
{
    for (const test::ElfSection& section : sections)
        if (section.name == name) return &section;
    return nullptr;
}

// Pins the complete list, so a resource added to or dropped from the module fails here until the
// expectation is changed.
TEST(ModuleFile, ListsEveryResource)
{
    std::vector<host::ResourceKey> keys;
    std::string error;
    ASSERT_TRUE(host::ListModuleResources(test::ModulePath(), &keys, &error)) << error;
    std::vector<std::string> listed;
    for (const host::ResourceKey& key : keys)
        listed.push_back(key.type + " " + std::to_string(key.number) + " " + std::to_string(key.language));
    // Sorting makes the comparison independent of the order in which the directory lists its
    // entries.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"#5 16000 1033", "#6 1001 1033", "#6 1062 1033", "#6 1063 1033",
                                                "AETE 16000 1033", "PIPL 16000 1033"}));
}

// Looks resources up through both routes, by file path and from an image already in memory, and
// requires equal bytes. The lower-case "pipl" row shows that the type is matched without regard to
// case.
TEST(ModuleFile, FindsEachResourceByTypeNumberAndLanguage)
{
    const struct {
        const char* type;
        uint16_t number;
        // Zero means that the exact size is not pinned; such a row only requires some bytes.
        size_t size;
    } cases[] = {{"PIPL", 16000, 390}, {"pipl", 16000, 390}, {"AETE", 16000, 207}, {"#5", 16000, 132},
                 {"#6", 1001, 0}, {"#6", 1062, 0}, {"#6", 1063, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> bytes;
        std::string error;
        // A failed read ends the whole test, since the checks below would have nothing to compare.
        ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), c.type, c.number, 1033, &bytes, &error)) << error;
        if (c.size != 0) EXPECT_EQ(bytes.size(), c.size);
        else EXPECT_FALSE(bytes.empty());
        // The same bytes from the image in memory.
        std::vector<uint8_t> again;
        // Gets the file's bytes directly, so this route involves no path and any difference comes
        // from the reading itself.
        ASSERT_TRUE(host::ReadResourceFromImage(test::ReadFileBytes(test::ModulePath()), c.type, c.number, 1033, &again,
                                                &error))
            << error;
        EXPECT_EQ(again, bytes);
    }
}

// Inspects the section with the tests' own ELF walk, so the result does not lean on the host
// reader that the other tests exercise.
TEST(ModuleFile, ResourcesLieInOneAllocatedSection)
{
    const std::vector<uint8_t> file = test::ReadFileBytes(test::ModulePath());
    const std::vector<test::ElfSection> sections = test::ElfSections(file);
    const test::ElfSection* section = FindSection(sections, ".lumarine_rsrc");
    // Must stop here on failure, because the lines below dereference the pointer.
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->type, 1u);             // SHT_PROGBITS
    // The allocation flag means the section is part of the loaded image, not just data in the
    // file.
    EXPECT_NE(section->flags & 0x2, 0u);      // SHF_ALLOC
    EXPECT_EQ(section->flags & 0x1, 0u);      // not writable
    // The property list's bytes are in it, where the directory says.
    std::vector<uint8_t> list;
    std::string error;
    ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), "PIPL", 16000, 1033, &list, &error)) << error;
    const auto begin = file.begin() + static_cast<long>(section->offset);
    // The search is limited to the section's own range; a copy of the list elsewhere in the file
    // would not satisfy the test.
    const auto found = std::search(begin, begin + static_cast<long>(section->size), list.begin(), list.end());
    // std::search returns the end of the range when nothing matches, so that value is the failure
    // case.
    EXPECT_NE(found, begin + static_cast<long>(section->size));
}

// Every row must miss on an exact comparison. Numbers 1000 and 1064 lie just outside the string
// blocks that exist, languages 1031 and 0 show that there is no fallback to 1033, and "PIP" and
// "PIPLX" show that neither a prefix nor a longer name matches.
TEST(ModuleFile, MissingResourcesAreReportedAsMissing)
{
    const struct {
        const char* type;
        uint16_t number;
        uint16_t language;
    } cases[] = {{"PIPL", 16001, 1033}, {"PIPL", 16000, 1031}, {"PIPL", 16000, 0}, {"AETE", 1, 1033},
                 {"#6", 1000, 1033},    {"#6", 1064, 1033},    {"#4", 16000, 1033}, {"PIPLX", 16000, 1033},
                 {"PIP", 16000, 1033},  {"", 16000, 1033},     {"LONGTYPENAME", 16000, 1033}};
    for (const auto& c : cases) {
        // The trace carries all three parts, since several rows share a type and differ only in
        // number or language.
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.number) + " " + std::to_string(c.language));
        std::vector<uint8_t> bytes{1, 2, 3};
        std::string error;
        EXPECT_FALSE(host::ReadModuleResource(test::ModulePath(), c.type, c.number, c.language, &bytes, &error));
        EXPECT_TRUE(Contains(error, "has no resource")) << error;
    }
}

// A copy cut at various points: every cut is reported as a cut file (or, before the ELF magic is
// complete, as no module at all), never read past its end.
TEST(ModuleFile, TruncatedCopiesAreReportedAsTruncated)
{
    const std::vector<uint8_t> file = test::ReadFileBytes(test::ModulePath());
    const std::vector<test::ElfSection> sections = test::ElfSections(file);
    const test::ElfSection* section = FindSection(sections, ".lumarine_rsrc");
    // The cut lengths below are computed from this section, so the test cannot go on without it.
    ASSERT_NE(section, nullptr);
    test::ScratchDir scratch;
    // The lengths sit on boundaries: 3 and 4 are either side of the complete magic, and 63 and 64
    // either side of the complete ELF header. The next two end inside the resource section, the
    // second just one byte short of its end, and the rest cut the file in half or near its tail.
    const struct {
        size_t length;
        const char* message;
    } cases[] = {
        {0, "is not an ELF module file"},
        {3, "is not an ELF module file"},
        {4, "truncated"},
        {16, "truncated"},
        {63, "truncated"},
        {64, "truncated"},
        {static_cast<size_t>(section->offset) + 10, "truncated"},
        {static_cast<size_t>(section->offset + section->size) - 1, "truncated"},
        {file.size() / 2, "truncated"},
        {file.size() - 64, "truncated"},
        {file.size() - 1, "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // One name serves every round, so each write has to replace the previous cut.
        const std::string path = scratch / "cut.so";
        test::WriteFileBytes(path, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(c.length)));
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(host::ReadModuleResource(path, "PIPL", 16000, 1033, &bytes, &error));
        EXPECT_TRUE(Contains(error, c.message)) << error;
        std::vector<host::ResourceKey> keys;
        // Listing is tested with the same cut as reading, so both must notice the damage and
        // report it in the same terms.
        EXPECT_FALSE(host::ListModuleResources(path, &keys, &error));
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
}

// Each row is told apart by its first bytes, and the expected message differs with them: a Windows
// executable begins with MZ and gets its own wording, while plain text and a PNG share the general
// one. The last row has a valid ELF magic, but its class byte is 3, where only 1 (32-bit) and 2
// (64-bit) are defined.
TEST(ModuleFile, FilesThatAreNoModuleAreRefused)
{
    test::ScratchDir scratch;
    const struct {
        const char* name;
        std::vector<uint8_t> contents;
        const char* message;
    } cases[] = {
        {"text.so", {'h', 'e', 'l', 'l', 'o', '\n'}, "is not an ELF module file"},
        {"image.png", test::MakePng(test::PngShape{}), "is not an ELF module file"},
        {"windows.8bi", {'M', 'Z', 0x90, 0, 3, 0, 0, 0}, "Windows"},
        {"empty.so", {}, "empty"},
        {"class3.so", {0x7F, 'E', 'L', 'F', 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not an ELF module file that"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / c.name;
        test::WriteFileBytes(path, c.contents);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(host::ReadModuleResource(path, "PIPL", 16000, 1033, &bytes, &error));
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
    // A path that was never written must fail at opening, with a message different from those for
    // bad contents.
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(host::ReadModuleResource(scratch / "absent.so", "PIPL", 16000, 1033, &bytes, &error));
    EXPECT_TRUE(Contains(error, "cannot open")) << error;
}

// The module with its section renamed, with its section table gone, and with a damaged directory.
TEST(ModuleFile, ModulesWithoutUsableResourcesAreRefused)
{
    // Each variant below starts as a full copy of the module and has a single field changed, so a
    // refusal can be traced to that field.
    const std::vector<uint8_t> file = test::ReadFileBytes(test::ModulePath());
    const std::vector<test::ElfSection> sections = test::ElfSections(file);
    const test::ElfSection* section = FindSection(sections, ".lumarine_rsrc");
    ASSERT_NE(section, nullptr);
    test::ScratchDir scratch;

    std::vector<uint8_t> renamed = file;
    // Changes the name in the string table only. The offset skips the leading dot, and the
    // resource data itself stays intact.
    renamed[section->nameOffset + 1] = 'X';  // ".Xumarine_rsrc"
    std::vector<uint8_t> noTable = file;
    // These eight bytes hold the file offset of the section table; zero means that the file has
    // none.
    for (int i = 0; i < 8; ++i) noTable[0x28 + i] = 0;  // e_shoff
    std::vector<uint8_t> badMagic = file;
    // The directory begins with its own magic, so changing the first byte spoils it.
    badMagic[section->offset] = 'X';
    std::vector<uint8_t> badEntry = file;
    // The first entry's size (directory header 12 bytes, size at 16 in the entry) made huge.
    for (int i = 0; i < 4; ++i) badEntry[section->offset + 12 + 16 + static_cast<uint64_t>(i)] = 0xFF;
    // Bytes 6 and 7 of the directory become a count of 65535, far more entries than the section
    // holds.
    std::vector<uint8_t> badCount = file;
    badCount[section->offset + 6] = 0xFF;
    badCount[section->offset + 7] = 0xFF;
    std::vector<uint8_t> sectionPastEnd = file;
    // Overwrites the 64-bit size in the section's header with 0x7F7F7F7F7F7F7F7F. The section then
    // claims to run past the end of the file, which is reported like a cut file.
    for (int i = 0; i < 8; ++i) sectionPastEnd[section->headerOffset + 32 + static_cast<uint64_t>(i)] = 0x7F;

    const struct {
        const char* name;
        // A reference, not a copy: the damaged vectors above must stay alive until the loop is
        // done.
        const std::vector<uint8_t>& contents;
        const char* message;
    } cases[] = {
        {"renamed.so", renamed, "carries no resources"},
        {"notable.so", noTable, "no section table"},
        {"badmagic.so", badMagic, "damaged resource directory"},
        {"badentry.so", badEntry, "damaged resource directory"},
        {"badcount.so", badCount, "damaged resource directory"},
        {"pastend.so", sectionPastEnd, "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / c.name;
        test::WriteFileBytes(path, c.contents);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(host::ReadModuleResource(path, "PIPL", 16000, 1033, &bytes, &error));
        EXPECT_TRUE(Contains(error, c.message)) << error;
        // Loading must fail with the same reason as reading, and must leave the entry point null.
        host::LoadedModule module;
        EXPECT_FALSE(module.loadPlugin(path));
        EXPECT_TRUE(Contains(module.error(), c.message)) << module.error();
        EXPECT_EQ(module.entry(), nullptr);
    }
}

// The property list names the terminology (number and class) and the entry point; both must be
// what the module file really holds and exports.
TEST(ModuleFile, PropertyListReferencesTheTerminologyAndTheExportedEntryPoint)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), "PIPL", 16000, 1033, &bytes, &error)) << error;
    host::PluginProperties properties;
    // Decoding must succeed first, because the terminology number, the class and the entry point
    // name used below come from the decoded list.
    ASSERT_TRUE(host::DecodePropertyList(bytes, &properties, &error)) << error;

    std::vector<uint8_t> terminologyBytes;
    // The number is taken from the property list rather than written out, so this lookup follows
    // the reference as a host would.
    ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), "AETE", properties.terminologyNumber, 1033,
                                         &terminologyBytes, &error))
        << error;
    host::Terminology terminology;
    ASSERT_TRUE(host::DecodeTerminology(terminologyBytes, &terminology, &error)) << error;
    EXPECT_EQ(properties.terminologyNumber, 16000);
    // The class is stored in both resources and must be changed in both together.
    EXPECT_EQ(terminology.classId, properties.scriptingClass);
    EXPECT_EQ(terminology.classId, "lmRN");

    // Compares the whole export list with a single name, so one more exported symbol fails the
    // test just as a missing entry point does.
    EXPECT_EQ(test::ExportedSymbols(test::ReadFileBytes(test::ModulePath())),
              std::vector<std::string>{properties.entryPoint});
}

TEST(ModuleFile, LoadPluginFindsTheEntryPointByTheListsName)
{
    host::LoadedModule module;
    ASSERT_TRUE(module.loadPlugin(test::ModulePath())) << module.error();
    EXPECT_EQ(module.properties().kind, "8BIF");
    EXPECT_EQ(module.properties().entryPoint, "PluginMain");
    ASSERT_NE(module.entry(), nullptr);

    // The same function that the plain loader finds by the built-in name.
    host::LoadedModule plain;
    ASSERT_TRUE(plain.load(test::ModulePath())) << plain.error();
    // Function pointers are cast to plain addresses for the comparison. Equal addresses mean that
    // both objects use the same loaded copy of the module.
    EXPECT_EQ(reinterpret_cast<void*>(plain.entry()), reinterpret_cast<void*>(module.entry()));
    // The plain load reads no property list, so its properties stay empty.
    EXPECT_TRUE(plain.properties().keys.empty());

    // Moving must carry over both the decoded properties and the entry point; the moved-from
    // object is not used again.
    host::LoadedModule moved(std::move(module));
    EXPECT_EQ(moved.properties().name, "Lumarine");
    EXPECT_NE(moved.entry(), nullptr);
}

// A list whose kind is not a file format module, or whose entry point the file does not export,
// stops the host before (or at) loading.
TEST(ModuleFile, LoadPluginRefusesOtherKindsAndUnknownEntryPoints)
{
    const std::vector<uint8_t> file = test::ReadFileBytes(test::ModulePath());
    std::vector<uint8_t> list;
    std::string error;
    ASSERT_TRUE(host::ReadModuleResource(test::ModulePath(), "PIPL", 16000, 1033, &list, &error)) << error;
    // Finds the list by its contents, so the patches below need no knowledge of the section
    // layout.
    const auto at = std::search(file.begin(), file.end(), list.begin(), list.end());
    ASSERT_NE(at, file.end());
    const size_t listOffset = static_cast<size_t>(at - file.begin());
    test::ScratchDir scratch;

    std::vector<uint8_t> filter = file;
    // 0x0A is where the first property starts and 16 skips its header. The kind is stored reversed
    // as "FIB8", so replacing its first byte gives "MIB8", which reads as "8BIM".
    filter[listOffset + 0x0A + 16] = 'M';  // kind "8BIM", not "8BIF"
    std::vector<uint8_t> renamedEntry = file;
    // The entry point name is stored in reading order, so here the first byte is the first letter.
    // The length stays the same and the list still decodes; the name just matches no export.
    renamedEntry[listOffset + 0x4E + 16] = 'Q';  // "QluginMain"
    const struct {
        const char* name;
        const std::vector<uint8_t>& contents;
        const char* message;
    } cases[] = {{"filter.so", filter, "not \"8BIF\""}, {"entry.so", renamedEntry, "QluginMain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / c.name;
        test::WriteFileBytes(path, c.contents);
        host::LoadedModule module;
        EXPECT_FALSE(module.loadPlugin(path));
        EXPECT_TRUE(Contains(module.error(), c.message)) << module.error();
        // The entry point must be null after both refusals, whether the kind or the name caused
        // them.
        EXPECT_EQ(module.entry(), nullptr);
    }
}

}  // namespace
