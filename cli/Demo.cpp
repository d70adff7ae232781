// lumarine demo: the first run on a new machine. Saves a picture made in memory through the
// module, opens the file again through the module, and checks every pixel; then does the same in
// memory for every shape that the module writes.
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ModulePlaces.h"
#include "cli/Signals.h"
#include "cli/StandardStreams.h"
#include "hosting/FileCalls.h"
#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"
#include "hosting/Paths.h"
#include "hosting/Targets.h"
#include "hosting/Messages.h"
#include "hosting/ModuleFile.h"
#include "host/Document.h"
#include "host/HostModel.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
// A picture with smooth ramps in every channel, so that a viewer shows something and every
// sample value of a 16-bit channel is exercised somewhere.
std::shared_ptr<host::Document> MakePicture(const host::ImageInfo& info)
{
    // The document gets the shape in info and is filled by one of two routes: packed gray below 8
    // bits, smooth ramps from 8 bits up. Both depend only on the shape, so two calls with the same
    // shape give the same picture.
    auto document = std::make_shared<host::Document>(info);
    // The largest sample value of the depth: 1, 3 or 15 for 1, 2 and 4 bits, 255 for 8, and 32768
    // rather than 65535 for 16, since the host holds 16-bit samples as 0..32768.
    const uint32_t top = info.depth == 16 ? 32768u : (info.depth < 8 ? (1u << info.depth) - 1 : 255u);
    for (int32_t y = 0; y < info.height; ++y) {
        if (info.depth < 8) {
            uint8_t* row = document->row(y);
            for (int32_t x = 0; x < info.width; ++x) {
                // A diagonal ramp that wraps after the largest value. At 2 bits, row 0 runs 0, 1,
                // 2, 3, 0, and row 1 starts at 1, so neighbouring rows differ and a shifted row
                // would show in the comparison.
                const uint32_t v = static_cast<uint32_t>((x + y) % static_cast<int32_t>(top + 1));
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(info.depth);
                // Samples are packed from the high end of each byte. At 2 bits, x = 5 starts at
                // bit 10, which is byte 1 with a shift of 8 - 2 - 2 = 4. The OR keeps the samples
                // already put in the byte, and so relies on the row starting as zeros. This route
                // fills one plane only.
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - info.depth - bit % 8));
            }
            continue;
        }
        for (int32_t x = 0; x < info.width; ++x) {
            // Dividing by width - 1 makes the last column exactly 1.0, so the ramp reaches the
            // largest sample value. The shape must therefore be at least 2 wide and 2 high, which
            // holds for the 320 x 200 and 61 x 17 used below.
            const double u = static_cast<double>(x) / (info.width - 1);
            const double v = static_cast<double>(y) / (info.height - 1);
            const double wave = 0.5 + 0.5 * std::sin(10.0 * u + 6.0 * v * v);
            // Each formula stays within 0..1. The fourth falls from 1.0 to 0.25 at the bottom
            // right corner, so an alpha channel made from it varies but is never fully
            // transparent.
            const double channel[4] = {u, wave, 1.0 - v, 0.25 + 0.75 * (1.0 - u * v)};
            for (int p = 0; p < info.planes; ++p) {
                // With one or two planes, plane 0 mixes the ramp and the wave into a single gray,
                // which still cannot exceed 1. The second plane of gray+alpha takes the wave
                // itself.
                const double c = info.planes <= 2 && p == 0 ? 0.5 * (u + wave * v) : channel[p % 4];
                // Rounds to the nearest value, halves upward: 0.5 at 8 bits is 127.5 and becomes
                // 128. The largest result, 32768, fits in the 16-bit sample.
                document->setSample(y, x, p, static_cast<uint16_t>(std::lround(c * top)));
            }
        }
    }
    return document;
}

// The outcome of one round trip. It starts as failed, so a path that never reaches the comparison
// counts as a failure without setting anything; `what` then holds the reason for the report.
struct Check {
    bool ok = false;
    std::string what;
    size_t samples = 0;
};

// Checks in the order that makes the next step possible: something came back, its shape is the
// same, its bytes are the same. It stops at the first difference, so the reason names only that
// one.
Check Compare(const host::Document& made, const host::PixelStore* opened)
{
    Check check;
    // The cast gives null both for a null pointer and for a store of another type, so one test
    // covers the two.
    const auto* back = dynamic_cast<const host::Document*>(opened);
    if (back == nullptr) {
        check.what = "nothing came back";
        return check;
    }
    // The shapes must match before any row is read, because the loop below uses the row length of
    // the made picture for both documents.
    if (!(back->info() == made.info())) {
        check.what = "came back as " + DescribeShape(back->info());
        return check;
    }
    const host::ImageInfo& info = made.info();
    // Widened before multiplying, so that the product is not formed in 32 bits. The 320 x 200
    // picture with 3 planes gives 192000.
    check.samples = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * static_cast<size_t>(info.planes);
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* a = made.row(y);
        const uint8_t* b = back->row(y);
        // Rows are compared as raw bytes, so the number reported is a byte offset in the row and
        // not a column. Below 8 bits this includes the unused bits that end a row.
        for (size_t i = 0; i < info.rowBytes(); ++i) {
            if (a[i] != b[i]) {
                check.what = "row " + std::to_string(y) + " differs from byte " + std::to_string(i);
                return check;
            }
        }
    }
    check.ok = true;
    return check;
}

