// The suites' procedures: plain C-callable functions that find their session through the current
// thread, and the suite tables the session hands the module.
#include "host/HostModel.h"

#include "host/CallbackBoundary.h"

#include <algorithm>
#include <cstring>

namespace lumarine::host {

namespace {
// Gives the macro's tag the type uint32_t, the form in which PutItem takes an item's type.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return LUMARINE_FOURCC(a, b, c, d);
}
}  // namespace

// Static functions whose addresses refreshSuites stores in the module's tables; they hold no
// state, so each call finds its session anew through Session(). Buffer, handle and token calls
// forward their arguments. Descriptor values are first reduced to one int64_t: the put procedures
// funnel through PutItem with a type tag, and the get procedures that fetch a value go through
// GetValue and turn the number back into the type asked for.
struct SuiteProcs {
    // The suites are only ever called from within a module call on this thread.
    static HostSession& Session() { return *HostSession::current(); }


    // Every procedure's body runs at the callback boundary (host/CallbackBoundary.h): what the
    // host's code throws becomes the procedure's failure answer.
    static ResultCode HOSTCALL AllocateBuffer(int32_t size, BufferID* id)
    {
        // The new buffer's identifier comes back through `id`, the outcome as the result. An
        // exception on the way answers memFullErr, so the module sees an ordinary failed
        // allocation.
        return RunAtCallback<ResultCode>(memFullErr, [&] { return Session().allocateBuffer(size, id); });
    }
    // The second argument is left unnamed and has no effect. Null is the answer when the session
    // throws; a locked block of no bytes still gives a non-null address (see Block::lock), so null
    // need not stand for an empty buffer.
    static void* HOSTCALL LockBuffer(BufferID id, Boolean8)
    {
        return RunAtCallback<void*>(nullptr, [&] { return Session().lockBuffer(id); });
    }
    static void HOSTCALL UnlockBuffer(BufferID id) { RunAtCallback([&] { Session().unlockBuffer(id); }); }
    static void HOSTCALL FreeBuffer(BufferID id) { RunAtCallback([&] { Session().freeBuffer(id); }); }
    // A constant 64 * 2^20 = 67108864 bytes, whatever has been allocated so far: the answer does
    // not shrink as buffers are taken. The session only counts the call.
    static int32_t HOSTCALL BufferSpace() { Session().countCall(HostCall::bufferSpace); return 64 << 20; }

    static Handle HOSTCALL NewHandle(int32_t size)
    {
        return RunAtCallback<Handle>(nullptr, [&] { return Session().newHandle(size); });
    }
    static void HOSTCALL DisposeHandle(Handle h) { RunAtCallback([&] { Session().disposeHandle(h); }); }
    // A throw answers 0, which the module cannot tell from the size of an empty handle.
    static int32_t HOSTCALL GetHandleSize(Handle h)
    {
        return RunAtCallback<int32_t>(0, [&] { return Session().handleSize(h); });
    }
    static ResultCode HOSTCALL SetHandleSize(Handle h, int32_t size)
    {
        return RunAtCallback<ResultCode>(memFullErr, [&] { return Session().setHandleSize(h, size); });
    }
    static void* HOSTCALL LockHandle(Handle h, Boolean8)
    {
        return RunAtCallback<void*>(nullptr, [&] { return Session().lockHandle(h); });
    }
    static void HOSTCALL UnlockHandle(Handle h) { RunAtCallback([&] { Session().unlockHandle(h); }); }
    static void HOSTCALL RecoverSpace(int32_t) { Session().countCall(HostCall::recoverSpace); }
    // Ends in the same session call as DisposeHandle, so both table entries treat a handle alike.
    static void HOSTCALL DisposeRegularHandle(Handle h) { RunAtCallback([&] { Session().disposeHandle(h); }); }

    // A store that throws is a row that could not be given or kept.
    static ResultCode HOSTCALL AdvanceState()
    {
        return RunAtCallback<ResultCode>(kHostRowFailed, memFullErr, [] { return Session().advanceState(); });
    }
    static void HOSTCALL Progress(int32_t done, int32_t total)
    {
        RunAtCallback([&] { Session().progress(done, total); });
    }

