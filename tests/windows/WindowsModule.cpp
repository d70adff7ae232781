/*
 * Loads the module file once, finds its instance handle and redirects its import of MessageBoxA to
 * a recorder that hands each box to the current host session. This happens inside TheModule when
 * an accessor first asks for it, and the later accessors read the same shared record. A step that
 * fails ends the loading and leaves its reason there for ModuleLoaded to report. ReplaceImport
 * does the redirecting by patching the import address table in memory, and RealMessageBoxes uses
 * it again to swap the real address in and out.
 */
#include "tests/windows/WindowsModule.h"

#include <cstdlib>
#include <cstring>

namespace lumarine::test {

namespace {
// `ok` turns true only after the last loading step; while it is false, `handle` and
// `realMessageBox` may still be null.
struct Loaded {
    host::LoadedModule module;
    HMODULE handle = nullptr;
    bool ok = false;
    std::string why;
    std::string path;
    // The address the import held before it was patched, kept so that RealMessageBoxes can put it
    // back.
    void* realMessageBox = nullptr;
};

// A box that the module shows reaches the session on whose behalf it was called, as the Linux
// module's boxes do through the host's hooks.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    host::HostSession* session = host::HostSession::current();
    // With no current session there is no record to write to, so the box is answered as if OK had
    // been pressed.
    if (session == nullptr) return IDOK;
    return session->showBox(reinterpret_cast<intptr_t>(owner), text, caption, style);
}

Loaded& TheModule()
{
    // The initializer runs once, so a failed load is kept too and is not tried again.
    static Loaded loaded = [] {
        Loaded l;
        l.path = ModulePath();
        if (l.path.empty()) {
            l.why = "LUMARINE_MODULE does not name the module file";
            return l;
        }
        if (!l.module.load(l.path)) {
            l.why = l.module.error();
            return l;
        }
        // The instance handle of the module, found from its entry point as any code can.
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(l.module.entry()), &l.handle)) {
            l.why = "the entry point lies in no loaded module";
            return l;
        }
        l.realMessageBox =
            ReplaceImport(l.handle, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBox));
        if (l.realMessageBox == nullptr) {
            l.why = "the module does not import MessageBoxA from user32.dll";
            return l;
        }
        l.ok = true;
        return l;
    }();
    return loaded;
}

bool SameName(const char* a, const char* b)
{
    // Import tables may spell the name as USER32.dll, which has to match user32.dll.
    return lstrcmpiA(a, b) == 0;
}
}  // namespace

bool ModuleLoaded(std::string* why)
{
    if (!TheModule().ok && why != nullptr) *why = TheModule().why;
    return TheModule().ok;
}

PluginMainProc ModuleEntry()
{
    return TheModule().module.entry();
}

HMODULE ModuleHandle()
{
    return TheModule().handle;
}

std::unique_ptr<host::HostSession> MakeModuleSession()
{
    return std::make_unique<host::HostSession>(ModuleEntry());
}

void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    // The descriptor array ends with an entry whose Name is zero.
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0;
         ++import) {
        if (!SameName(reinterpret_cast<const char*>(base + import->Name), dll)) continue;
        // The names are in the lookup table; the addresses that calls go through in the address
        // table beside it.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            // An import by ordinal carries no name, so its value must not be followed as an
            // address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            // Function names are compared exactly; only the DLL's name ignores case.
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            void* previous = reinterpret_cast<void*>(addresses->u1.Function);
            DWORD protection = 0;
            // The address table may lie in a read-only page, where the write below would fault.
            if (!VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &protection))
                return nullptr;
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // VirtualProtect fails without a place for the old protection, so the same variable
            // serves again.
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

RealMessageBoxes::RealMessageBoxes()
{
    // Needs a loaded module, since ReplaceImport reads the headers straight from the handle.
    ReplaceImport(ModuleHandle(), "user32.dll", "MessageBoxA", TheModule().realMessageBox);
}

RealMessageBoxes::~RealMessageBoxes()
{
    // Puts the recorder back whatever stood there before, so two of these objects must not
    // overlap.
    ReplaceImport(ModuleHandle(), "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBox));
}

std::string LinuxReferenceDirectory()
{
    const char* directory = std::getenv("LUMARINE_LINUX_REFERENCE");
    return directory != nullptr ? directory : "";
}

}  // namespace lumarine::test
