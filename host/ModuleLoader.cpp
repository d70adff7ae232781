/*
 * Opens a shared library with dlopen and keeps its handle together with the entry point found in
 * it, closing the library when the object is destroyed, assigned to or loaded again. loadPlugin
 * first decodes the property list from the file, then passes the entry name found there to load,
 * which does the actual opening. The entry pointer is good only as long as this object holds the
 * library.
 */
#include "host/ModuleLoader.h"

#include "host/ResourceReader.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>
#include <vector>

namespace lumarine::host {

LoadedModule::~LoadedModule()
{
    if (library_ != nullptr) dlclose(library_);
}

// The source gives up its handle, so its destructor does not close the library this object now
// owns.
LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      error_(std::move(other.error_)),
      path_(std::move(other.path_)),
      properties_(std::move(other.properties_))
{
}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept
{
    // Moving onto itself would otherwise close the library and then keep its dangling handle.
    if (this != &other) {
        if (library_ != nullptr) dlclose(library_);
        library_ = std::exchange(other.library_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
        properties_ = std::move(other.properties_);
    }
    return *this;
}

bool LoadedModule::load(const std::string& path, const std::string& entryName)
{
    if (library_ != nullptr) {
        dlclose(library_);
        library_ = nullptr;
        entry_ = nullptr;
    }
    properties_ = PluginProperties{};
    path_ = path;
    // A path without a slash would be searched for in the library path, not taken as a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the module's undefined symbols here, so a missing one fails the load and
    // not a later call; RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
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
    // dlsym gives an object pointer; copying its bytes avoids a cast to a function pointer and
    // needs both kinds to have the same size.
    std::memcpy(&entry_, &symbol, sizeof entry_);
    return true;
}

bool LoadedModule::loadPlugin(const std::string& path)
{
    // A host decides from the file alone whether and how to load a module: nothing of it runs
    // until its property list says what it is.
    if (library_ != nullptr) {
        dlclose(library_);
        library_ = nullptr;
        entry_ = nullptr;
    }
    properties_ = PluginProperties{};
    PluginProperties properties;
    std::vector<uint8_t> list;
    std::string why;
    if (!ReadModuleResource(path, "PIPL", kPluginPropertyListNumber, kPluginResourceLanguage, &list, &why) ||
        !DecodePropertyList(list, &properties, &why)) {
        path_ = path;
        error_ = "cannot load plug-in " + path + ": " + why;
        return false;
    }
    if (properties.kind != "8BIF") {
        path_ = path;
        error_ = "cannot load plug-in " + path + ": its property list gives the kind \"" + properties.kind +
                 "\", not \"8BIF\" (a file format module)";
        return false;
    }
    if (properties.entryPoint.empty()) {
        path_ = path;
        error_ = "cannot load plug-in " + path + ": its property list names no entry point (\"wx86\")";
        return false;
    }
    if (!load(path, properties.entryPoint)) return false;
    // Must follow load, which clears properties_; for the same reason the entry name is passed
    // from the local copy.
    properties_ = std::move(properties);
    return true;
}

}  // namespace lumarine::host