    static PIWriteDescriptor HOSTCALL OpenWrite()
    {
        return RunAtCallback<PIWriteDescriptor>(nullptr, [] { return Session().openWriteDescriptor(); });
    }
    // The finished descriptor comes back through `d`, which is handed to the session unchecked
    // along with the token.
    static ResultCode HOSTCALL CloseWrite(PIWriteDescriptor t, PIDescriptorHandle* d)
    {
        return RunAtCallback<ResultCode>(kHostRowFailed, memFullErr, [&] { return Session().closeWriteDescriptor(t, d); });
    }
    // The common end of the put procedures, not itself a table entry. The session receives the
    // key, a four-character type and a 64-bit payload; whatever a caller does not fit into these
    // is gone by this point, and a read can bring back only the payload.
    static ResultCode PutItem(PIWriteDescriptor t, DescriptorKeyID k, uint32_t type, int64_t v)
    {
        return RunAtCallback<ResultCode>(kHostRowFailed, memFullErr, [&] { return Session().putItem(t, k, type, v); });
    }
    // The common end of the get procedures. It asks for no type, so the caller must know from
    // GetKey how to interpret the 64 bits.
    static ResultCode GetValue(PIReadDescriptor t, int64_t* v)
    {
        return RunAtCallback<ResultCode>(kHostRowFailed, memFullErr, [&] { return Session().getValue(t, v); });
    }
    // Widening to int64_t keeps the sign: -5 is stored as -5, and Get<int32_t> narrows it back to
    // -5.
    static ResultCode HOSTCALL PutInteger(PIWriteDescriptor t, DescriptorKeyID k, int32_t v)
    {
        return PutItem(t, k, FourCC('l', 'o', 'n', 'g'), v);
    }
    // Copies the double's bit pattern instead of converting its value, so fractions survive the
    // integer payload: 1.0 becomes 0x3FF0000000000000, and GetDouble restores exactly 1.0. A null
    // pointer gives 0, the pattern of 0.0.
    static int64_t Bits(const double* v)
    {
        int64_t bits = 0;
        if (v != nullptr) std::memcpy(&bits, v, sizeof bits);
        return bits;
    }
    static ResultCode HOSTCALL PutFloat(PIWriteDescriptor t, DescriptorKeyID k, const double* v)
    {
        return PutItem(t, k, FourCC('d', 'o', 'u', 'b'), Bits(v));
    }
    // The unit is dropped. Only the tag, which differs from PutFloat's, shows a reader that the
    // number had one; GetUnitFloat reports unit 0.
    static ResultCode HOSTCALL PutUnitFloat(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, const double* v)
    {
        return PutItem(t, k, FourCC('U', 'n', 't', 'F'), Bits(v));
    }
    static ResultCode HOSTCALL PutBoolean(PIWriteDescriptor t, DescriptorKeyID k, Boolean8 v)
    {
        return PutItem(t, k, FourCC('b', 'o', 'o', 'l'), v);
    }
    // Records that the key was put, with payload 0. The handle is neither read nor disposed, so it
    // remains the caller's and its text cannot be read back.
    static ResultCode HOSTCALL PutText(PIWriteDescriptor t, DescriptorKeyID k, Handle)
    {
        return PutItem(t, k, FourCC('T', 'E', 'X', 'T'), 0);
    }
    static ResultCode HOSTCALL PutAlias(PIWriteDescriptor t, DescriptorKeyID k, Handle)
    {
        return PutItem(t, k, FourCC('a', 'l', 'i', 's'), 0);
    }
    // Keeps the value and drops the enumeration's type, which is the unnamed argument.
    // GetEnumerated likewise gives back the value alone.
    static ResultCode HOSTCALL PutEnumerated(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, uint32_t v)
    {
        return PutItem(t, k, FourCC('e', 'n', 'u', 'm'), v);
    }
    static ResultCode HOSTCALL PutClass(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return PutItem(t, k, FourCC('t', 'y', 'p', 'e'), v);
    }
    static ResultCode HOSTCALL PutSimpleReference(PIWriteDescriptor t, DescriptorKeyID k, const void*)
    {
        return PutItem(t, k, FourCC('#', 'R', 'e', 'f'), 0);
    }
    // Neither the object's class nor its descriptor is kept. The nested handle is left untouched
    // with the caller, and GetObject later answers type 0 and a null handle.
    static ResultCode HOSTCALL PutObject(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, PIDescriptorHandle)
    {
        return PutItem(t, k, FourCC('O', 'b', 'j', 'c'), 0);
    }
    // Shares PutInteger's tag, but the unsigned value widens without a sign: 3000000000 is stored
    // as such and GetCount returns it, while GetInteger would narrow the same payload to
    // -1294967296.
    static ResultCode HOSTCALL PutCount(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return PutItem(t, k, FourCC('l', 'o', 'n', 'g'), v);
    }
    // Uses the same tag and payload as PutText, so once stored the two cannot be told apart.
    static ResultCode HOSTCALL PutString(PIWriteDescriptor t, DescriptorKeyID k, const unsigned char*)
    {
        return PutItem(t, k, FourCC('T', 'E', 'X', 'T'), 0);
    }
    static ResultCode HOSTCALL PutScopedClass(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return PutItem(t, k, FourCC('t', 'y', 'p', 'e'), v);
    }
    static ResultCode HOSTCALL PutScopedObject(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, PIDescriptorHandle)
    {
        return PutItem(t, k, FourCC('O', 'b', 'j', 'c'), 0);
    }

