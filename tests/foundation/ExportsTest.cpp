// The built module file as a host sees it: what its dynamic symbol table offers, and what the
// entry point does once the file is loaded.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/HostModel.h"
#include "host/ModuleLoader.h"
#include "tests/support/TestFiles.h"

using namespace lumarine;

namespace {

struct DynamicSymbols {
    std::string error;                 // empty when the table was read
    std::set<std::string> functions;   // defined, exported functions
    std::set<std::string> otherData;   // defined, exported symbols that are not functions
    size_t undefined = 0;              // imports
};

// Every offset and count in the file is checked against its size before it is used, so that a
// malformed file gives an error rather than a read past the end.
template <typename Ehdr, typename Shdr, typename Sym>
DynamicSymbols ReadDynamicSymbols(const std::vector<uint8_t>& file, unsigned char (*typeOf)(unsigned char),
                                  unsigned char (*bindOf)(unsigned char))
{
    DynamicSymbols out;
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (!fits(0, sizeof(Ehdr))) return out.error = "no ELF header", out;
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shentsize != sizeof(Shdr)) return out.error = "unexpected section header size", out;
    if (!fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Shdr))) return out.error = "section headers cut", out;
    std::vector<Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Shdr));

    bool found = false;
    for (const Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        if (found) return out.error = "two dynamic symbol tables", out;
        found = true;
        if (section.sh_entsize != sizeof(Sym)) return out.error = "unexpected symbol size", out;
        if (section.sh_link >= sections.size()) return out.error = "no string table", out;
        const Shdr& strings = sections[section.sh_link];
        if (!fits(section.sh_offset, section.sh_size) || !fits(strings.sh_offset, strings.sh_size))
            return out.error = "symbol table cut", out;
        for (uint64_t at = 0; at + sizeof(Sym) <= section.sh_size; at += sizeof(Sym)) {
            Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
            if (at == 0) continue;  // the null symbol
            if (symbol.st_name >= strings.sh_size) return out.error = "symbol name outside its table", out;
            const char* name = reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
            const size_t room = strings.sh_size - symbol.st_name;
            const std::string text(name, strnlen(name, room));
            if (symbol.st_shndx == SHN_UNDEF) {
                ++out.undefined;
                continue;
            }
            const unsigned char bind = bindOf(symbol.st_info);
            if (bind == STB_LOCAL) continue;
            const unsigned char type = typeOf(symbol.st_info);
            if (type == STT_FUNC || type == STT_GNU_IFUNC)
                out.functions.insert(text);
            else
                out.otherData.insert(text);
        }
    }
    if (!found) out.error = "no dynamic symbol table";
    return out;
}

unsigned char Type64(unsigned char info) { return ELF64_ST_TYPE(info); }
unsigned char Bind64(unsigned char info) { return ELF64_ST_BIND(info); }
unsigned char Type32(unsigned char info) { return ELF32_ST_TYPE(info); }
unsigned char Bind32(unsigned char info) { return ELF32_ST_BIND(info); }

DynamicSymbols ReadDynamicSymbols(const std::string& path)
{
    const std::vector<uint8_t> file = test::ReadFileBytes(path);
    DynamicSymbols out;
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        out.error = "not an ELF file: " + path;
        return out;
    }
    if (file[EI_CLASS] == ELFCLASS64)
        return ReadDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, Type64, Bind64);
    if (file[EI_CLASS] == ELFCLASS32)
        return ReadDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, Type32, Bind32);
    out.error = "unknown ELF class";
    return out;
}

}  // namespace

TEST(ExportedSymbols, ExportsPluginMainAndNoOtherSymbol)
{
    const std::string path = test::ModulePath();
    ASSERT_FALSE(path.empty()) << "LUMARINE_MODULE is not set";
    const DynamicSymbols symbols = ReadDynamicSymbols(path);
    ASSERT_EQ(symbols.error, "");
    EXPECT_EQ(symbols.functions, std::set<std::string>{"PluginMain"});
    // No variable or other object of the module is reachable by name either.
    EXPECT_TRUE(symbols.otherData.empty()) << *symbols.otherData.begin();
    // The module does import (libpng, the C library): the table was really read.
    EXPECT_GT(symbols.undefined, 0u);
}

TEST(ExportedSymbols, TheSymbolReaderSeesWhatAProgramExports)
{
    // The test program exports the host's hook function and nothing of the module: the same
    // reader finds it, so an empty or one-name answer above is not the reader's blind spot.
    const DynamicSymbols symbols = ReadDynamicSymbols("/proc/self/exe");
    ASSERT_EQ(symbols.error, "");
    EXPECT_EQ(symbols.functions.count("LumarineSystemHooks"), 1u);
    EXPECT_EQ(symbols.functions.count("PluginMain"), 0u);
}

TEST(ExportedSymbols, InternalRoutinesCannotBeFoundByName)
{
    // The file itself loads, so each refusal below is the name's.
    host::LoadedModule entry;
    ASSERT_TRUE(entry.load(test::ModulePath())) << entry.error();
    for (const char* name : {"InitNewGlobals", "ObtainGlobals", "HandleWriteStart", "moduleInstance",
                             "_Z14InitNewGlobalsP13PluginGlobals"}) {
        host::LoadedModule module;
        EXPECT_FALSE(module.load(test::ModulePath(), name)) << name;
        EXPECT_NE(module.error().find("has no entry point"), std::string::npos) << module.error();
    }
}

TEST(ExportedSymbols, LoadedModuleAnswersAboutAndRefusesAnUnknownSelector)
{
    host::LoadedModule module;
    ASSERT_TRUE(module.load(test::ModulePath())) << module.error();
    ASSERT_NE(module.entry(), nullptr);

    host::HostSession session(module.entry());
    // About answers with its box alone: the result word and the slot are not touched.
    EXPECT_EQ(session.callAbout(), 1);
    EXPECT_EQ(session.dataSlot(), 0);
    ASSERT_EQ(session.record.boxes.size(), 1u);
    EXPECT_EQ(session.record.boxes[0].text.rfind("Lumarine\n\nVersion 0.8b Release  (4 Mar 2002)\n", 0), 0u);
    EXPECT_EQ(session.record.boxes[0].style, 0x40u);
    EXPECT_EQ(session.record.count(host::HostCall::newHandle), 0);

    for (int16_t selector : {int16_t{18}, int16_t{-1}, int16_t{0x7FFF}}) {
        EXPECT_EQ(session.call(selector), formatBadParameters) << selector;
        EXPECT_NE(session.dataSlot(), 0);
    }
    // One record, made by the first call and kept; locked and unlocked once per call.
    EXPECT_EQ(session.record.count(host::HostCall::newHandle), 1);
    EXPECT_EQ(session.record.count(host::HostCall::lockHandle), 3);
    EXPECT_EQ(session.record.count(host::HostCall::unlockHandle), 3);
    EXPECT_EQ(session.record.boxes.size(), 1u);
    EXPECT_TRUE(session.record.violations.empty());
}
