// Helpers for tests that drive the module through the host model.
#ifndef LUMARINE_TESTS_TESTHOST_H
#define LUMARINE_TESTS_TESTHOST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Document.h"
#include "host/HostModel.h"

namespace lumarine::test {

// A named change to the host's setup, for tables of cases.
struct SetupCase {
    const char* name;
    void (*apply)(host::HostSetup&);
};

// A session that calls the module linked into the test program.
std::unique_ptr<host::HostSession> MakeSession();

// A document of this shape filled with varied samples (16-bit samples from 0 to 32768).
std::shared_ptr<host::Document> MakeDocument(const host::ImageInfo& info, uint32_t seed = 1);
host::ImageInfo Shape(int16_t mode, int16_t depth, int16_t planes, int32_t width, int32_t height);

// Saves the document through the whole save sequence into a memory file; answers the result and
// fills `file` with the bytes written.
ResultCode SaveToMemory(host::HostSession& session, std::shared_ptr<host::PixelStore> document,
                        std::vector<uint8_t>* file);
// Opens the bytes through the whole open sequence.
ResultCode OpenFromMemory(host::HostSession& session, const std::vector<uint8_t>& file);

// What the session still holds that the module should have given back once a pass or a sequence
// has ended, whatever failed: protocol faults the host saw, a row buffer, `data` pointing at one,
// a handle beyond the module's record (kept in the slot by design when the host's handle suite
// was offered) and the scripting descriptor handed to the host. Empty when nothing is left.
std::string LeftBehind(host::HostSession& session);
::testing::AssertionResult NothingLeftBehind(host::HostSession& session);

// Puts recognisable values into the fields that the header pass writes, as a host might leave
// them, and checks that they are still there (a pass that failed wrote none of them).
void PresetHeaderFields(FormatRecord& format);
void ExpectHeaderFieldsPreset(const FormatRecord& format);

// The host's 16-bit mapping of the read side, for comparison with the module.
uint16_t ExpectedPngToHost16(uint16_t fileValue);
uint16_t ExpectedHostToPng16(uint16_t hostValue);

}  // namespace lumarine::test

#endif
