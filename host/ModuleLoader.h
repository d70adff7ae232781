// Loads a built module file as a host loads a plug-in and finds its entry point.
#ifndef LUMARINE_HOST_MODULELOADER_H
#define LUMARINE_HOST_MODULELOADER_H

#include <string>

#include "host/PluginProperties.h"
#include "protocol/EntryPoint.h"

namespace lumarine::host {

class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    LoadedModule(LoadedModule&& other) noexcept;
    LoadedModule& operator=(LoadedModule&& other) noexcept;

    // Loads the file and finds the entry point by `entryName`. On failure answers false and says
    // why in error().
    bool load(const std::string& path, const std::string& entryName = LUMARINE_ENTRY_POINT_NAME);
    // Loads the file as a host loads a plug-in: reads its property list (PIPL 16000, language
    // 1033) from the file first, requires a file format module (kind "8BIF"), then loads it and
    // finds the entry point by the name the list gives ("wx86"). On failure answers false and
    // says why in error().
    bool loadPlugin(const std::string& path);
    // The property list that loadPlugin read; empty after load().
    const PluginProperties& properties() const { return properties_; }
    PluginMainProc entry() const { return entry_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    void* library_ = nullptr;
    PluginMainProc entry_ = nullptr;
    std::string error_;
    std::string path_;
    PluginProperties properties_;
};

}  // namespace lumarine::host

#endif
