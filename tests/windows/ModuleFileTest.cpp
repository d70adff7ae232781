// The module file as a Windows host finds it: a 32-bit x86 DLL named Lumarine.8bi that exports
// PluginMain alone under its plain C name, needs nothing but the system's own DLLs, and calls
// the system functions that its services stand on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

// Walks the PE headers of the loaded module directly in memory, so the tests see what the system
// loader mapped. SetUp finds the image base and the NT headers, and its fatal assertions keep a
// test body from running on pointers that were never set. Each test then starts from those headers
// or from a data directory and turns relative addresses into pointers with At.
class ModuleFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
        base_ = reinterpret_cast<const uint8_t*>(test::ModuleHandle());
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        // e_lfanew is an offset from the start of the image, so it is added to the base rather
        // than to the end of the DOS header.
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
        ASSERT_EQ(nt_->Signature, IMAGE_NT_SIGNATURE);
    }

    const IMAGE_DATA_DIRECTORY& Directory(int index) const { return nt_->OptionalHeader.DataDirectory[index]; }
    // The loader has already laid the sections out at their relative addresses, so adding the base
    // is enough. An rva of 0 would give the DOS header, which is why callers first check that a
    // directory is present.
    template <typename T>
    const T* At(DWORD rva) const
    {
        return reinterpret_cast<const T*>(base_ + rva);
    }

    const uint8_t* base_ = nullptr;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
};

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a signed char above 127 would give.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST_F(ModuleFile, IsA32BitIntelDllNamedWithThePluginExtension)
{
    EXPECT_EQ(nt_->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_NE(nt_->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(nt_->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    const std::string path = Lower(test::ModulePath());
    // Keeps size() - 12 from wrapping around on a short path; the expected ending is 12 characters
    // long.
    ASSERT_GE(path.size(), 12u);
    EXPECT_EQ(path.substr(path.size() - 12), "lumarine.8bi") << test::ModulePath();
}

TEST_F(ModuleFile, ExportsPluginMainAloneUnderItsPlainName)
{
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    // This count includes functions exported by ordinal alone, so together with the name count it
    // rules out a nameless extra export.
    ASSERT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const DWORD* names = At<DWORD>(exports->AddressOfNames);
    EXPECT_STREQ(At<char>(names[0]), "PluginMain");
    const WORD* ordinals = At<WORD>(exports->AddressOfNameOrdinals);
    const DWORD* functions = At<DWORD>(exports->AddressOfFunctions);
    // A name's position selects an entry in the ordinal table, and that entry is the index into
    // the function table, without the ordinal base added.
    EXPECT_EQ(reinterpret_cast<const void*>(base_ + functions[ordinals[0]]), reinterpret_cast<const void*>(test::ModuleEntry()));

    const HMODULE module = test::ModuleHandle();
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "PluginMain")),
              reinterpret_cast<void*>(test::ModuleEntry()));
    // Neither the decorated forms of the name nor the load-time entry point are exported.
    for (const char* other : {"_PluginMain", "PluginMain@16", "_PluginMain@16", "DllMain", "DllMain@12"})
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, other)), nullptr) << other;
}

TEST_F(ModuleFile, NeedsOnlyTheSystemsOwnLibraries)
{
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    std::set<std::string> libraries;
    std::set<std::string> functions;
    for (const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); import->Name != 0; ++import) {
        const std::string library = Lower(At<char>(import->Name));
        libraries.insert(library);
        // OriginalFirstThunk still holds the name addresses, while the loader overwrites the
        // FirstThunk table with function addresses. Entries with the top bit set, such as
        // 0x80000010 for ordinal 16, have no name to read and are skipped.
        for (const auto* thunk = At<IMAGE_THUNK_DATA32>(import->OriginalFirstThunk); thunk->u1.AddressOfData != 0; ++thunk)
            if (!IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal))
                functions.insert(library + "!" + reinterpret_cast<const char*>(At<IMAGE_IMPORT_BY_NAME>(thunk->u1.AddressOfData)->Name));
    }
    // libpng, zlib and the compiler's runtime are inside the file: no libpng16.dll, zlib1.dll,
    // libstdc++-6.dll, libgcc_s_*.dll or libwinpthread-1.dll next to it.
    EXPECT_EQ(libraries, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "user32.dll"}));
    for (const char* needed : {"user32.dll!LoadStringA", "user32.dll!MessageBoxA", "kernel32.dll!GlobalAlloc",
                               "kernel32.dll!GlobalFree", "kernel32.dll!_lread", "kernel32.dll!_lwrite",
                               "kernel32.dll!_llseek"})
        EXPECT_EQ(functions.count(needed), 1u) << needed;
}

}  // namespace
