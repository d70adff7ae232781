// What every fuzz run demands of the module once a sequence has ended, whatever the input: the
// host's state is sound. A broken rule aborts, which libFuzzer keeps as a finding.
#ifndef LUMARINE_TESTS_FUZZ_FUZZCHECKS_H
#define LUMARINE_TESTS_FUZZ_FUZZCHECKS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/HostModel.h"
#include "tests/support/TestHost.h"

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

// Nothing left behind (tests/support/TestHost.h); then releases the module's record, as a host
// that unloads would.
inline void RequireHostSound(host::HostSession& session)
{
    const std::string left = test::LeftBehind(session);
    if (!left.empty()) Fail(left);
    session.releaseModuleRecord();
}

}  // namespace lumarine::fuzz

#endif
