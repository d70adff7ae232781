// Starting GIMP for the tests: gimp-console headless (-i -d, fonts loaded for the text layers),
// with a private HOME and a gimprc whose plug-in path names the build's plug-in folders, running a
// batch of Script-Fu and then quitting.
#ifndef LUMARINE_TESTS_GIMP_GIMPRUN_H
#define LUMARINE_TESTS_GIMP_GIMPRUN_H

#include <cstdint>
#include <map>
#include <string>

namespace lumarine::gimptest {

struct GimpStart {
    std::string home;       // the private HOME (and the gimprc in it)
    std::string batch;      // Script-Fu run by -b, before (gimp-quit 0)
    std::map<std::string, std::string> environment;  // set in addition; an empty value unsets
    int64_t fileSizeLimit = -1;  // bytes; the limit a full disk sets to each file
    // Take from the GIMP process and its plug-ins the capabilities by which root passes file
    // permissions, so that a folder without write permission stops them too.
    bool withoutPermissionOverride = false;
    int timeoutSeconds = 300;
    // The folder of the plug-in path that holds file-lumarine; empty: the build's.
    std::string plugInFolder;
    // GIMP's working directory (and its plug-ins'), where a relative file name lands; empty: the
    // test program's.
    std::string workingDirectory;
};

struct GimpOutcome {
    bool started = false;
    int status = -1;  // exit status, or 128 + signal
    bool timedOut = false;
    bool permissionsDropped = false;
    std::string output;  // GIMP's standard output and error, together
};

GimpOutcome RunGimp(const GimpStart& start);

// Makes fontconfig's cache of the machine's fonts for the private HOME, before GIMP first starts:
// on a fresh machine GIMP's first start would otherwise make it inside its timed start. True when
// done (or when there is no fc-cache to run).
bool PrepareFontCache(const std::string& home, int timeoutSeconds);

// The gimprc of a test: the plug-in path of GIMP's own plug-ins, `plugInFolder` (the build's, or
// a folder that holds another file-lumarine) and the folder of the tests' plug-ins.
std::string TestGimprc(const std::string& plugInFolder);

}  // namespace lumarine::gimptest

#endif
