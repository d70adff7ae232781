// A probe on the libpng calls that make and release write contexts, linked in with the linker's
// --wrap so that the module's own calls pass through it: it counts contexts made and released,
// and can make the next context or info record fail as if memory were exhausted.
#ifndef LUMARINE_TESTS_WRITE_LIBPNGPROBE_H
#define LUMARINE_TESTS_WRITE_LIBPNGPROBE_H

namespace lumarine::test {

struct LibpngProbe {
    int writeStructsMade = 0;
    int writeStructsReleased = 0;
    int infoStructsMade = 0;
    // The next call of each kind answers null without asking libpng.
    bool failNextWriteStruct = false;
    bool failNextInfoStruct = false;
};

LibpngProbe& Probe();
void ResetProbe();

}  // namespace lumarine::test

#endif
