// What every fuzz run demands of the module once a sequence has ended, whatever the input: the
// host's state is sound. A broken rule aborts, which libFuzzer keeps as a finding.
#ifndef LUMARINE_TESTS_FUZZ_FUZZCHECKS_H
#define LUMARINE_TESTS_FUZZ_FUZZCHECKS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/HostModel.h"

namespace lumarine::fuzz {

[[noreturn]] inline void Fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool condition, const std::string& what)
{
    if (!condition) Fail(what);
}

// No protocol fault seen by the host, no row buffer left, no pointer to one left in `data`, no
// handle kept but the module's record (which stays in the slot by design) and the scripting
// descriptor handed to the host. Releases the record afterwards, as a host that unloads would.
inline void RequireHostSound(host::HostSession& session, bool handleSuiteOffered)
{
    for (const std::string& violation : session.record.violations) Fail("host saw: " + violation);
    Require(session.liveBuffers() == 0, "a row buffer was left allocated");
    Require(session.format().data == nullptr, "data still points at a row buffer");
    size_t kept = 0;
    if (handleSuiteOffered && session.dataSlot() != 0) ++kept;
    if (session.descriptorParameters().descriptor != nullptr) ++kept;
    Require(session.liveHandles() <= kept,
            "handles leaked: " + std::to_string(session.liveHandles()) + " live, " + std::to_string(kept) + " kept");
    session.releaseModuleRecord();
}

}  // namespace lumarine::fuzz

#endif