// For display only: a path that cannot be resolved, such as one that does not exist, is shown as
// it was given.
std::string Absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A line of the demo's report on success: -q leaves them out, and the demo then says nothing
// when everything came back. What went wrong is told either way.
void __attribute__((format(printf, 2, 3))) Tell(bool quiet, const char* format, ...)
{
    if (quiet) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}
}  // namespace

// Errors on the way to and from the real file end the run at once, because the later steps need
// that file. A pixel mismatch does not: it is reported, the shapes are still tried, and both
// results decide the exit code.
int RunDemo(const Options& options)
{
    const bool quiet = options.quiet;
    const std::string path = options.output.empty() ? "lumarine-demo.png" : options.output;
    // The demo opens its file again to check it: standard output, a pipe or a device cannot be
    // read back (and the report would land in the image data on standard output).
    if (IsStreamOutput(path)) {
        std::fprintf(ProgramErrors(), "lumarine demo: %s is not a file that the demo can open again; give -o FILE\n%s\n",
                     path == "-" ? "standard output" : ShownName(path).c_str(), HelpPointer("demo").c_str());
        return kExitUsage;
    }
    std::string error;
    // An existing file is the user's, as for save and open: the demo's own name replaces it only
    // with -f, -o's with anything but -n; a file that takes the name meanwhile is not replaced
    // either (the rename will not replace it).
    const ExistingFile existing = options.noClobber                          ? ExistingFile::kept
                                  : !options.output.empty() || options.force ? ExistingFile::replaced
                                                                             : ExistingFile::refused;
    ResolvedTarget resolved;
    // Asked before the module is loaded, so a refusal costs no work. A target that cannot be
    // resolved passes through here and is left to the create below. Keeping an existing file is a
    // success, refusing to replace one a failure.
    if (existing != ExistingFile::replaced && ResolveTarget(path, &resolved, &error) &&
        resolved.kind == ResolvedTarget::Kind::file && resolved.exists) {
        if (existing == ExistingFile::kept) {
            if (!quiet) std::fprintf(ProgramErrors(), "lumarine demo: %s exists and is kept (--no-clobber)\n", ShownName(path).c_str());
            return kExitOk;
        }
        std::fprintf(ProgramErrors(),
                     "lumarine demo: %s exists and is not replaced: give -f (--force) to replace it, or name another "
                     "file with -o\n",
                     ShownName(path).c_str());
        return kExitFailed;
    }
    // Declared before the sessions, and so destroyed after them: they call the module through its
    // entry point.
    ModuleFile module;
    if (!LoadModuleOf(options, &module, &error)) {
        std::fprintf(ProgramErrors(), "lumarine demo: %s\n", error.c_str());
        return kExitFailed;
    }
    Tell(quiet, "lumarine demo\n");
    Tell(quiet, "  module   %s, entry point PluginMain\n", Absolute(module.path()).c_str());

    // Shared by all the sessions here. Boxes go to standard error even with -q, and the answer 1
    // stands for OK.
    auto onBox = [](const host::BoxShown& box) {
        std::fprintf(ProgramErrors(), "  the module says: %s%s%s\n", TextFromModule(box.caption).c_str(),
                     box.caption.empty() ? "" : ": ", TextFromModule(box.text).c_str());
        return 1;
    };

    // The picture, saved to a real file and opened from it.
    const host::ImageInfo pictureShape = host::ShapeOf(plugInModeRGB48, 16, 3, 320, 200);
    auto picture = MakePicture(pictureShape);
    Tell(quiet, "  made     a %s test image in memory\n", DescribeShape(pictureShape).c_str());
    {
        // The inner scope ends the saving session and the output before the file is opened again.
        // A failed save returns before the commit.
        OutputFile out;
        if (!out.create(path, &error, existing)) {
            std::fprintf(ProgramErrors(), "lumarine demo: cannot write %s: %s\n", path.c_str(), error.c_str());
            return kExitFailed;
        }
        host::HostSession saver(module.entry());
        saver.onBox = onBox;
        saver.setDocument(picture);
        saver.useFile(out.fd(), false);
        const ResultCode code = saver.runSave();
        if (code != noErr) {
            std::fprintf(ProgramErrors(), "lumarine demo: the save failed: %s\n", SaveFailure(code).c_str());
            return kExitFailed;
        }
        if (!out.commit(&error)) {
            if (out.readerGone()) DieOfBrokenPipe();
            std::fprintf(ProgramErrors(), "lumarine demo: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    // Opened afresh by name, so what is checked is the file under its final name. It must outlive
    // the opening session, which reads through its descriptor.
    InputFile written;
    if (!written.open(path, &error)) {
        std::fprintf(ProgramErrors(), "lumarine demo: cannot open %s again: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    Tell(quiet, "  saved    %s (%lld bytes) through PluginMain\n", Absolute(path).c_str(),
         static_cast<long long>(written.size()));
    // A session of its own, without the saver's document, so the picture compared below can only
    // come from the file.
    host::HostSession opener(module.entry());
    opener.onBox = onBox;
    opener.useFile(written.fd(), false);
    const ResultCode openCode = opener.runOpen(false);
    if (openCode != noErr) {
        std::fprintf(ProgramErrors(), "lumarine demo: opening %s failed: %s\n", path.c_str(), OpenFailure(openCode).c_str());
        return kExitFailed;
    }
    Tell(quiet, "  opened   %s through PluginMain\n", DescribeShape(opener.document()->info()).c_str());
    const Check pictureCheck = Compare(*picture, opener.document().get());
    if (pictureCheck.ok)
        Tell(quiet, "  checked  all %zu samples came back unchanged\n", pictureCheck.samples);
    else
        std::printf("  checked  MISMATCH: %s\n", pictureCheck.what.c_str());

    // Every shape the module writes, through memory files.
    struct Case {
        const char* name;
        host::ImageInfo shape;
    };
    // A width of 61 makes the packed rows end inside a byte: 61 bits, 122 bits and 244 bits are 5,
    // 2 and 4 bits past a whole byte. Handling of partial last bytes is thus exercised at each of
    // these depths.
    const Case cases[] = {
        {"gray 1-bit", host::ShapeOf(plugInModeGrayScale, 1, 1, 61, 17)},
        {"gray 2-bit", host::ShapeOf(plugInModeGrayScale, 2, 1, 61, 17)},
        {"gray 4-bit", host::ShapeOf(plugInModeGrayScale, 4, 1, 61, 17)},
        {"gray 8-bit", host::ShapeOf(plugInModeGrayScale, 8, 1, 61, 17)},
        {"gray+alpha 8-bit", host::ShapeOf(plugInModeGrayScale, 8, 2, 61, 17)},
        {"RGB 8-bit", host::ShapeOf(plugInModeRGBColor, 8, 3, 61, 17)},
        {"RGBA 8-bit", host::ShapeOf(plugInModeRGBColor, 8, 4, 61, 17)},
        {"gray 16-bit", host::ShapeOf(plugInModeGray16, 16, 1, 61, 17)},
        {"gray+alpha 16-bit", host::ShapeOf(plugInModeGray16, 16, 2, 61, 17)},
        {"RGB 16-bit", host::ShapeOf(plugInModeRGB48, 16, 3, 61, 17)},
        {"RGBA 16-bit", host::ShapeOf(plugInModeRGB48, 16, 4, 61, 17)},
    };
    size_t passed = 0;
    std::string failedNames;
    for (const Case& c : cases) {
        auto made = MakePicture(c.shape);
        host::HostSession saver(module.entry());
        saver.onBox = onBox;
        saver.useMemoryFile({});
        saver.setDocument(made);
        ResultCode code = saver.runSave();
        // Made anew for each shape and failed by default, so a save or an open that fails cannot
        // inherit an earlier success.
        Check check;
        if (code == noErr) {
            host::HostSession reader(module.entry());
            reader.onBox = onBox;
            // The reader gets the bytes that the saver left in memory, so this must follow a
            // successful save.
            reader.useMemoryFile(saver.fileContents());
            code = reader.runOpen(false);
            if (code == noErr) check = Compare(*made, reader.document().get());
        }
        if (code != noErr) check.what = SaveFailure(code);
        if (check.ok) {
            ++passed;
        } else {
            failedNames += std::string(failedNames.empty() ? "" : ", ") + c.name + " (" + check.what + ")";
        }
    }
    // Success needs the picture from the real file and all 11 shapes.
    const bool ok = pictureCheck.ok && passed == sizeof cases / sizeof cases[0];
    // -q silences the summary only on success; after a failure it is printed even then, as the
    // names of the failed shapes are.
    Tell(quiet && ok, "  shapes   %zu of %zu shapes (gray, gray+alpha, RGB, RGBA at 8 and 16 bits; gray at 1, 2, 4 bits)\n"
                      "           saved and opened in memory with every pixel back\n",
         passed, sizeof cases / sizeof cases[0]);
    if (!failedNames.empty()) std::printf("  failed   %s\n", failedNames.c_str());

    Tell(quiet && ok, "\n%s Look at the file: %s\n", ok ? "Everything came back." : "Something did not come back.",
         Absolute(path).c_str());
    return ok ? kExitOk : kExitFailed;
}

}  // namespace lumarine::cli
