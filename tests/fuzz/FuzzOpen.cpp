// The whole open sequence on the fuzzer's bytes as the host's open file: FilterFile, then
// ReadPrepare, ReadStart, ReadContinue and ReadFinish through PluginMain, with the host model.
// Besides the sanitizers' and the host's own checks, a file that the module opens must give the
// host exactly the rows that libpng alone reads from it, and a file that libpng reads whole must
// be opened.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/HostModel.h"
#include "protocol/EntryPoint.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/RowDigest.h"

using namespace lumarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::HostSession session(&PluginMain);
    std::shared_ptr<fuzz::RowDigestStore> store;
    session.makeStore = [&store](const host::ImageInfo& info) {
        store = std::make_shared<fuzz::RowDigestStore>(info);
        return store;
    };
    session.useMemoryFile(std::vector<uint8_t>(data, data + size));

    // The filter accepts only its own signature, so its answer decides nothing here; it is asked
    // because a host asks it first, on the same file.
    const ResultCode filter = session.call(formatSelectorFilterFile);
    fuzz::Require(filter == noErr || filter == formatCannotRead || filter == eofErr,
                  "unexpected filter answer " + std::to_string(filter));
    const ResultCode open = session.runOpen(false);

    fuzz::Require(session.fileBytesWritten() == 0, "the open wrote into the file");
    fuzz::RequireHostSound(session);

    const fuzz::ReferenceDecode reference = fuzz::DecodeReference(data, size);
    if (open == noErr) {
        fuzz::Require(reference.ok, "opened a file that libpng does not read");
        fuzz::Require(store != nullptr && store->info() == reference.info, "told the host another shape than the file's");
        fuzz::Require(store->complete(), "not every row reached the host exactly once");
        fuzz::Require(store->digests() == reference.digests, "rows differ from libpng's own decode");
        fuzz::Require(reference.dataWarnings == 0, "opened a file whose image data libpng reports as damaged");
    } else {
        fuzz::Require(open < 0, "a failure answered with a positive code");
        // The module refuses what libpng's defaults only warn of.
        fuzz::Require(!reference.ok || reference.headerWarnings + reference.dataWarnings > 0 ||
                          fuzz::PaletteIndexPastEnd(data, size),
                      "refused a file that libpng reads without a word: code " + std::to_string(open));
    }
    return 0;
}
