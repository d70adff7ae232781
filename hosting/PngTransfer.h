// The two things every host does with the module: open a PNG file into a row store, and save a
// row store to an output. The host gives the store (its own kind of document), the output, and
// what to do with the module's boxes, its progress and a cancel; the answer on failure is a
// sentence for the user that the host puts after the file's name.
#ifndef LUMARINE_HOSTING_PNGTRANSFER_H
#define LUMARINE_HOSTING_PNGTRANSFER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/Document.h"
#include "host/HostModel.h"
#include "hosting/InputFile.h"
#include "hosting/ModuleFile.h"
#include "hosting/OutputFile.h"
#include "hosting/RowStores.h"

namespace lumarine::hosting {

// How a host follows one operation. Each may be left empty.
struct SessionCallbacks {
    // A box the module shows; answers the button pressed (1, OK, when left empty).
    std::function<int(const host::BoxShown&)> box;
    // The module's progress: done of total rows.
    std::function<void(int32_t done, int32_t total)> progress;
    // Asked at each progress call; true cancels as the user's cancel button would: the next row
    // the module asks for answers userCanceledErr, and the module stops there.
    std::function<bool()> cancelled;
};

// A session of the module for one operation. Nothing that grows with the image is recorded.
std::unique_ptr<host::HostSession> MakeSession(const ModuleFile& module, const SessionCallbacks& callbacks);

// "; the host saw: ..." for the first protocol fault the session noticed, or "".
std::string ProtocolFault(const host::HostSession& session);

// What the host sees of an input file from outside, to tell a file that changed while the module
// read it (between its passes: it rewinds the file for each) from one that is damaged: the open
// file's identity, size and times, and the identity of the file that its name leads to.
struct InputState {
    bool known = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified = 0, changed = 0;  // st_mtim and st_ctim, in nanoseconds
    bool named = false;                 // the input's name leads to a file (not "standard input")
    uint64_t nameDevice = 0, nameInode = 0;
};
InputState StateOf(const InputFile& in);
// "" when the file is as it was; else how it changed ("its size went from 900 to 40 bytes").
std::string HowInputChanged(const InputState& before, const InputState& now);

// Why the module's read of `in` failed with `code`: the file's fault first, the module's code
// after it. A file that changed since `before` is told as changed; a read that the system refused
// by its errno, which the session kept ("cannot be read: Input/output error"); a refusal by a
// closer look at the file (WhyPngUnreadable). `causeTold` is cleared where the sentence does not
// name the fault, so that the host shows libpng's own line beside it.
std::string WhyReadFailed(const host::HostSession& session, const InputFile& in, const InputState& before,
                          ResultCode code, bool* causeTold);

// The store for an open, made once the module has told the image's shape; nullptr refuses the
// image, with the reason in `why`.
using SinkMaker = std::function<std::shared_ptr<RowSink>(const host::ImageInfo& info, std::string* why)>;

// Opens the PNG file on `in` through the module into the store that `make` gives. A stream is
// first kept in a temporary file as far as its IEND chunk, within the most a PNG of its header
// can hold, since the module rewinds the file before each pass. Answers true once every row is in
// the finished store (`sink`, which is also set on failure when a store was made); false with the
// reason in `why`: the store's refusal or its own error, or WhyReadFailed, or the rows that did
// not arrive. `causeTold`, when given, says whether `why` names the fault (WhyReadFailed).
bool OpenPngIntoStore(const ModuleFile& module, InputFile& in, const SessionCallbacks& callbacks,
                      const SinkMaker& make, std::shared_ptr<RowSink>* sink, std::string* why,
                      bool* causeTold = nullptr);

// Saves `document` through the module as a PNG written to `out`, which the host has created and
// finishes itself (its bytes reach the target only then). On failure the output is discarded and
// `why` says what went wrong: the store's error, or the module's code after the cause of a failed
// write (the errno of the write that failed, kept by the session: looked up afterwards, a full disk
// may have room again once another job's temporary is gone). `result`, when given, gets the
// module's code; `causeTold`, whether `why` names the cause.
bool SaveStoreToOutput(const ModuleFile& module, const std::shared_ptr<RowStore>& document, OutputFile& out,
                       const SessionCallbacks& callbacks, std::string* why, ResultCode* result = nullptr,
                       bool* causeTold = nullptr);

}  // namespace lumarine::hosting

#endif
