#include "host/ModuleLoader.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

namespace lumarine::host {

LoadedModule::~LoadedModule()
{
    if (library_ != nullptr) dlclose(library_);
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      error_(std::move(other.error_)),
      path_(std::move(other.path_))
{
}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept
{
    if (this != &other) {
        if (library_ != nullptr) dlclose(library_);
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
    // A path without a slash would be searched for in the library path, not taken as a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* why = dlerror();
        error_ = "cannot load module " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    void* symbol = dlsym(library_, entryName.c_str());
    if (symbol == nullptr) {
        error_ = "module " + path + " has no entry point " + entryName;
        dlclose(library_);
        library_ = nullptr;
        return false;
    }
    std::memcpy(&entry_, &symbol, sizeof entry_);
    return true;
}

}  // namespace lumarine::host
