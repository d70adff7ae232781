/*
 * Runs one module operation per session and turns its outcome into success or a sentence for the
 * user. Both directions build their session with MakeSession, attach the file and a store, run the
 * module, and accept the result only if the code is noErr and no protocol violation was recorded.
 * On failure the most specific cause known is preferred to the module's bare code, and the first
 * violation is added to it.
 */
#include "hosting/PngTransfer.h"

#include "hosting/Messages.h"
#include "hosting/PngFile.h"
#include "protocol/HostInterface.h"

namespace lumarine::hosting {

std::unique_ptr<host::HostSession> MakeSession(const ModuleFile& module, const SessionCallbacks& callbacks)
{
    auto session = std::make_unique<host::HostSession>(module.entry());
    session->setup.recordEveryCall = false;
    const auto box = callbacks.box;
    // The callbacks are copied into the lambdas, so the caller's SessionCallbacks need not outlive
    // this call.
    session->onBox = [box](const host::BoxShown& shown) { return box ? box(shown) : 1; };
    // The progress handler lives inside the session it refers to, so a plain pointer is enough.
    host::HostSession* raw = session.get();
    const auto progress = callbacks.progress;
    const auto cancelled = callbacks.cancelled;
    session->onProgress = [raw, progress, cancelled](int32_t done, int32_t total) {
        if (progress) progress(done, total);
        if (cancelled && cancelled()) {
            // The count of calls made so far is the index of the next one, so after 5 row advances
            // the call with index 5 is the one that fails.
            raw->setup.failAdvanceState.index = raw->record.count(host::HostCall::advanceState);
            raw->setup.advanceStateError = userCanceledErr;
        }
    };
    return session;
}

std::string ProtocolFault(const host::HostSession& session)
{
    return session.record.violations.empty() ? "" : "; the host saw: " + session.record.violations.front();
}

bool OpenPngIntoStore(const ModuleFile& module, InputFile& in, const SessionCallbacks& callbacks,
                      const SinkMaker& make, std::shared_ptr<RowSink>* sink, std::string* why)
{
    sink->reset();
    if (!SpoolPngStream(in, why)) return false;
    auto session = MakeSession(module, callbacks);
    session->useFile(in.fd(), false);
    std::string refusal;
    // Captures locals by reference, which holds because the session does not outlive this
    // function.
    session->makeStore = [&](const host::ImageInfo& info) -> std::shared_ptr<host::PixelStore> {
        std::shared_ptr<RowSink> store = make(info, &refusal);
        if (store == nullptr && refusal.empty()) refusal = "the host cannot keep an image of " + info.describe();
        *sink = store;
        return store;
    };
    // No FilterFile first: the module's filter claims only files that begin with "onebrain" and
    // declines every PNG file.
    const ResultCode code = session->runOpen(false);
    // Looked at before the code, so that the user reads why the image was refused and not what the
    // module made of it.
    if (!refusal.empty()) {
        *why = refusal;
        return false;
    }
    const std::shared_ptr<RowSink> store = *sink;
    // A store is finished only after a pass that went well: one that failed keeps nothing (an
    // image handed on, say) of what it had.
    const bool clean = code == noErr && session->record.violations.empty();
    // finish() runs only after a clean pass, and its own failure falls through to the reasons
    // below.
    if (clean && store != nullptr && store->finish()) return true;
    // The store's own error comes first, as it may be what made the module stop.
    if (store != nullptr && !store->error().empty()) {
        *why = store->error();
    } else if (code != noErr) {
        *why = OpenFailure(code);
        if (code == kReadFailed) *why += ": " + WhyPngUnreadable(in.fd());
    } else if (!session->record.violations.empty()) {
        *why = "the module broke the host's protocol";
    } else if (store == nullptr) {
        *why = "the module gave no image";
    } else {
        *why = "the module delivered " + std::to_string(store->rowsKept()) + " of " +
               std::to_string(store->info().height) + " rows";
    }
    *why += ProtocolFault(*session);
    return false;
}

bool SaveStoreToOutput(const ModuleFile& module, const std::shared_ptr<RowStore>& document, OutputFile& out,
                       const SessionCallbacks& callbacks, std::string* why, ResultCode* result)
{
    auto session = MakeSession(module, callbacks);
    session->setDocument(document);
    session->useFile(out.fd(), false);
    const ResultCode code = session->runSave();
    // Set on success and failure alike. It can be noErr while the answer is false, when only the
    // protocol was broken, so callers must go by the answer.
    if (result != nullptr) *result = code;
    if (code == noErr && session->record.violations.empty()) return true;
    *why = code != noErr ? SaveFailure(code) : "the module broke the host's protocol";
    // The descriptor is examined here, before discard() gives up the output.
    if (code == writErr) {
        // The cause seen takes the place of the guess in SaveFailure's words.
        const std::string cause = WhyWriteFailed(out.fd());
        if (!cause.empty()) *why = "the PNG file could not be written (" + CodeName(code) + "): " + cause;
    }
    out.discard();
    // An error of the document replaces even the write's cause, since the rows come from there.
    if (!document->error().empty()) *why = document->error() + " (the save stopped with " + CodeName(code) + ")";
    *why += ProtocolFault(*session);
    return false;
}

}  // namespace lumarine::hosting