    // The caller's key list is ignored: nothing here marks off keys as they are found, and the
    // array stays as it was.
    static PIReadDescriptor HOSTCALL OpenRead(PIDescriptorHandle d, DescriptorKeyID*)
    {
        return RunAtCallback<PIReadDescriptor>(nullptr, [&] { return Session().openReadDescriptor(d); });
    }
    static ResultCode HOSTCALL CloseRead(PIReadDescriptor t)
    {
        return RunAtCallback<ResultCode>(kHostRowFailed, [&] { return Session().closeReadDescriptor(t); });
    }
    // Moves to the next item and reports its key and type; the matching get procedure then fetches
    // the value. The session's bool becomes exactly 1 or 0, and a throw also answers 0, so a loop
    // over the keys stops instead of repeating.
    static Boolean8 HOSTCALL GetKey(PIReadDescriptor t, DescriptorKeyID* k, uint32_t* type, int32_t* flags)
    {
        if (flags != nullptr) *flags = 0;
        return RunAtCallback<Boolean8>(0, [&] { return static_cast<Boolean8>(Session().getKey(t, k, type) ? 1 : 0); });
    }
    // Fetches a payload and narrows it to the integer type of `out`. The output is written even
    // when the read fails; `value` starts at 0, so a failure that stores nothing gives 0 and not
    // an indeterminate number. With a null `out` the value is still fetched.
    template <typename T>
    static ResultCode Get(PIReadDescriptor t, T* out)
    {
        int64_t value = 0;
        const ResultCode code = GetValue(t, &value);
        if (out != nullptr) *out = static_cast<T>(value);
        return code;
    }
    static ResultCode GetDouble(PIReadDescriptor t, double* out)
    {
        int64_t value = 0;
        const ResultCode code = GetValue(t, &value);
        // The reverse of Bits: a copy of the pattern, not a numeric conversion. It therefore suits
        // only payloads put as doubles; an integer 5 read this way would come out as a tiny
        // denormal and not as 5.0.
        if (out != nullptr) std::memcpy(out, &value, sizeof value);
        return code;
    }
    static ResultCode HOSTCALL GetInteger(PIReadDescriptor t, int32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetFloat(PIReadDescriptor t, double* v) { return GetDouble(t, v); }
    static ResultCode HOSTCALL GetUnitFloat(PIReadDescriptor t, uint32_t* unit, double* v)
    {
        if (unit != nullptr) *unit = 0;
        return GetDouble(t, v);
    }
    static ResultCode HOSTCALL GetBoolean(PIReadDescriptor t, Boolean8* v) { return Get(t, v); }
    // Text was never stored, so the answer is a null handle, even when the result reports success.
    // GetValue is still called, because the session has to see this item's value being read and
    // its code is the one to return.
    static ResultCode HOSTCALL GetText(PIReadDescriptor t, Handle* v)
    {
        if (v != nullptr) *v = nullptr;
        int64_t ignored;
        return GetValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetAlias(PIReadDescriptor t, Handle* v) { return GetText(t, v); }
    static ResultCode HOSTCALL GetEnumerated(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetClass(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    // The caller's reference structure is not written at all; only the result code carries
    // information.
    static ResultCode HOSTCALL GetSimpleReference(PIReadDescriptor t, void*)
    {
        int64_t ignored;
        return GetValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetObject(PIReadDescriptor t, uint32_t* type, PIDescriptorHandle* v)
    {
        if (type != nullptr) *type = 0;
        if (v != nullptr) *v = nullptr;
        int64_t ignored;
        return GetValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetCount(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetString(PIReadDescriptor t, unsigned char* v)
    {
        // Writes a zero length byte, an empty Pascal string, so the buffer needs room for at least
        // one byte.
        if (v != nullptr) v[0] = 0;
        int64_t ignored;
        return GetValue(t, &ignored);
    }
    // Clamps after fetching, whatever the result code: with bounds 1 and 100, a stored 250 gives
    // 100, and a failed read that left 0 gives 1. The code returned is the read's own, so it does
    // not tell that a value was pinned. `lo` must not exceed `hi`, as std::clamp requires.
    static ResultCode HOSTCALL GetPinnedInteger(PIReadDescriptor t, int32_t lo, int32_t hi, int32_t* v)
    {
        const ResultCode code = Get(t, v);
        if (v != nullptr) *v = std::clamp(*v, lo, hi);
        return code;
    }
    static ResultCode HOSTCALL GetPinnedFloat(PIReadDescriptor t, const double* lo, const double* hi, double* v)
    {
        const ResultCode code = GetDouble(t, v);
        // The bounds arrive by pointer, and both are needed: with either one null the value passes
        // through unclamped.
        if (v != nullptr && lo != nullptr && hi != nullptr) *v = std::clamp(*v, *lo, *hi);
        return code;
    }
    static ResultCode HOSTCALL GetPinnedUnitFloat(PIReadDescriptor t, const double* lo, const double* hi,
                                                  uint32_t* unit, double* v)
    {
        if (unit != nullptr) *unit = 0;
        return GetPinnedFloat(t, lo, hi, v);
    }
};

// Rebuilds what the module is shown from `setup`, so a changed setup takes effect only after
// another call. Each procedure table is cleared and refilled, with null for a procedure marked
// missing. The module's records then receive pointers to tables inside this session, which must
// therefore stay alive and at the same address while the module uses them.
void HostSession::refreshSuites()
{
    const HostSetup& s = setup;
    bufferProcs_ = BufferProcs{};
    bufferProcs_.bufferProcsVersion = s.bufferProcsVersion;
    // The announced count is copied from the setup, not worked out from the entries below. A table
    // can thus announce a procedure whose pointer is null, or hold one beyond its count; the other
    // tables do the same.
    bufferProcs_.numBufferProcs = s.numBufferProcs;
    const BufferProcsMissing& bm = s.bufferProcMissing;
    bufferProcs_.allocateProc = bm.allocate ? nullptr : SuiteProcs::AllocateBuffer;
    bufferProcs_.lockProc = bm.lock ? nullptr : SuiteProcs::LockBuffer;
    bufferProcs_.unlockProc = bm.unlock ? nullptr : SuiteProcs::UnlockBuffer;
    bufferProcs_.freeProc = bm.free ? nullptr : SuiteProcs::FreeBuffer;
    bufferProcs_.spaceProc = bm.space ? nullptr : SuiteProcs::BufferSpace;

    handleProcs_ = HandleProcs{};
    handleProcs_.handleProcsVersion = s.handleProcsVersion;
    handleProcs_.numHandleProcs = s.numHandleProcs;
    const HandleProcsMissing& hm = s.handleProcMissing;
    handleProcs_.newProc = hm.newHandle ? nullptr : SuiteProcs::NewHandle;
    handleProcs_.disposeProc = hm.dispose ? nullptr : SuiteProcs::DisposeHandle;
    handleProcs_.getSizeProc = hm.getSize ? nullptr : SuiteProcs::GetHandleSize;
    handleProcs_.setSizeProc = hm.setSize ? nullptr : SuiteProcs::SetHandleSize;
    handleProcs_.lockProc = hm.lock ? nullptr : SuiteProcs::LockHandle;
    handleProcs_.unlockProc = hm.unlock ? nullptr : SuiteProcs::UnlockHandle;
    handleProcs_.recoverSpaceProc = hm.recoverSpace ? nullptr : SuiteProcs::RecoverSpace;
    handleProcs_.disposeRegularHandleProc = hm.disposeRegular ? nullptr : SuiteProcs::DisposeRegularHandle;

    ReadDescriptorProcs& r = readDescriptorProcs_;
    const ReadDescriptorProcsMissing& rm = s.readDescriptorProcMissing;
    r = ReadDescriptorProcs{};
    r.readDescriptorProcsVersion = s.readDescriptorProcsVersion;
    r.numReadDescriptorProcs = s.numReadDescriptorProcs;
    r.openReadDescriptorProc = rm.openRead ? nullptr : SuiteProcs::OpenRead;
    r.closeReadDescriptorProc = rm.closeRead ? nullptr : SuiteProcs::CloseRead;
    r.getKeyProc = rm.getKey ? nullptr : SuiteProcs::GetKey;
    r.getIntegerProc = rm.getInteger ? nullptr : SuiteProcs::GetInteger;
    r.getFloatProc = rm.getFloat ? nullptr : SuiteProcs::GetFloat;
    r.getUnitFloatProc = rm.getUnitFloat ? nullptr : SuiteProcs::GetUnitFloat;
    r.getBooleanProc = rm.getBoolean ? nullptr : SuiteProcs::GetBoolean;
    r.getTextProc = rm.getText ? nullptr : SuiteProcs::GetText;
    r.getAliasProc = rm.getAlias ? nullptr : SuiteProcs::GetAlias;
    r.getEnumeratedProc = rm.getEnumerated ? nullptr : SuiteProcs::GetEnumerated;
    r.getClassProc = rm.getClass ? nullptr : SuiteProcs::GetClass;
    r.getSimpleReferenceProc = rm.getSimpleReference ? nullptr : SuiteProcs::GetSimpleReference;
    r.getObjectProc = rm.getObject ? nullptr : SuiteProcs::GetObject;
    r.getCountProc = rm.getCount ? nullptr : SuiteProcs::GetCount;
    r.getStringProc = rm.getString ? nullptr : SuiteProcs::GetString;
    r.getPinnedIntegerProc = rm.getPinnedInteger ? nullptr : SuiteProcs::GetPinnedInteger;
    r.getPinnedFloatProc = rm.getPinnedFloat ? nullptr : SuiteProcs::GetPinnedFloat;
    r.getPinnedUnitFloatProc = rm.getPinnedUnitFloat ? nullptr : SuiteProcs::GetPinnedUnitFloat;

    WriteDescriptorProcs& w = writeDescriptorProcs_;
    const WriteDescriptorProcsMissing& wm = s.writeDescriptorProcMissing;
    w = WriteDescriptorProcs{};
    w.writeDescriptorProcsVersion = s.writeDescriptorProcsVersion;
    w.numWriteDescriptorProcs = s.numWriteDescriptorProcs;
    w.openWriteDescriptorProc = wm.openWrite ? nullptr : SuiteProcs::OpenWrite;
    w.closeWriteDescriptorProc = wm.closeWrite ? nullptr : SuiteProcs::CloseWrite;
    w.putIntegerProc = wm.putInteger ? nullptr : SuiteProcs::PutInteger;
    w.putFloatProc = wm.putFloat ? nullptr : SuiteProcs::PutFloat;
    w.putUnitFloatProc = wm.putUnitFloat ? nullptr : SuiteProcs::PutUnitFloat;
    w.putBooleanProc = wm.putBoolean ? nullptr : SuiteProcs::PutBoolean;
    w.putTextProc = wm.putText ? nullptr : SuiteProcs::PutText;
    w.putAliasProc = wm.putAlias ? nullptr : SuiteProcs::PutAlias;
    w.putEnumeratedProc = wm.putEnumerated ? nullptr : SuiteProcs::PutEnumerated;
    w.putClassProc = wm.putClass ? nullptr : SuiteProcs::PutClass;
    w.putSimpleReferenceProc = wm.putSimpleReference ? nullptr : SuiteProcs::PutSimpleReference;
    w.putObjectProc = wm.putObject ? nullptr : SuiteProcs::PutObject;
    w.putCountProc = wm.putCount ? nullptr : SuiteProcs::PutCount;
    w.putStringProc = wm.putString ? nullptr : SuiteProcs::PutString;
    w.putScopedClassProc = wm.putScopedClass ? nullptr : SuiteProcs::PutScopedClass;
    w.putScopedObjectProc = wm.putScopedObject ? nullptr : SuiteProcs::PutScopedObject;

    // This record is not cleared first, unlike the procedure tables: fields other than those
    // assigned here keep their earlier values.
    descriptorParameters_.descriptorParametersVersion = s.descriptorParametersVersion;
    descriptorParameters_.readDescriptorProcs = s.offerReadDescriptorProcs ? &readDescriptorProcs_ : nullptr;
    descriptorParameters_.writeDescriptorProcs = s.offerWriteDescriptorProcs ? &writeDescriptorProcs_ : nullptr;

    format_.bufferProcs = s.offerBufferProcs ? &bufferProcs_ : nullptr;
    format_.handleProcs = s.offerHandleProcs ? &handleProcs_ : nullptr;
    // Withholding this record hides both descriptor tables from the module, even when their own
    // offer flags are set.
    format_.descriptorParameters = s.offerDescriptorParameters ? &descriptorParameters_ : nullptr;
    format_.advanceState = s.offerAdvanceState ? SuiteProcs::AdvanceState : nullptr;
    format_.progressProc = s.offerProgressProc ? SuiteProcs::Progress : nullptr;
    // Copies the file descriptor as it is now; if file_.fd changes later, the module sees the new
    // one only after another refresh.
    format_.dataFork = file_.fd;
    format_.imageRsrcSize = s.imageRsrcSize;

    platformData_.hwnd = s.ownerWindow;
    about_.platformData = &platformData_;
}

}  // namespace lumarine::host
