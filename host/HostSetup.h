// How a host model session is set up: the suites it offers and the ways it fails, as real hosts
// do.
#ifndef LUMARINE_HOST_HOSTSETUP_H
#define LUMARINE_HOST_HOSTSETUP_H

#include <cstdint>

#include "protocol/HostInterface.h"

namespace lumarine::host {

// A countdown for "fail at the Nth call": -1 never fails; n fails the call with index n (from 0).
struct FailAt {
    int64_t index = -1;
    bool hits(int64_t call) const { return index >= 0 && call == index; }
};

// The procedures that the host leaves out of a suite it offers (a null pointer in their place).
struct BufferProcsMissing {
    bool allocate = false, lock = false, unlock = false, free = false, space = false;
};
struct HandleProcsMissing {
    bool newHandle = false, dispose = false, getSize = false, setSize = false, lock = false, unlock = false,
         recoverSpace = false, disposeRegular = false;
};
struct ReadDescriptorProcsMissing {
    bool openRead = false, closeRead = false, getKey = false, getInteger = false, getFloat = false,
         getUnitFloat = false, getBoolean = false, getText = false, getAlias = false, getEnumerated = false,
         getClass = false, getSimpleReference = false, getObject = false, getCount = false, getString = false,
         getPinnedInteger = false, getPinnedFloat = false, getPinnedUnitFloat = false;
};
struct WriteDescriptorProcsMissing {
    bool openWrite = false, closeWrite = false, putInteger = false, putFloat = false, putUnitFloat = false,
         putBoolean = false, putText = false, putAlias = false, putEnumerated = false, putClass = false,
         putSimpleReference = false, putObject = false, putCount = false, putString = false, putScopedClass = false,
         putScopedObject = false;
};

// How the host is set up, including the ways it fails. Changing it between calls takes effect at
// the next call.
struct HostSetup {
    // Buffer suite.
    bool offerBufferProcs = true;
    int16_t bufferProcsVersion = kCurrentBufferProcsVersion;
    int16_t numBufferProcs = kCurrentBufferProcsCount;
    BufferProcsMissing bufferProcMissing;
    FailAt failAllocate;
    ResultCode allocateError = memFullErr;
    FailAt failBufferLock;  // the lock answers no address

    // Handle suite.
    bool offerHandleProcs = true;
    int16_t handleProcsVersion = kCurrentHandleProcsVersion;
    int16_t numHandleProcs = kCurrentHandleProcsCount;
    HandleProcsMissing handleProcMissing;
    FailAt failHandleNew;
    FailAt failHandleLock;

    // Callbacks.
    bool offerAdvanceState = true;
    FailAt failAdvanceState;
    ResultCode advanceStateError = userCanceledErr;
    bool offerProgressProc = true;

    // Scripting descriptor suites.
    bool offerDescriptorParameters = true;
    int16_t descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    bool offerReadDescriptorProcs = true;
    bool offerWriteDescriptorProcs = true;
    int16_t readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    int16_t numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    int16_t writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    ReadDescriptorProcsMissing readDescriptorProcMissing;
    WriteDescriptorProcsMissing writeDescriptorProcMissing;
    bool openWriteDescriptorGivesNull = false;
    bool closeWriteDescriptorGivesNull = false;

    // The open file. A read or write that reaches byte failFileAtByte fails (or, with fileShort,
    // stops short there); a seek fails when failSeek hits its call, a read when failFileRead does.
    int64_t failFileAtByte = -1;
    bool fileShort = false;
    FailAt failSeek;
    // The read call with this index fails (the system's failure answer, nothing read).
    FailAt failFileRead;

    // Parameter block values the host offers.
    int32_t maxData = 1 << 20;
    int32_t imageRsrcSize = 0;
    intptr_t ownerWindow = 0x1234;

    // Whether every advanceState block and progress call is kept in the HostRecord. A host program
    // that converts large images turns it off, so that its memory does not grow with the height.
    bool recordEveryCall = true;
};

}  // namespace lumarine::host

#endif
