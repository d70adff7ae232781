/*
 * Plays the host for an image format module: it calls the module's entry point selector by
 * selector to open or save a document, and serves the callbacks the module makes meanwhile. The
 * callbacks are plain functions without a session argument, so a thread-local pointer, set for the
 * length of a call, leads them to their HostSession. Buffers, handles and descriptor tokens are
 * looked up in maps by the value the module holds. Failures planned in setup are chosen by call
 * number, and misuse by the module is noted in record.violations. Pixels cross between the
 * module's locked buffer and the document in advanceStateImpl(), in a direction set by the
 * selector being run.
 */
#include "host/HostModel.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace lumarine::host {

namespace {
// One pointer per thread, so sessions running on different threads do not see each other. It is
// null while no CurrentSession is alive on the thread.
thread_local HostSession* tCurrent = nullptr;

// Marks the session as the one the current thread calls the module for, for the length of a call.
class CurrentSession {
public:
    // The earlier session is remembered and not assumed to be null, so a callback may itself start
    // a call on another session and the outer one is current again afterwards.
    explicit CurrentSession(HostSession* session) : previous_(tCurrent) { tCurrent = session; }
    ~CurrentSession() { tCurrent = previous_; }
    // A copy would restore the pointer a second time, possibly after its session is gone.
    CurrentSession(const CurrentSession&) = delete;
    CurrentSession& operator=(const CurrentSession&) = delete;

private:
    HostSession* previous_;
};

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return LUMARINE_FOURCC(a, b, c, d);
}

// Precondition: a CurrentSession is alive on this thread, since the pointer is not checked. Code
// that uses the suites outside call() has to go through runAsCurrent().
HostSession& Session()
{
    // The suites are only ever called from within a module call on this thread.
    return *tCurrent;
}
}  // namespace

// Memory behind a BufferID. The bytes are sized once, in allocateBuffer(), so their address holds
// until the buffer is freed. Locks nest, and the count tells how many unlocks are still due.
struct HostSession::Buffer {
    std::vector<uint8_t> bytes;
    int locks = 0;
};

// Memory behind a Handle. The module's handle value is the address of this object, not of the
// bytes, so it stays the same when setHandleSize() moves the bytes.
struct HostSession::HostHandle {
    std::vector<uint8_t> bytes;
    int locks = 0;
};

// A descriptor being written: items gather here in the order they were put, until
// closeWriteDescriptor() turns them into a handle.
struct HostSession::WriteToken {
    std::vector<DescriptorPut> items;
};

// A descriptor being read: a private copy of its items with a cursor. getKey() announces the item
// at next, and getValue() hands out its value and steps past it.
struct HostSession::ReadToken {
    std::vector<DescriptorPut> items;
    size_t next = 0;
    // False between getKey() and getValue(). It starts true so that the first getKey() announces
    // item 0 and does not skip it.
    bool valueTaken = true;
};

