// Loads a module file on Windows as a host loads a plug-in: LoadLibrary, then the entry point by
// name with GetProcAddress.
#include <windows.h>

#include <cstring>
#include <utility>

#include "host/ModuleLoader.h"

namespace lumarine::host {

namespace {
// Gives the system's text for an error code. If there is none, FormatMessageA answers length 0 and
// the number stands in, as "system error 126".
std::string SystemMessage(DWORD code)
{
    char text[512] = {};
    // System texts may hold insert marks such as %1; no arguments are passed, so the marks must be
    // left unexpanded.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    // System messages usually end with a line break, which would split the sentence in error_.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}
}  // namespace

LoadedModule::~LoadedModule()
{
    if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

// Emptying the source's handle leaves a single object to call FreeLibrary for it.
LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      error_(std::move(other.error_)),
      path_(std::move(other.path_))
{
}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept
{
    // A self-move would otherwise free the library and keep its handle.
    if (this != &other) {
        if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
        library_ = std::exchange(other.library_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool LoadedModule::load(const std::string& path, const std::string& entryName)
{
    path_ = path;
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        error_ = "cannot load module " + path + ": " + SystemMessage(GetLastError());
        return false;
    }
    FARPROC symbol = GetProcAddress(library, entryName.c_str());
    if (symbol == nullptr) {
        error_ = "module " + path + " has no entry point " + entryName;
        FreeLibrary(library);
        return false;
    }
    // The handle and the entry are stored only once both steps have succeeded; until then the
    // library belongs to the local variable, which the failure path above frees itself.
    library_ = library;
    std::memcpy(&entry_, &symbol, sizeof entry_);
    return true;
}

}  // namespace lumarine::host
