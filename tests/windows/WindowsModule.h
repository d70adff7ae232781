// The Windows module as the tests meet it: Lumarine.8bi loaded once into the test program, as a
// host loads a plug-in, with its message boxes routed to the calling session's record.
#ifndef LUMARINE_TESTS_WINDOWS_WINDOWSMODULE_H
#define LUMARINE_TESTS_WINDOWS_WINDOWSMODULE_H

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/HostModel.h"
#include "host/ModuleLoader.h"
#include "tests/support/TestFiles.h"

namespace lumarine::test {

// The module that ModulePath names, loaded at the first call and kept for the whole run. A test
// that needs it asserts ModuleLoaded() first.
bool ModuleLoaded(std::string* why);
PluginMainProc ModuleEntry();
HMODULE ModuleHandle();

// A session whose entry point is the module's PluginMain.
std::unique_ptr<host::HostSession> MakeModuleSession();

// Points an import of `module` (function `function` of `dll`, matched without regard to case) at
// `replacement`, and answers the address it pointed at before; null when there is no such import.
void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement);

// While one of these lives, the module's MessageBoxA is the real one: without a display it gives
// up at once instead of waiting for a click.
class RealMessageBoxes {
public:
    RealMessageBoxes();
    ~RealMessageBoxes();
    RealMessageBoxes(const RealMessageBoxes&) = delete;
    RealMessageBoxes& operator=(const RealMessageBoxes&) = delete;
};

// The directory that the native reference exporter filled (LUMARINE_LINUX_REFERENCE), or empty.
std::string LinuxReferenceDirectory();

}  // namespace lumarine::test

#endif