const char* Name(HostCall call)
{
    switch (call) {
    case HostCall::allocateBuffer: return "allocateBuffer";
    case HostCall::lockBuffer: return "lockBuffer";
    case HostCall::unlockBuffer: return "unlockBuffer";
    case HostCall::freeBuffer: return "freeBuffer";
    case HostCall::bufferSpace: return "bufferSpace";
    case HostCall::newHandle: return "newHandle";
    case HostCall::disposeHandle: return "disposeHandle";
    case HostCall::getHandleSize: return "getHandleSize";
    case HostCall::setHandleSize: return "setHandleSize";
    case HostCall::lockHandle: return "lockHandle";
    case HostCall::unlockHandle: return "unlockHandle";
    case HostCall::recoverSpace: return "recoverSpace";
    case HostCall::advanceState: return "advanceState";
    case HostCall::progress: return "progress";
    case HostCall::messageBox: return "messageBox";
    case HostCall::openWriteDescriptor: return "openWriteDescriptor";
    case HostCall::putDescriptorItem: return "putDescriptorItem";
    case HostCall::closeWriteDescriptor: return "closeWriteDescriptor";
    case HostCall::openReadDescriptor: return "openReadDescriptor";
    case HostCall::closeReadDescriptor: return "closeReadDescriptor";
    case HostCall::fileRead: return "fileRead";
    case HostCall::fileWrite: return "fileWrite";
    case HostCall::fileSeek: return "fileSeek";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so
    // compilers can warn when a new enumerator lacks a name.
    return "?";
}

std::ostream& operator<<(std::ostream& out, const CallCounts& counts)
{
    // Stays empty until an entry has been printed, because calls with a zero count are skipped and
    // the first entry shown need not be the first enumerator. Two newHandle and five progress
    // calls print as "newHandle 2, progress 5".
    const char* separator = "";
    for (size_t i = 0; i < kHostCallCount; ++i) {
        // Relies on the enumerators running from 0 to kHostCallCount - 1 without gaps.
        const auto call = static_cast<HostCall>(i);
        if (counts[call] == 0) continue;
        out << separator << Name(call) << ' ' << counts[call];
        separator = ", ";
    }
    return out;
}

// The suite procedures: plain functions that find their session through the current thread.
struct HostSession::Impl {
    static ResultCode HOSTCALL AllocateBuffer(int32_t size, BufferID* id) { return Session().allocateBuffer(size, id); }
    static void* HOSTCALL LockBuffer(BufferID id, Boolean8) { return Session().lockBuffer(id); }
    static void HOSTCALL UnlockBuffer(BufferID id) { Session().unlockBuffer(id); }
    static void HOSTCALL FreeBuffer(BufferID id) { Session().freeBuffer(id); }
    // A fixed answer of 64 * 1048576 = 67108864 bytes, whatever the live buffers already take.
    static int32_t HOSTCALL BufferSpace() { Session().count(HostCall::bufferSpace); return 64 << 20; }

    static Handle HOSTCALL NewHandle(int32_t size) { return Session().newHandle(size); }
    static void HOSTCALL DisposeHandle(Handle h) { Session().disposeHandle(h); }
    static int32_t HOSTCALL GetHandleSize(Handle h) { return Session().handleSize(h); }
    static ResultCode HOSTCALL SetHandleSize(Handle h, int32_t size) { return Session().setHandleSize(h, size); }
    static void* HOSTCALL LockHandle(Handle h, Boolean8) { return Session().lockHandle(h); }
    static void HOSTCALL UnlockHandle(Handle h) { Session().unlockHandle(h); }
    static void HOSTCALL RecoverSpace(int32_t) { Session().count(HostCall::recoverSpace); }
    // Same work as DisposeHandle, so both add to the one disposeHandle count.
    static void HOSTCALL DisposeRegularHandle(Handle h) { Session().disposeHandle(h); }

    static ResultCode HOSTCALL AdvanceState() { return Session().advanceStateImpl(); }
    static void HOSTCALL Progress(int32_t done, int32_t total) { Session().progress(done, total); }

    static PIWriteDescriptor HOSTCALL OpenWrite() { return Session().openWriteDescriptor(); }
    static ResultCode HOSTCALL CloseWrite(PIWriteDescriptor t, PIDescriptorHandle* d)
    {
        return Session().closeWriteDescriptor(t, d);
    }
    static ResultCode HOSTCALL PutInteger(PIWriteDescriptor t, DescriptorKeyID k, int32_t v)
    {
        // The 32-bit value is widened with its sign, and Get() narrows it back: -1 is kept as an
        // int64_t of -1 and read again as -1.
        return Session().putItem(t, k, FourCC('l', 'o', 'n', 'g'), v);
    }
    // Carries a double through the 64-bit item value bit for bit, which a numeric conversion would
    // not do: 0.5 would become 0. GetDouble() reverses it. A null pointer gives zero bits, which
    // read back as 0.0.
    static int64_t Bits(const double* v)
    {
        int64_t bits = 0;
        if (v != nullptr) std::memcpy(&bits, v, sizeof bits);
        return bits;
    }
    static ResultCode HOSTCALL PutFloat(PIWriteDescriptor t, DescriptorKeyID k, const double* v)
    {
        return Session().putItem(t, k, FourCC('d', 'o', 'u', 'b'), Bits(v));
    }
    // The unit is dropped here, which is why GetUnitFloat() answers a unit of 0.
    static ResultCode HOSTCALL PutUnitFloat(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, const double* v)
    {
        return Session().putItem(t, k, FourCC('U', 'n', 't', 'F'), Bits(v));
    }
    static ResultCode HOSTCALL PutBoolean(PIWriteDescriptor t, DescriptorKeyID k, Boolean8 v)
    {
        return Session().putItem(t, k, FourCC('b', 'o', 'o', 'l'), v);
    }
    // Only the key and the type are kept for text. The handle is neither read nor disposed of, so
    // it stays the caller's. Aliases, references, objects and strings are likewise noted without
    // their content.
    static ResultCode HOSTCALL PutText(PIWriteDescriptor t, DescriptorKeyID k, Handle)
    {
        return Session().putItem(t, k, FourCC('T', 'E', 'X', 'T'), 0);
    }
    static ResultCode HOSTCALL PutAlias(PIWriteDescriptor t, DescriptorKeyID k, Handle)
    {
        return Session().putItem(t, k, FourCC('a', 'l', 'i', 's'), 0);
    }
    static ResultCode HOSTCALL PutEnumerated(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, uint32_t v)
    {
        return Session().putItem(t, k, FourCC('e', 'n', 'u', 'm'), v);
    }
    static ResultCode HOSTCALL PutClass(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return Session().putItem(t, k, FourCC('t', 'y', 'p', 'e'), v);
    }
    static ResultCode HOSTCALL PutSimpleReference(PIWriteDescriptor t, DescriptorKeyID k, const void*)
    {
        return Session().putItem(t, k, FourCC('#', 'R', 'e', 'f'), 0);
    }
    static ResultCode HOSTCALL PutObject(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, PIDescriptorHandle)
    {
        return Session().putItem(t, k, FourCC('O', 'b', 'j', 'c'), 0);
    }
    // Stored under the same type as PutInteger(), but widened without a sign: 4294967295 stays
    // positive in the item and comes back whole through GetCount().
    static ResultCode HOSTCALL PutCount(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return Session().putItem(t, k, FourCC('l', 'o', 'n', 'g'), v);
    }
    static ResultCode HOSTCALL PutString(PIWriteDescriptor t, DescriptorKeyID k, const unsigned char*)
    {
        return Session().putItem(t, k, FourCC('T', 'E', 'X', 'T'), 0);
    }
    static ResultCode HOSTCALL PutScopedClass(PIWriteDescriptor t, DescriptorKeyID k, uint32_t v)
    {
        return Session().putItem(t, k, FourCC('t', 'y', 'p', 'e'), v);
    }
    static ResultCode HOSTCALL PutScopedObject(PIWriteDescriptor t, DescriptorKeyID k, uint32_t, PIDescriptorHandle)
    {
        return Session().putItem(t, k, FourCC('O', 'b', 'j', 'c'), 0);
    }

    static PIReadDescriptor HOSTCALL OpenRead(PIDescriptorHandle d, DescriptorKeyID*)
    {
        return Session().openReadDescriptor(d);
    }
    static ResultCode HOSTCALL CloseRead(PIReadDescriptor t) { return Session().closeReadDescriptor(t); }
    static Boolean8 HOSTCALL GetKey(PIReadDescriptor t, DescriptorKeyID* k, uint32_t* type, int32_t* flags)
    {
        if (flags != nullptr) *flags = 0;
        return Session().getKey(t, k, type) ? 1 : 0;
    }
    // Serves the integer-like getters. The value starts at 0 because getValue() leaves it alone on
    // failure, so the caller's variable then becomes 0 along with the error code.
    template <typename T>
    static ResultCode Get(PIReadDescriptor t, T* out)
    {
        int64_t value = 0;
        const ResultCode code = Session().getValue(t, &value);
        if (out != nullptr) *out = static_cast<T>(value);
        return code;
    }
    static ResultCode GetDouble(PIReadDescriptor t, double* out)
    {
        int64_t value = 0;
        const ResultCode code = Session().getValue(t, &value);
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
    // Text was stored without content, so the answer is a null handle. The value is still fetched,
    // because that moves the cursor on and reports a read that no GetKey() preceded.
    static ResultCode HOSTCALL GetText(PIReadDescriptor t, Handle* v)
    {
        if (v != nullptr) *v = nullptr;
        int64_t ignored;
        return Session().getValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetAlias(PIReadDescriptor t, Handle* v) { return GetText(t, v); }
    static ResultCode HOSTCALL GetEnumerated(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetClass(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetSimpleReference(PIReadDescriptor t, void*)
    {
        int64_t ignored;
        return Session().getValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetObject(PIReadDescriptor t, uint32_t* type, PIDescriptorHandle* v)
    {
        if (type != nullptr) *type = 0;
        if (v != nullptr) *v = nullptr;
        int64_t ignored;
        return Session().getValue(t, &ignored);
    }
    static ResultCode HOSTCALL GetCount(PIReadDescriptor t, uint32_t* v) { return Get(t, v); }
    static ResultCode HOSTCALL GetString(PIReadDescriptor t, unsigned char* v)
    {
        // One zero byte reads as an empty string whether the reader expects a length prefix or a
        // terminator.
        if (v != nullptr) v[0] = 0;
        int64_t ignored;
        return Session().getValue(t, &ignored);
    }
    // The limits apply after a failed read too: with lo = 1 and hi = 100 the 0 left by Get()
    // becomes 1, while the error code is still returned. A value that was pinned is not reported
    // as such. std::clamp needs lo to be no greater than hi.
    static ResultCode HOSTCALL GetPinnedInteger(PIReadDescriptor t, int32_t lo, int32_t hi, int32_t* v)
    {
        const ResultCode code = Get(t, v);
        if (v != nullptr) *v = std::clamp(*v, lo, hi);
        return code;
    }
    static ResultCode HOSTCALL GetPinnedFloat(PIReadDescriptor t, const double* lo, const double* hi, double* v)
    {
        const ResultCode code = GetDouble(t, v);
        // With either limit missing the value passes through unpinned.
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

HostSession::HostSession(PluginMainProc entry) : entry_(entry)
{
    // The default store is a document in memory. runOpen() goes through this function, so
    // replacing it beforehand sends the opened rows elsewhere.
    makeStore = [](const ImageInfo& info) { return std::make_shared<Document>(info); };
    refreshSuites();
}

HostSession::~HostSession()
{
    closeFile();
}

// Null when this thread is not inside a module call. The Linux file and message box hooks depend
// on that to tell a session's calls from others.
HostSession* HostSession::current()
{
    return tCurrent;
}

// Publishes the document's shape in the format record, where the module reads it on a save. A null
// store drops the document but leaves the old shape in the record. The sizes are narrowed to 16
// bits, which a shape accepted by ImageInfo::valid() fits.
void HostSession::setDocument(std::shared_ptr<PixelStore> store)
{
    document_ = std::move(store);
    if (document_ == nullptr) return;
    const ImageInfo& info = document_->info();
    format_.imageMode = info.mode;
    format_.depth = info.depth;
    format_.planes = info.planes;
    format_.imageSize.h = static_cast<int16_t>(info.width);
    format_.imageSize.v = static_cast<int16_t>(info.height);
}


// Rebuilds the procedure tables from setup. It runs before each selector, so a change to setup
// between two calls takes effect on the next one, and anything the module wrote into the tables is
// undone. The version and count fields come from setup too and are not derived from the entries,
// so a table can announce a procedure whose pointer is null.
void HostSession::refreshSuites()
{
    const HostSetup& s = setup;
    bufferProcs_ = BufferProcs{};
    bufferProcs_.bufferProcsVersion = s.bufferProcsVersion;
    bufferProcs_.numBufferProcs = s.numBufferProcs;
    const BufferProcsMissing& bm = s.bufferProcMissing;
    bufferProcs_.allocateProc = bm.allocate ? nullptr : Impl::AllocateBuffer;
    bufferProcs_.lockProc = bm.lock ? nullptr : Impl::LockBuffer;
    bufferProcs_.unlockProc = bm.unlock ? nullptr : Impl::UnlockBuffer;
    bufferProcs_.freeProc = bm.free ? nullptr : Impl::FreeBuffer;
    bufferProcs_.spaceProc = bm.space ? nullptr : Impl::BufferSpace;

    handleProcs_ = HandleProcs{};
    handleProcs_.handleProcsVersion = s.handleProcsVersion;
    handleProcs_.numHandleProcs = s.numHandleProcs;
    const HandleProcsMissing& hm = s.handleProcMissing;
    handleProcs_.newProc = hm.newHandle ? nullptr : Impl::NewHandle;
    handleProcs_.disposeProc = hm.dispose ? nullptr : Impl::DisposeHandle;
    handleProcs_.getSizeProc = hm.getSize ? nullptr : Impl::GetHandleSize;
    handleProcs_.setSizeProc = hm.setSize ? nullptr : Impl::SetHandleSize;
    handleProcs_.lockProc = hm.lock ? nullptr : Impl::LockHandle;
    handleProcs_.unlockProc = hm.unlock ? nullptr : Impl::UnlockHandle;
    handleProcs_.recoverSpaceProc = hm.recoverSpace ? nullptr : Impl::RecoverSpace;
    handleProcs_.disposeRegularHandleProc = hm.disposeRegular ? nullptr : Impl::DisposeRegularHandle;

    ReadDescriptorProcs& r = readDescriptorProcs_;
    const ReadDescriptorProcsMissing& rm = s.readDescriptorProcMissing;
    r = ReadDescriptorProcs{};
    r.readDescriptorProcsVersion = s.readDescriptorProcsVersion;
    r.numReadDescriptorProcs = s.numReadDescriptorProcs;
    r.openReadDescriptorProc = rm.openRead ? nullptr : Impl::OpenRead;
    r.closeReadDescriptorProc = rm.closeRead ? nullptr : Impl::CloseRead;
    r.getKeyProc = rm.getKey ? nullptr : Impl::GetKey;
    r.getIntegerProc = rm.getInteger ? nullptr : Impl::GetInteger;
    r.getFloatProc = rm.getFloat ? nullptr : Impl::GetFloat;
    r.getUnitFloatProc = rm.getUnitFloat ? nullptr : Impl::GetUnitFloat;
    r.getBooleanProc = rm.getBoolean ? nullptr : Impl::GetBoolean;
    r.getTextProc = rm.getText ? nullptr : Impl::GetText;
    r.getAliasProc = rm.getAlias ? nullptr : Impl::GetAlias;
    r.getEnumeratedProc = rm.getEnumerated ? nullptr : Impl::GetEnumerated;
    r.getClassProc = rm.getClass ? nullptr : Impl::GetClass;
    r.getSimpleReferenceProc = rm.getSimpleReference ? nullptr : Impl::GetSimpleReference;
    r.getObjectProc = rm.getObject ? nullptr : Impl::GetObject;
    r.getCountProc = rm.getCount ? nullptr : Impl::GetCount;
    r.getStringProc = rm.getString ? nullptr : Impl::GetString;
    r.getPinnedIntegerProc = rm.getPinnedInteger ? nullptr : Impl::GetPinnedInteger;
    r.getPinnedFloatProc = rm.getPinnedFloat ? nullptr : Impl::GetPinnedFloat;
    r.getPinnedUnitFloatProc = rm.getPinnedUnitFloat ? nullptr : Impl::GetPinnedUnitFloat;

    WriteDescriptorProcs& w = writeDescriptorProcs_;
    const WriteDescriptorProcsMissing& wm = s.writeDescriptorProcMissing;
    w = WriteDescriptorProcs{};
    w.writeDescriptorProcsVersion = s.writeDescriptorProcsVersion;
    w.numWriteDescriptorProcs = s.numWriteDescriptorProcs;
    w.openWriteDescriptorProc = wm.openWrite ? nullptr : Impl::OpenWrite;
    w.closeWriteDescriptorProc = wm.closeWrite ? nullptr : Impl::CloseWrite;
    w.putIntegerProc = wm.putInteger ? nullptr : Impl::PutInteger;
    w.putFloatProc = wm.putFloat ? nullptr : Impl::PutFloat;
    w.putUnitFloatProc = wm.putUnitFloat ? nullptr : Impl::PutUnitFloat;
    w.putBooleanProc = wm.putBoolean ? nullptr : Impl::PutBoolean;
    w.putTextProc = wm.putText ? nullptr : Impl::PutText;
    w.putAliasProc = wm.putAlias ? nullptr : Impl::PutAlias;
    w.putEnumeratedProc = wm.putEnumerated ? nullptr : Impl::PutEnumerated;
    w.putClassProc = wm.putClass ? nullptr : Impl::PutClass;
    w.putSimpleReferenceProc = wm.putSimpleReference ? nullptr : Impl::PutSimpleReference;
    w.putObjectProc = wm.putObject ? nullptr : Impl::PutObject;
    w.putCountProc = wm.putCount ? nullptr : Impl::PutCount;
    w.putStringProc = wm.putString ? nullptr : Impl::PutString;
    w.putScopedClassProc = wm.putScopedClass ? nullptr : Impl::PutScopedClass;
    w.putScopedObjectProc = wm.putScopedObject ? nullptr : Impl::PutScopedObject;

    // Just these three fields are set. The rest of the structure keeps its contents from one call
    // to the next, unlike the tables above, which are cleared first.
    descriptorParameters_.descriptorParametersVersion = s.descriptorParametersVersion;
    descriptorParameters_.readDescriptorProcs = s.offerReadDescriptorProcs ? &readDescriptorProcs_ : nullptr;
    descriptorParameters_.writeDescriptorProcs = s.offerWriteDescriptorProcs ? &writeDescriptorProcs_ : nullptr;

    format_.bufferProcs = s.offerBufferProcs ? &bufferProcs_ : nullptr;
    format_.handleProcs = s.offerHandleProcs ? &handleProcs_ : nullptr;
    format_.descriptorParameters = s.offerDescriptorParameters ? &descriptorParameters_ : nullptr;
    format_.advanceState = s.offerAdvanceState ? Impl::AdvanceState : nullptr;
    format_.progressProc = s.offerProgressProc ? Impl::Progress : nullptr;
    // Taken from file_ on each call, so a file opened or replaced between calls reaches the module
    // with the next selector.
    format_.dataFork = file_.fd;
    format_.imageRsrcSize = s.imageRsrcSize;

    platformData_.hwnd = s.ownerWindow;
    about_.platformData = &platformData_;
}

// Runs one selector on the module. The suites are refreshed first, and the session is current on
// this thread until the function returns.
ResultCode HostSession::call(int16_t selector)
{
    refreshSuites();
    // The limit is offered only where an operation begins. Whatever the module writes into maxData
    // during a prepare call is therefore still there for the start, continue and finish that
    // follow.
    if (selector == formatSelectorWritePrepare || selector == formatSelectorReadPrepare ||
        selector == formatSelectorOptionsPrepare || selector == formatSelectorEstimatePrepare)
        format_.maxData = setup.maxData;
    // A module that leaves the result word alone counts as having succeeded.
    ResultCode result = noErr;
    CurrentSession current(this);
    // advanceStateImpl() reads this to learn which way pixels move, so it must be set before the
    // entry point runs.
    currentSelector_ = selector;
    entry_(selector, &format_, &dataSlot_, &result);
    currentSelector_ = -1;
    return result;
}

ResultCode HostSession::callAbout()
{
    refreshSuites();
    // A result word the module must not touch: About answers through its box alone.
    ResultCode result = 1;
    CurrentSession current(this);
    // This selector gets the about record in place of the format record, but shares the data slot
    // with the others.
    entry_(formatSelectorAbout, &about_, &dataSlot_, &result);
    return result;
}

// Lets work use the suites or the file hooks with no selector running. It neither refreshes the
// suites nor sets a selector, and the previous session is restored even if work throws.
void HostSession::runAsCurrent(const std::function<void()>& work)
{
    CurrentSession current(this);
    work();
}

// The reverse of setDocument(): reads back the shape that the module left in the format record.
ImageInfo HostSession::infoFromFormat() const
{
    ImageInfo info;
    info.mode = format_.imageMode;
    info.depth = format_.depth;
    info.planes = format_.planes;
    info.width = format_.imageSize.h;
    info.height = format_.imageSize.v;
    return info;
}

// Opens a document: prepare, start, continue, finish, with the store created between start and
// continue, because the module tells the image's shape only during start. Once prepare has
// succeeded, finish runs on each way out, and the earliest error is the one returned.
ResultCode HostSession::runOpen(bool askFilterFirst)
{
    if (askFilterFirst) {
        const ResultCode filter = call(formatSelectorFilterFile);
        if (filter != noErr) return filter;
    }
    ResultCode code = call(formatSelectorReadPrepare);
    if (code != noErr) return code;
    code = call(formatSelectorReadStart);
    if (code != noErr) {
        // Its own result is dropped, so the caller learns why the start failed.
        call(formatSelectorReadFinish);
        return code;
    }
    const ImageInfo info = infoFromFormat();
    // Has to come before makeStore(), since a Document sizes its memory from these numbers without
    // checking them.
    if (!info.valid()) {
        record.violations.push_back("header pass told an image the host cannot hold: " + info.describe());
        call(formatSelectorReadFinish);
        return kHostBadBlock;
    }
    // Assigned directly and not through setDocument(), as the format record already holds this
    // shape.
    document_ = makeStore(info);
    if (document_ == nullptr) {
        call(formatSelectorReadFinish);
        return memFullErr;
    }
    // The module calls advanceState from here to deliver the rows. A failure does not skip the
    // finish below, but it takes precedence over the finish's own result.
    code = call(formatSelectorReadContinue);
    const ResultCode finish = call(formatSelectorReadFinish);
    return code != noErr ? code : finish;
}

namespace {
// A save runs its phases in turn, each as four selectors.
struct SavePhase {
    int16_t prepare, start, proceed, finish;
};

// The order is the order of the save: options, then the size estimate, then the write.
constexpr SavePhase kSavePhases[] = {
    {formatSelectorOptionsPrepare, formatSelectorOptionsStart, formatSelectorOptionsContinue, formatSelectorOptionsFinish},
    {formatSelectorEstimatePrepare, formatSelectorEstimateStart, formatSelectorEstimateContinue,
     formatSelectorEstimateFinish},
    {formatSelectorWritePrepare, formatSelectorWriteStart, formatSelectorWriteContinue, formatSelectorWriteFinish},
};
}  // namespace

ResultCode HostSession::runSave()
{
    if (document_ == nullptr) return formatBadParameters;
    // Publishes the shape again: after runOpen() the document was set without it, and the module
    // may have changed the record's fields since.
    setDocument(document_);
    for (const SavePhase& phase : kSavePhases) {
        ResultCode code = call(phase.prepare);
        if (code != noErr) return code;
        // A phase whose start failed is still finished, as a host does (the write's finish
        // records the save's parameters whatever the write answered); any other failure ends
        // the save where it happened.
        code = call(phase.start);
        if (code != noErr) {
            call(phase.finish);
            return code;
        }
        code = call(phase.proceed);
        if (code != noErr) return code;
        code = call(phase.finish);
        if (code != noErr) return code;
    }
    return noErr;
}

size_t HostSession::liveBuffers() const
{
    return buffers_.size();
}

// Counts buffers and not locks, so a buffer locked twice counts once.
size_t HostSession::lockedBuffers() const
{
    return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(),
                                             [](const auto& entry) { return entry.second->locks > 0; }));
}

// Includes the handles made by closeWriteDescriptor(), which live in the same map.
size_t HostSession::liveHandles() const
{
    return handles_.size();
}

// The module takes its fallback blocks from the system's zero-filled memory; the host's system
// layer (HostFilePosix.cpp, HostFileWindows.cpp) gives them back the same way.
void ReleaseModuleBlock(void* block);

// Frees the record the module keeps in its data slot between calls, which may come from the handle
// suite or from the module's own fallback. An empty slot is left alone, so a second call does
// nothing.
void HostSession::releaseModuleRecord()
{
    if (dataSlot_ == 0) return;
    void* handle = reinterpret_cast<void*>(dataSlot_);
    // The map decides which kind of handle this is, by address alone. A host handle is erased
    // whatever its lock count, without adding to the disposeHandle count.
    if (handles_.count(handle) != 0) {
        handles_.erase(handle);
    } else {
        // A fallback handle of the module's own: its master block holds the data block's address.
        void** master = static_cast<void**>(handle);
        // The data block goes first, because its address is stored in the master block and could
        // not be read once that is released.
        ReleaseModuleBlock(master[0]);
        ReleaseModuleBlock(master);
    }
    // With the slot empty, the next call starts the module without a record.
    dataSlot_ = 0;
}

HostSession::Buffer* HostSession::findBuffer(BufferID id)
{
    const auto found = buffers_.find(id);
    return found == buffers_.end() ? nullptr : found->second.get();
}

// The pointer is only compared as a key and not followed, so an unknown or stale handle gives
// null. The result is valid until the handle is erased from the map.
HostSession::HostHandle* HostSession::findHandle(void* handle)
{
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second.get();
}

ResultCode HostSession::allocateBuffer(int32_t size, BufferID* id)
{
    // Counted before the arguments are checked, so a call with bad arguments also uses up a number
    // that failAllocate may refer to.
    const int64_t n = count(HostCall::allocateBuffer);
    if (id == nullptr) return formatBadParameters;
    *id = 0;
    if (setup.failAllocate.hits(n)) return setup.allocateError;
    // A size of 0 is accepted and gives a buffer without bytes. Only a negative one is refused.
    if (size < 0) return memFullErr;
    auto buffer = std::make_unique<Buffer>();
    buffer->bytes.assign(static_cast<size_t>(size), 0xCD);  // not zero: the module must fill what it uses
    // Ids count up and are not handed out again after a free, so later use of a freed id is
    // noticed as an unknown buffer.
    const BufferID assigned = nextBuffer_++;
    buffers_[assigned] = std::move(buffer);
    *id = assigned;
    return noErr;
}

void* HostSession::lockBuffer(BufferID id)
{
    const int64_t n = count(HostCall::lockBuffer);
    Buffer* buffer = findBuffer(id);
    if (buffer == nullptr) {
        record.violations.push_back("lock of an unknown buffer");
        return nullptr;
    }
    // Checked after the lookup, so locking an unknown buffer is recorded even when this call was
    // due to fail. A planned failure leaves the lock count alone, and the module then owes no
    // unlock.
    if (setup.failBufferLock.hits(n)) return nullptr;
    buffer->locks++;
    // A buffer of no bytes still has an address.
    return buffer->bytes.empty() ? static_cast<void*>(buffer) : buffer->bytes.data();
}

void HostSession::unlockBuffer(BufferID id)
{
    count(HostCall::unlockBuffer);
    Buffer* buffer = findBuffer(id);
    // Refusing at zero keeps the count from going negative, which would hide a later lock from the
    // locks > 0 tests.
    if (buffer == nullptr || buffer->locks == 0) {
        record.violations.push_back("unlock of a buffer that is not locked");
        return;
    }
    buffer->locks--;
}

void HostSession::freeBuffer(BufferID id)
{
    count(HostCall::freeBuffer);
    // Freeing a buffer that is still locked is accepted. Just an id missing from the map, such as
    // one freed twice, is a violation.
    if (buffers_.erase(id) == 0) record.violations.push_back("free of an unknown buffer");
}

void* HostSession::newHandle(int32_t size)
{
    const int64_t n = count(HostCall::newHandle);
    if (setup.failHandleNew.hits(n) || size < 0) return nullptr;
    auto handle = std::make_unique<HostHandle>();
    // Handles start out zero-filled, unlike buffers.
    handle->bytes.assign(static_cast<size_t>(size), 0);
    // Taken before the move below empties the pointer. Moving a unique_ptr leaves the object where
    // it is, so the address stays good as the map's key.
    void* key = handle.get();
    handles_[key] = std::move(handle);
    return key;
}

void HostSession::disposeHandle(void* handle)
{
    count(HostCall::disposeHandle);
    // Disposing of null is counted but is no violation.
    if (handle == nullptr) return;
    if (handles_.erase(handle) == 0) record.violations.push_back("dispose of an unknown handle");
}

int32_t HostSession::handleSize(void* handle)
{
    count(HostCall::getHandleSize);
    HostHandle* h = findHandle(handle);
    // An unknown handle answers 0 without a violation, so the module cannot tell it from an empty
    // one.
    return h == nullptr ? 0 : static_cast<int32_t>(h->bytes.size());
}

ResultCode HostSession::setHandleSize(void* handle, int32_t size)
{
    count(HostCall::setHandleSize);
    HostHandle* h = findHandle(handle);
    if (h == nullptr || size < 0) return formatBadParameters;
    if (h->locks > 0) return memFullErr;  // a locked block cannot move
    // Growth is filled with zeros and the bytes may move, so an address from an earlier
    // lockHandle() must be fetched again. The handle value itself does not change.
    h->bytes.resize(static_cast<size_t>(size), 0);
    return noErr;
}

void* HostSession::lockHandle(void* handle)
{
    const int64_t n = count(HostCall::lockHandle);
    HostHandle* h = findHandle(handle);
    if (h == nullptr) {
        record.violations.push_back("lock of an unknown handle");
        return nullptr;
    }
    if (setup.failHandleLock.hits(n)) return nullptr;
    h->locks++;
    // An empty handle answers its own object's address, which only tells success from failure:
    // there are no bytes there to use.
    return h->bytes.empty() ? static_cast<void*>(h) : h->bytes.data();
}

void HostSession::unlockHandle(void* handle)
{
    count(HostCall::unlockHandle);
    HostHandle* h = findHandle(handle);
    if (h == nullptr || h->locks == 0) {
        record.violations.push_back("unlock of a handle that is not locked");
        return;
    }
    h->locks--;
}

// A copy for the caller's inspection. It needs no lock and does not touch the call counts.
std::vector<uint8_t> HostSession::handleBytes(void* handle)
{
    HostHandle* h = findHandle(handle);
    return h == nullptr ? std::vector<uint8_t>{} : h->bytes;
}

// Moves one block of pixels between the module's buffer and the document, as the format record
// describes it. All checks on the block come before the first copy, so a block that fails them
// leaves both sides as they were. The exceptions come during the copying: a row that the store
// refuses, or a partial row for a stream, stops the transfer with the earlier rows already moved.
ResultCode HostSession::advanceStateImpl()
{
    const int64_t n = count(HostCall::advanceState);
    const FormatRecord& f = format_;
    // Recorded before any check, so blocks that are refused below, or that meet a planned failure,
    // show up too.
    if (setup.recordEveryCall)
        record.blocks.push_back(BlockSeen{f.theRect, f.loPlane, f.hiPlane, f.colBytes, f.rowBytes, f.planeBytes});
    if (setup.failAdvanceState.hits(n)) return setup.advanceStateError;
    if (document_ == nullptr) {
        record.violations.push_back("advanceState with no document");
        return kHostBadBlock;
    }
    const ImageInfo& info = document_->info();
    const HostRect& r = f.theRect;
    const int sampleBytes = info.bytesPerSample();
    const bool packed = info.depth < 8;
    // Notes the violation and gives the code to return, so that each check below is a single
    // statement.
    auto violation = [&](const std::string& what) {
        record.violations.push_back("advanceState: " + what);
        return kHostBadBlock;
    };
    if (f.data == nullptr) return violation("no data");
    // Bottom and right are exclusive: a full 100 by 50 image is left 0, top 0, right 100, bottom
    // 50. Empty rectangles are refused, so at least one row and one column remain for the
    // arithmetic below.
    if (r.top < 0 || r.left < 0 || r.bottom > info.height || r.right > info.width || r.top >= r.bottom ||
        r.left >= r.right)
        return violation("rectangle outside the image");
    if (f.loPlane < 0 || f.hiPlane < f.loPlane || f.hiPlane >= info.planes) return violation("planes outside the image");
    if (f.planeBytes != sampleBytes) return violation("plane bytes do not match the depth");
    // Pixels share bytes here, so a block can only begin at the left edge, where a byte begins.
    if (packed && (f.loPlane != 0 || f.hiPlane != 0 || r.left != 0)) return violation("packed rows must be whole");

    // The block must lie within one buffer that the host gave and that is locked.
    const int64_t rows = r.bottom - r.top;
    // Kept in 64 bits, so that the products below do not overflow with large strides from the
    // module.
    const int64_t columns = r.right - r.left;
    const int64_t blockPlanes = f.hiPlane - f.loPlane + 1;
    const int64_t lastRowExtent =
        packed ? (columns * info.depth + 7) / 8
               : (columns - 1) * static_cast<int64_t>(f.colBytes) + (blockPlanes - 1) * f.planeBytes + sampleBytes;
    // The last row counts only up to its final sample, so a buffer need not hold padding after it.
    // With 4 rows of 10 columns, 3 planes of 8 bits, colBytes 3 and rowBytes 32, the last row
    // takes 9 * 3 + 2 * 1 + 1 = 30 bytes and the block 3 * 32 + 30 = 126.
    const int64_t extent = (rows - 1) * static_cast<int64_t>(f.rowBytes) + lastRowExtent;
    // Also rules out zero and negative column steps. Packed rows do not use colBytes, so it may
    // hold anything there.
    if (f.colBytes < blockPlanes * f.planeBytes && !packed) return violation("columns overlap");
    // Also rules out a negative stride, so the block runs upward from data as the extent assumes.
    // With a single row the stride goes unused and is not checked.
    if (rows > 1 && f.rowBytes < lastRowExtent) return violation("rows overlap");
    bool inside = false;
    for (const auto& entry : buffers_) {
        const Buffer& b = *entry.second;
        const uint8_t* begin = b.bytes.data();
        const uint8_t* at = static_cast<const uint8_t*>(f.data);
        // Buffers from the buffer suite are the only memory considered: a block in a handle or in
        // the module's own memory is refused. A block ending exactly at the buffer's end still
        // fits.
        if (b.locks > 0 && at >= begin && at + extent <= begin + b.bytes.size()) inside = true;
    }
    if (!inside) return violation("block outside the locked buffer");

    // On open the module hands the block to the host; on save the host fills it.
    const bool opening = currentSelector_ >= formatSelectorReadPrepare && currentSelector_ <= formatSelectorReadFinish;
    // Holds one full document row, whatever the width of the block, and is a member so that its
    // memory is reused between calls.
    scratchRow_.resize(info.rowBytes());
    // For unpacked images this means that the block supplies each sample of its rows, so the old
    // row need not be read before the new one is stored.
    const bool wholeRows = packed || (r.left == 0 && r.right == info.width && f.loPlane == 0 &&
                                      f.hiPlane == info.planes - 1);
    // A block of whole rows laid out as the document holds them moves row by row in one copy.
    const bool sameLayout = r.left == 0 && r.right == info.width &&
                            (packed || (wholeRows && f.colBytes == info.planes * sampleBytes));
    // sameLayout does not change during the loop: it picks this loop or the next one. Strides may
    // still differ, as padding after the module's rows is stepped over. A one-plane 8-bit image
    // with colBytes 4 goes to the next loop.
    for (int32_t y = r.top; sameLayout && y < r.bottom; ++y) {
        uint8_t* block = static_cast<uint8_t*>(f.data) + static_cast<int64_t>(y - r.top) * f.rowBytes;
        if (!(opening ? document_->putRow(y, block) : document_->getRow(y, block))) return kHostRowFailed;
    }
    for (int32_t y = r.top; !sameLayout && y < r.bottom; ++y) {
        uint8_t* block = static_cast<uint8_t*>(f.data) + static_cast<int64_t>(y - r.top) * f.rowBytes;
        // A save needs the row as its source. An open with a partial block needs it to merge into:
        // columns 0 to 99 of a 200-column row must leave columns 100 to 199 as they were stored.
        if (!opening || !wholeRows) {
            if ((!opening || document_->canReadBack()) && !document_->getRow(y, scratchRow_.data())) return kHostRowFailed;
            // A store that cannot read back has nothing to merge with, and storing the row anyway
            // would fill the rest of it with leftovers in the scratch row.
            if (opening && !document_->canReadBack()) return violation("partial rows into a stream");
        }
        if (packed) {
            // The last byte is copied whole, with its unused bits: 3 columns at depth 4 take (12 +
            // 7) / 8 = 2 bytes.
            const size_t bytes = static_cast<size_t>((columns * info.depth + 7) / 8);
            if (opening)
                std::memcpy(scratchRow_.data(), block, bytes);
            else
                std::memcpy(block, scratchRow_.data(), bytes);
        } else {
            for (int32_t x = r.left; x < r.right; ++x) {
                for (int p = f.loPlane; p <= f.hiPlane; ++p) {
                    // Positions in the block count from the rectangle's corner and first plane,
                    // those in the scratch row from the start of the image's row. With 3 planes of
                    // 8 bits, colBytes 3, left 10 and loPlane 0, the sample at x = 12, p = 1 is at
                    // byte 2 * 3 + 1 = 7 of the block row and 12 * 3 + 1 = 37 of the document row.
                    uint8_t* blockSample = block + static_cast<int64_t>(x - r.left) * f.colBytes +
                                           static_cast<int64_t>(p - f.loPlane) * f.planeBytes;
                    uint8_t* docSample =
                        scratchRow_.data() + (static_cast<size_t>(x) * info.planes + p) * static_cast<size_t>(sampleBytes);
                    if (opening)
                        std::memcpy(docSample, blockSample, static_cast<size_t>(sampleBytes));
                    else
                        std::memcpy(blockSample, docSample, static_cast<size_t>(sampleBytes));
                }
            }
        }
        if (opening && !document_->putRow(y, scratchRow_.data())) return kHostRowFailed;
    }
    return noErr;
}

void HostSession::progress(int32_t done, int32_t total)
{
    count(HostCall::progress);
    // The count is kept regardless, but the values only on request.
    if (setup.recordEveryCall) record.progress.push_back(ProgressCall{done, total});
    if (onProgress) onProgress(done, total);
}

// Shows nothing itself: the box is recorded, and onBox, when set, chooses the answer. The strings
// are copied into the record, so it does not depend on the module's memory after the call.
int HostSession::showBox(intptr_t owner, const char* text, const char* caption, uint32_t style)
{
    count(HostCall::messageBox);
    BoxShown box;
    box.owner = owner;
    box.text = text != nullptr ? text : "";
    // Keeps a missing caption apart from an empty one, since both are stored as an empty string.
    box.hasCaption = caption != nullptr;
    box.caption = caption != nullptr ? caption : "";
    box.style = style;
    record.boxes.push_back(box);
    if (onBox) return onBox(box);
    return 1;
}

void* HostSession::openWriteDescriptor()
{
    count(HostCall::openWriteDescriptor);
    if (setup.openWriteDescriptorGivesNull) return nullptr;
    auto token = std::make_unique<WriteToken>();
    // The token's address serves as the module's write descriptor. It is a key for lookup, and
    // closeWriteDescriptor() retires it.
    void* key = token.get();
    writeTokens_[key] = std::move(token);
    return key;
}

ResultCode HostSession::putItem(void* token, DescriptorKeyID key, uint32_t type, int64_t value)
{
    count(HostCall::putDescriptorItem);
    const auto found = writeTokens_.find(token);
    if (found == writeTokens_.end()) {
        record.violations.push_back("put into an unknown descriptor");
        return formatBadParameters;
    }
    const DescriptorPut put{key, type, value};
    found->second->items.push_back(put);
    // Kept a second time for the session's record, which outlives the token and collects the items
    // of all descriptors, even of one that is never closed.
    record.puts.push_back(put);
    return noErr;
}

// A descriptor is kept in a host handle as its items, 16 bytes each: key, type, value.
ResultCode HostSession::closeWriteDescriptor(void* token, PIDescriptorHandle* descriptor)
{
    count(HostCall::closeWriteDescriptor);
    const auto found = writeTokens_.find(token);
    if (found == writeTokens_.end()) {
        record.violations.push_back("close of an unknown descriptor");
        return formatBadParameters;
    }
    // Copied out first, because erasing the map entry destroys the token that owns them.
    const std::vector<DescriptorPut> items = found->second->items;
    writeTokens_.erase(found);
    // Checked after the erase, so the descriptor is closed even when there is nowhere to put the
    // result.
    if (descriptor == nullptr) return formatBadParameters;
    if (setup.closeWriteDescriptorGivesNull) {
        *descriptor = nullptr;
        return noErr;
    }
    auto handle = std::make_unique<HostHandle>();
    // Layout of an item: key at byte 0, type at 4, value at 8, in the machine's own byte order.
    // Three items make a handle of 48 bytes. openReadDescriptor() depends on these offsets, so
    // both must change together.
    for (const DescriptorPut& item : items) {
        uint8_t bytes[16];
        std::memcpy(bytes, &item.key, 4);
        std::memcpy(bytes + 4, &item.type, 4);
        std::memcpy(bytes + 8, &item.value, 8);
        handle->bytes.insert(handle->bytes.end(), bytes, bytes + 16);
    }
    void* key = handle.get();
    // From here on it is an ordinary handle: it can be locked, sized and disposed of through the
    // handle suite.
    handles_[key] = std::move(handle);
    *descriptor = key;
    return noErr;
}

void* HostSession::openReadDescriptor(PIDescriptorHandle descriptor)
{
    count(HostCall::openReadDescriptor);
    HostHandle* h = findHandle(descriptor);
    // A null or unknown descriptor gives a null token and no violation.
    if (h == nullptr) return nullptr;
    auto token = std::make_unique<ReadToken>();
    // Leftover bytes short of a whole item are ignored: 40 bytes give 2 items. The items are
    // copied, so the handle may be disposed of while the token is still being read.
    for (size_t at = 0; at + 16 <= h->bytes.size(); at += 16) {
        DescriptorPut item{};
        std::memcpy(&item.key, h->bytes.data() + at, 4);
        std::memcpy(&item.type, h->bytes.data() + at + 4, 4);
        std::memcpy(&item.value, h->bytes.data() + at + 8, 8);
        token->items.push_back(item);
    }
    void* key = token.get();
    readTokens_[key] = std::move(token);
    return key;
}

ResultCode HostSession::closeReadDescriptor(void* token)
{
    count(HostCall::closeReadDescriptor);
    // An unknown token is answered with an error but not recorded as a violation, unlike on the
    // writing side.
    return readTokens_.erase(token) != 0 ? noErr : formatBadParameters;
}

bool HostSession::getKey(void* token, DescriptorKeyID* key, uint32_t* type)
{
    const auto found = readTokens_.find(token);
    if (found == readTokens_.end()) return false;
    ReadToken& t = *found->second;
    // Steps over an item whose value was not fetched, so the module may ignore keys it does not
    // know. After a fetch getValue() has already moved on, and stepping here again would lose an
    // item.
    if (!t.valueTaken) t.next++;
    if (t.next >= t.items.size()) return false;
    if (key != nullptr) *key = t.items[t.next].key;
    if (type != nullptr) *type = t.items[t.next].type;
    t.valueTaken = false;
    return true;
}

// Gives out the value announced by the last successful getKey(), once: a second call without
// another getKey() is refused. On failure *value is left untouched. The item's type is not
// compared with what the caller wants, so reading a stored double as an integer yields the low
// half of its bits.
ResultCode HostSession::getValue(void* token, int64_t* value)
{
    const auto found = readTokens_.find(token);
    if (found == readTokens_.end() || found->second->valueTaken || found->second->next >= found->second->items.size())
        return formatBadParameters;
    ReadToken& t = *found->second;
    *value = t.items[t.next].value;
    t.valueTaken = true;
    t.next++;
    return noErr;
}

}  // namespace lumarine::host
