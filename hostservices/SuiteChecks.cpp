/*
 * Decides whether the host offers what the module needs. The Warn functions and CheckHostSuites
 * show a warning box when something is lacking; the Usable functions answer silently. Versions are
 * compared before counts, and counts before procedures, so that a structure is read only as far as
 * the earlier tests vouch for it.
 */
#include "hostservices/SuiteChecks.h"

#include <string.h>

#include "hostservices/Alerts.h"
#include "hostservices/Buffers.h"
#include "platform/Platform.h"
#include "resources/StringTable.h"

// The warnings' `show` switch is only compared with zero.
static const int16_t kShowWarning = 16990;

static void WarnWithVersion(ModuleInstance instance, int16_t textNumber, double version)
{
    PString formatted;
    memset(&formatted, 0, sizeof formatted);
    // One decimal turns 3 into "3.0" and keeps 2.5 as "2.5"; the text takes the result at ^1.
    FormatDecimal(&formatted, version, 1);
    ShowWarningBox(instance, 0, kShowWarning, textNumber, &formatted, nullptr);
}

bool AdvanceStateUsable(AdvanceStateProc advanceState)
{
    return advanceState != nullptr;
}

bool WarnAdvanceState(AdvanceStateProc advanceState, ModuleInstance instance)
{
    if (AdvanceStateUsable(advanceState)) return true;
    WarnWithVersion(instance, kRequiresHostTextNumber, 3);
    return false;
}

bool WarnBufferSuite(const BufferProcs* procs, ModuleInstance instance)
{
    Boolean8 tooNew = 0;
    if (BufferSuiteUsable(procs, &tooNew)) return true;
    // A suite newer than the module knows gets the incompatibility text. An absent, older or
    // incomplete one gets the text that names the required version.
    WarnWithVersion(instance, tooNew ? kIncompatibleHostTextNumber : kRequiresHostTextNumber, 2.5);
    return false;
}

bool CheckHostSuites(const PluginGlobals* globals)
{
    // The first failure ends the check, so the user sees at most one box.
    if (!WarnBufferSuite(globals->format->bufferProcs, moduleInstance)) return false;
    return WarnAdvanceState(globals->format->advanceState, moduleInstance);
}

template <typename FirstProc>
static bool ProcsPresent(const FirstProc* first, int count)
{
    static_assert(sizeof(FirstProc) == sizeof(void*), "procedure slots are address-sized");
    const unsigned char* slot = reinterpret_cast<const unsigned char*>(first);
    for (int i = 0; i < count; ++i) {
        void* address;
        // Copying the bytes reads each slot as a plain address, whatever its procedure type, and
        // lets one loop test them all.
        memcpy(&address, slot + i * sizeof(void*), sizeof address);
        if (address == nullptr) return false;
    }
    return true;
}

static bool DescriptorSuiteAnswer(const PIDescriptorParameters* parameters, bool* newer)
{
    // Absent parameters leave newer untouched, so they count as unusable but not as too new.
    if (parameters == nullptr) return false;
    // Unlike the counts, versions must be equal: an older one fails as well, with newer set to
    // false.
    if (parameters->descriptorParametersVersion != kCurrentDescriptorParametersVersion) {
        *newer = parameters->descriptorParametersVersion > kCurrentDescriptorParametersVersion;
        return false;
    }
    const ReadDescriptorProcs* read = parameters->readDescriptorProcs;
    const WriteDescriptorProcs* write = parameters->writeDescriptorProcs;
    if (read == nullptr || write == nullptr) return false;
    if (read->readDescriptorProcsVersion != kCurrentReadDescriptorProcsVersion) {
        *newer = read->readDescriptorProcsVersion > kCurrentReadDescriptorProcsVersion;
        return false;
    }
    if (read->numReadDescriptorProcs < kCurrentReadDescriptorProcsCount) return false;
    if (write->writeDescriptorProcsVersion != kCurrentWriteDescriptorProcsVersion) {
        *newer = write->writeDescriptorProcsVersion > kCurrentWriteDescriptorProcsVersion;
        return false;
    }
    if (write->numWriteDescriptorProcs < kCurrentWriteDescriptorProcsCount) return false;

    // The procedures follow the two 16-bit fields back to back, in the host's order.
    if (!ProcsPresent(&read->openReadDescriptorProc, kCurrentReadDescriptorProcsCount)) return false;
    // The count test above guarantees that the host declares at least as many slots as are read
    // here.
    if (!ProcsPresent(&write->openWriteDescriptorProc, kCurrentWriteDescriptorProcsCount)) return false;
    return true;
}

bool DescriptorSuiteUsable(const PIDescriptorParameters* parameters, Boolean8* tooNew)
{
    bool newer = false;
    const bool usable = DescriptorSuiteAnswer(parameters, &newer);
    // The caller's flag is only ever raised, so it must be 0 beforehand; a caller that does not
    // care passes null.
    if (tooNew != nullptr && newer) *tooNew = 1;
    return usable;
}
