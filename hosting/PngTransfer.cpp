/*
 * Runs the module over one PNG, either into a store or out of one, and turns what went wrong into
 * a sentence for the user. Both directions build a session from the caller's callbacks, give it a
 * descriptor and run it, and both count a run as good only with noErr and no recorded violation.
 * An open also takes a snapshot of its input before the run and compares it with a new one on
 * failure, so that a file changed underneath is told apart from a damaged one.
 */
#include "hosting/PngTransfer.h"

#include <sys/stat.h>

#include "hosting/FileCalls.h"
#include "hosting/Messages.h"
#include "hosting/PngFile.h"
#include "protocol/HostInterface.h"

namespace lumarine::hosting {

std::unique_ptr<host::HostSession> MakeSession(const ModuleFile& module, const SessionCallbacks& callbacks)
{
    auto session = std::make_unique<host::HostSession>(module.entry());
    session->setup.recordEveryCall = false;
    // The callbacks are copied into the lambdas, since the session outlives this call and the
    // caller's struct need not.
    const auto box = callbacks.box;
    session->onBox = [box](const host::BoxShown& shown) { return box ? box(shown) : 1; };
    // The session owns the lambda that uses this pointer, and moving the unique_ptr out to the
    // caller does not move the session, so the pointer holds as long as the lambda does.
    host::HostSession* raw = session.get();
    const auto progress = callbacks.progress;
    const auto cancelled = callbacks.cancelled;
    session->onProgress = [raw, progress, cancelled](int32_t done, int32_t total) {
        if (progress) progress(done, total);
        if (cancelled && cancelled()) {
            // The number of advanceState calls so far is the index of the next one: after five
            // calls, 0 to 4, index 5 is set to fail.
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

InputState StateOf(const InputFile& in)
{
    InputState state;
    struct stat st {};
    // fstat asks the open descriptor, so this is the file being read even when its name has since
    // gone to another.
    if (in.fd() >= 0 && ::fstat(in.fd(), &st) == 0) {
        state.known = true;
        state.device = st.st_dev;
        state.inode = st.st_ino;
        state.size = st.st_size;
        // Seconds and nanoseconds joined, so that two writes within one second can still differ: 5
        // s and 20 ns give 5000000020.
        state.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        state.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    struct stat named {};
    if (!in.name().empty() && ::stat(in.name().c_str(), &named) == 0) {
        state.named = true;
        state.nameDevice = named.st_dev;
        state.nameInode = named.st_ino;
    }
    return state;
}

std::string HowInputChanged(const InputState& before, const InputState& now)
{
    // A missing snapshot counts as no change, which leaves the caller to look for another cause.
    if (!before.known || !now.known) return "";
    // Compared before the times, which a change of size normally moves too; the user then gets the
    // two sizes.
    if (now.size != before.size)
        return "its size went from " + std::to_string(before.size) + " to " + std::to_string(now.size) + " bytes";
    // The change time is compared as well because a program can set the modification time back,
    // but not this one.
    if (now.modified != before.modified || now.changed != before.changed) return "it was written to";
    // A name that leads to another file now: the file was replaced (saved anew by renaming), and
    // the one being read may be on its way out.
    if (before.named && (!now.named || now.nameDevice != before.nameDevice || now.nameInode != before.nameInode))
        return "its name now leads to another file";
    return "";
}

std::string WhyReadFailed(const host::HostSession& session, const InputFile& in, const InputState& before,
                          ResultCode code, bool* causeTold)
{
    *causeTold = true;
    // Asked before anything else: a file cut short during the read can also look damaged, and the
    // change is the real cause.
    const std::string how = HowInputChanged(before, StateOf(in));
    if (!how.empty()) return "it changed while it was read (" + how + "); open it again once it is complete" + ModuleCode(code);
    if (session.fileError() != 0) return "cannot be read: " + ErrnoText(session.fileError()) + ModuleCode(code);
    if (code == kReadFailed) {
        const std::string why = WhyPngUnreadable(in.fd(), causeTold);
        return why + ModuleCode(code);
    }
    *causeTold = false;
    return OpenFailure(code);
}

bool OpenPngIntoStore(const ModuleFile& module, InputFile& in, const SessionCallbacks& callbacks,
                      const SinkMaker& make, std::shared_ptr<RowSink>* sink, std::string* why, bool* causeTold)
{
    sink->reset();
    bool told = false;
    if (causeTold != nullptr) *causeTold = false;
    // Must come before StateOf and useFile, so that the snapshot and the module both see the file
    // that can be rewound.
    if (!SpoolPngStream(in, why)) return false;
    const InputState before = StateOf(in);
    auto session = MakeSession(module, callbacks);
    session->useFile(in.fd(), false);
    std::string refusal;
    // Called within runOpen. Capturing by reference holds because the session does not leave this
    // function. The store goes to the caller's sink at once, so that a failed open still hands it
    // out.
    session->makeStore = [&](const host::ImageInfo& info) -> std::shared_ptr<host::PixelStore> {
        std::shared_ptr<RowSink> store = make(info, &refusal);
        if (store == nullptr && refusal.empty()) refusal = "the host cannot keep an image of " + info.describe();
        *sink = store;
        return store;
    };
    // No FilterFile first: the module's filter claims only files that begin with "onebrain" and
    // declines every PNG file.
    const ResultCode code = session->runOpen(false);
    // Tested before the module's code, which would not carry the store's reason.
    if (!refusal.empty()) {
        *why = refusal;
        return false;
    }
    const std::shared_ptr<RowSink> store = *sink;
    // A store is finished only after a pass that went well: one that failed keeps nothing (an
    // image handed on, say) of what it had.
    const bool clean = code == noErr && session->record.violations.empty();
    if (clean && store != nullptr && store->finish()) return true;
    // The order picks the cause nearest the fault: the store's own error, which may be why the
    // module stopped, then the module's code, then a protocol fault, and last the count of rows. A
    // store that holds 300 of 900 rows with no error and no code gets the last.
    if (store != nullptr && !store->error().empty()) {
        *why = store->error();
        told = true;
    } else if (code != noErr) {
        *why = WhyReadFailed(*session, in, before, code, &told);
    } else if (!session->record.violations.empty()) {
        *why = "the module broke the host's protocol";
    } else if (store == nullptr) {
        *why = "the module gave no image";
    } else {
        *why = "the module delivered " + std::to_string(store->rowsKept()) + " of " +
               std::to_string(store->info().height) + " rows";
    }
    *why += ProtocolFault(*session);
    if (causeTold != nullptr) *causeTold = told;
    return false;
}

bool SaveStoreToOutput(const ModuleFile& module, const std::shared_ptr<RowStore>& document, OutputFile& out,
                       const SessionCallbacks& callbacks, std::string* why, ResultCode* result, bool* causeTold)
{
    auto session = MakeSession(module, callbacks);
    session->setDocument(document);
    session->useFile(out.fd(), false);
    const ResultCode code = session->runSave();
    // Set before the test for success, so the caller gets noErr too.
    if (result != nullptr) *result = code;
    if (code == noErr && session->record.violations.empty()) return true;
    *why = code != noErr ? SaveFailure(code) : "the module broke the host's protocol";
    bool told = false;
    if (code == writErr && session->fileError() != 0) {
        *why = "the PNG file could not be written: " + WriteFailureText(session->fileError()) + ModuleCode(code);
        told = true;
    }
    out.discard();
    // Looked at last, and replaces the sentence above: a row the document could not give can be
    // what made the module fail, and the code alone would hide that.
    if (!document->error().empty()) {
        *why = document->error() + ModuleCode(code);
        told = true;
    }
    if (causeTold != nullptr) *causeTold = told;
    *why += ProtocolFault(*session);
    return false;
}

}  // namespace lumarine::hosting
