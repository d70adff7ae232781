// The session: its selector calls, the open and save sequences, the document and the boxes it
// shows, and the bookkeeping a host checks after a call.
#include "host/HostModel.h"

#include <algorithm>

#include "host/CallbackBoundary.h"
#include "host/SessionParts.h"
#include "host/SystemFile.h"

namespace lumarine::host {

namespace {
thread_local HostSession* tCurrent = nullptr;

// Marks the session as the one the current thread calls the module for, for the length of a call.
class CurrentSession {
public:
    explicit CurrentSession(HostSession* session) : previous_(tCurrent) { tCurrent = session; }
    ~CurrentSession() { tCurrent = previous_; }
    CurrentSession(const CurrentSession&) = delete;
    CurrentSession& operator=(const CurrentSession&) = delete;

private:
    HostSession* previous_;
};
}  // namespace

HostSession::HostSession(PluginMainProc entry) : entry_(entry)
{
    makeStore = [](const ImageInfo& info) { return std::make_shared<Document>(info); };
    refreshSuites();
}

HostSession::~HostSession()
{
    closeFile();
}

HostSession* HostSession::current()
{
    return tCurrent;
}

void NoteCallbackException(const std::string& what) noexcept
{
    try {
        if (tCurrent != nullptr) tCurrent->record.callbackExceptions.push_back(what);
    } catch (...) {
        // With no memory for the note, the failure answer alone must do.
    }
}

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

ResultCode HostSession::call(int16_t selector)
{
    refreshSuites();
    if (selector == formatSelectorWritePrepare || selector == formatSelectorReadPrepare ||
        selector == formatSelectorOptionsPrepare || selector == formatSelectorEstimatePrepare)
        format_.maxData = setup.maxData;
    ResultCode result = noErr;
    CurrentSession current(this);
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
    entry_(formatSelectorAbout, &about_, &dataSlot_, &result);
    return result;
}

void HostSession::runAsCurrent(const std::function<void()>& work)
{
    CurrentSession current(this);
    work();
}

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
        call(formatSelectorReadFinish);
        return code;
    }
    const ImageInfo info = infoFromFormat();
    if (!info.valid()) {
        record.violations.push_back("header pass told an image the host cannot hold: " + info.describe());
        call(formatSelectorReadFinish);
        return kHostBadBlock;
    }
    document_ = makeStore(info);
    if (document_ == nullptr) {
        call(formatSelectorReadFinish);
        return memFullErr;
    }
    code = call(formatSelectorReadContinue);
    const ResultCode finish = call(formatSelectorReadFinish);
    return code != noErr ? code : finish;
}

namespace {
// A save runs its phases in turn, each as four selectors.
struct SavePhase {
    int16_t prepare, start, proceed, finish;
};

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

size_t HostSession::lockedBuffers() const
{
    return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(),
                                             [](const auto& entry) { return entry.second->locks > 0; }));
}

size_t HostSession::liveHandles() const
{
    return handles_.size();
}

void HostSession::releaseModuleRecord()
{
    if (dataSlot_ == 0) return;
    void* handle = reinterpret_cast<void*>(dataSlot_);
    if (handles_.count(handle) != 0) {
        handles_.erase(handle);
    } else {
        // A fallback handle of the module's own: its master block holds the data block's address.
        void** master = static_cast<void**>(handle);
        ReleaseModuleBlock(master[0]);
        ReleaseModuleBlock(master);
    }
    dataSlot_ = 0;
}

int HostSession::showBox(intptr_t owner, const char* text, const char* caption, uint32_t style)
{
    countCall(HostCall::messageBox);
    BoxShown box;
    box.owner = owner;
    box.text = text != nullptr ? text : "";
    box.hasCaption = caption != nullptr;
    box.caption = caption != nullptr ? caption : "";
    box.style = style;
    record.boxes.push_back(box);
    if (onBox) return onBox(box);
    return 1;
}

}  // namespace lumarine::host
