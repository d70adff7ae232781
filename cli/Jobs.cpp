#include "cli/Jobs.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "cli/FileIdentity.h"
#include "cli/JsonName.h"
#include "cli/Signals.h"
#include "cli/StandardStreams.h"
#include "hosting/FileCalls.h"
#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"
#include "hosting/Paths.h"
#include "hosting/Targets.h"
#include "hosting/Messages.h"
#include "cli/Netpbm.h"
#include "hosting/PngFile.h"
#include "hosting/PngMetadata.h"
#include "hosting/PngTransfer.h"
#include "hosting/RowStores.h"
#include "cli/Stores.h"

namespace lumarine::cli {

using namespace lumarine::hosting;

namespace {
// The length is tested first, so a head of zero or one byte is never indexed past what was read.
// The digits 1 to 7 cover PBM, PGM and PPM in plain and raw form, and PAM (P7).
bool IsNetpbm(const uint8_t* head, size_t n)
{
    return n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7';
}

std::string Shown(const std::string& path)
{
    return path == "-" ? "standard input" : ShownName(path);
}

std::string ShownOutput(const std::string& path)
{
    return path == "-" ? "standard output" : ShownName(path);
}

bool Cancelled(const JobContext& context)
{
    // Without a flag in the context the job cannot be cancelled.
    return context.cancel != nullptr && context.cancel->load();
}

// What a job's session does with the module's boxes and progress: the boxes become lines that
// name `file`, the progress covers [from, from + span) of the job's share of the bar, and an
// interrupt cancels at the next row.
SessionCallbacks JobCallbacks(const JobContext& context, size_t job, const std::string& file, double from, double span)
{
    SessionCallbacks callbacks;
    Console* console = context.console;
    // The callbacks are returned and used later, so they capture the console pointer and a copy of
    // the name, not references to this function's parameters.
    callbacks.box = [console, file](const host::BoxShown& box) {
        std::string text = TextFromModule(box.text);
        // A box may hold several lines; its line ends become spaces so that the text stays on one
        // line of the console.
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        const std::string caption = box.hasCaption && !box.caption.empty() ? TextFromModule(box.caption) + ": " : "";
        if (console != nullptr) console->error(file + ": the module says: " + caption + text);
        return 1;  // OK
    };
    // Without a console that shows progress the callback stays unset.
    if (console != nullptr && console->showsProgress())
        callbacks.progress = [console, job, from, span](int32_t done, int32_t total) {
            if (total > 0) {
                // Maps the rows done onto this pass's part of the bar. With from 0.5 and span 0.5,
                // 50 of 200 rows give 0.5 + 0.5 * 0.25 = 0.625, sent as 6250 of 10000.
                const double fraction = from + span * static_cast<double>(done) / total;
                console->progress(job, static_cast<int32_t>(fraction * 10000), 10000);
            }
        };
    // Only the pointer is copied, so the flag must outlive the session that holds these callbacks.
    const std::atomic<bool>* cancel = context.cancel;
    callbacks.cancelled = [cancel] {
        TakeSignalsIfLong();
        return cancel != nullptr && cancel->load();
    };
    return callbacks;
}

// The first rule that applies wins: the path the user named, then the directory with a name made
// from the input, then standard output for standard input, then a name beside the input. Standard
// input with a directory gets a name made from "stdin". The extension depends on the form, so this
// can be asked only once the image's shape is known.
std::string OpenTargetFor(const std::string& input, const Target& target, const NetpbmForm& form)
{
    if (!target.path.empty()) return target.path;
    const std::string base = input == "-" ? "stdin" : BaseName(input);
    if (!target.directory.empty()) return target.directory + "/" + ReplaceExtension(base, form.extension());
    if (input == "-") return "-";
    return ReplaceExtension(input, form.extension());
}

// Whether job `job` may write `output`: not over its own input unless --in-place, never over
// another job's input, never into an input through a descriptor (standard output, /dev/fd/N),
// not over an existing file whose name was made from the input's unless --force, and not over
// any existing file with --no-clobber, which keeps it. Other streams are written, not replaced,
// and pass. `named`: the user wrote the output's name (-o).
enum class Replace { yes, refused, kept };

Replace MayReplace(const JobContext& context, size_t job, const FileIdentity& own, const std::string& output, bool named,
                   std::string* why, ExistingFile* existing = nullptr)
{
    // What becomes of a file that takes the output's name while the job runs: the same as of one
    // there now.
    if (existing != nullptr) {
        *existing = context.noClobber          ? ExistingFile::kept
                    : named || context.force ? ExistingFile::replaced
                                             : ExistingFile::refused;
    }
    ResolvedTarget resolved;
    if (output == "-") {
        resolved.kind = ResolvedTarget::Kind::descriptor;
        resolved.fd = STDOUT_FILENO;
    } else if (!ResolveTarget(output, &resolved, why)) {
        *why = "cannot write " + ShownName(output) + ": " + *why;
        return Replace::refused;
    }
    // An output that is not a regular file (a FIFO) may keep the job waiting on its reader: a run
    // that would take its signals late takes them from now on.
    if (resolved.kind != ResolvedTarget::Kind::file) TakeSignals();
    const bool isOwn = job < context.inputs.size();
    if (resolved.kind == ResolvedTarget::Kind::descriptor) {
        // What goes through a descriptor lands where the descriptor stands, over the input's
        // bytes or after them, and is never cut to its length: no --in-place makes that sound.
        const FileIdentity stream = IdentityOfDescriptor(resolved.fd);
        if (stream == own || (isOwn && stream == context.inputs[job])) {
            *why = ShownOutput(output) + " leads to this input; an input is not written through a descriptor "
                   "(give -o FILE, or --in-place with the input's name)";
            return Replace::refused;
        }
        for (size_t i = 0; i < context.inputs.size(); ++i) {
            if (i != job && stream == context.inputs[i]) {
                *why = ShownOutput(output) + " leads to another input of this run; it is not written";
                return Replace::refused;
            }
        }
        return Replace::yes;
    }
    if (resolved.kind != ResolvedTarget::Kind::file || !resolved.exists) return Replace::yes;
    FileIdentity target;
    target.known = true;
    target.device = resolved.device;
    target.inode = resolved.inode;
    if (target == own || (isOwn && target == context.inputs[job])) {
        if (context.inPlace) {
            if (existing != nullptr) *existing = ExistingFile::replaced;
            return Replace::yes;
        }
        *why = "the output " + ShownName(output) +
               " is this input; lumarine replaces an input only when asked (--in-place), or give -o or -d";
        return Replace::refused;
    }
    for (size_t i = 0; i < context.inputs.size(); ++i) {
        if (i != job && target == context.inputs[i]) {
            *why = "the output " + ShownName(output) + " is another input of this run; it is not replaced";
            return Replace::refused;
        }
    }
    if (context.noClobber) {
        *why = ShownName(output) + " exists and is kept (--no-clobber)";
        return Replace::kept;
    }
    if (!named && !context.force) {
        *why = ShownName(output) + " exists and is not replaced: give -f (--force) to replace it" +
               (context.inputs.size() <= 1 ? ", or name the output with -o" : "");
        return Replace::refused;
    }
    return Replace::yes;
}

// The output that a job writes; a file that has its name when --no-clobber keeps every existing
// file is told with the option.
bool CreateJobOutput(const std::string& output, OutputFile* out, std::string* error, ExistingFile existing)
{
    if (CreateOutput(output, out, error, existing)) return true;
    if (out->nameTaken()) *error = "exists, and --no-clobber keeps existing files";
    return false;
}

// A file that --no-clobber keeps: told like a success, and not one.
JobOutcome Kept(const std::string& shown, const std::string& why)
{
    JobOutcome outcome{true, shown + ": " + why, "", "", nullptr};
    outcome.kept = true;
    return outcome;
}

// An exception that left a worker thread would end the whole program, so a job's exceptions become
// its failed outcome and the other jobs go on. bad_alloc is caught ahead of its base class to give
// it plain words. Something thrown that does not derive from std::exception still passes through.
JobOutcome Guarded(const std::string& input, const std::function<JobOutcome()>& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return {false, Shown(input) + ": not enough memory", "", "", nullptr};
    } catch (const std::exception& e) {
        return {false, Shown(input) + ": " + e.what(), "", "", nullptr};
    }
}

// Opens a PNG input for the module, which rewinds the file before each pass: a stream (standard
// input, a pipe) is first copied to a temporary file, as far as its IEND chunk. The host looks at
// the signature first, so that a file that is not a PNG is told in one line, before any module
// call.
bool OpenPngInput(const std::string& input, InputFile* in, std::string* why, FileIdentity* identity = nullptr)
{
    std::string error;
    if (!OpenInput(input, in, &error)) {
        *why = "cannot open: " + error;
        return false;
    }
    if (identity != nullptr) *identity = IdentityOfDescriptor(in->fd());
    uint8_t head[8];
    const size_t got = in->peekBytes(head, sizeof head);
    if (got == 0) {
        *why = in->ioError() != 0 ? "cannot be read: " + ErrnoText(in->ioError()) : "is empty, not a PNG file";
        return false;
    }
    if (!HasPngSignature(head, got)) {
        *why = IsNetpbm(head, got) ? "is a Netpbm image, not a PNG file ('lumarine save' makes a PNG of it)"
                                   : "is not a PNG file (it does not begin with the PNG signature)";
        return false;
    }
    if (!SpoolPngStream(*in, &error)) {
        *why = error;
        return false;
    }
    return true;
}

// A job's finished output: placed now, or handed with the outcome to the run's batch. A stream
// whose reader has gone ends the program quietly, as the peers in a pipeline end.
bool Finish(const JobContext& context, const std::shared_ptr<OutputFile>& out, JobOutcome* outcome, std::string* error)
{
    const bool done = context.commits == nullptr ? out->commit(error) : out->finish(error);
    if (!done && out->readerGone()) DieOfBrokenPipe();
    if (!done) {
        *error = PlacingFailure(*out, *error);
        if (error->compare(0, 7, "cannot ") != 0) *error = "cannot write " + *error;
        return false;
    }
    if (context.commits != nullptr && out->awaitsPlacing()) outcome->pending = out;
    return true;
}

// What a save of this PNG input does not keep, in words; "" when it keeps everything.
std::string PngLosses(const PngSummary& png)
{
    // Each loss is a phrase of its own, joined at the end into one that fits after "does not
    // keep". The caller decides whether it is a warning or, with --strict, a refusal.
    std::vector<std::string> parts;
    std::string chunks;
    for (const std::string& type : png.chunks) {
        // A palette's transparency comes through as alpha; the palette is told on its own.
        if (type == "PLTE" || (type == "tRNS" && png.colorType == 3)) continue;
        chunks += (chunks.empty() ? "" : ", ") + OutsideText(type);
    }
    if (!chunks.empty()) parts.push_back("its chunks " + chunks);
    // Colour type 3 is the palette type; the other types have no palette to lose here, though a
    // PLTE chunk among their chunks is skipped too.
    if (png.colorType == 3) parts.push_back("its palette (the PNG is RGB" + std::string(png.transparency ? " with alpha" : "") + ")");
    if (png.bitDepth == 16)
        parts.push_back("its exact 16-bit samples (the host holds 0..32768: about half of all values come back one off)");
    std::string text;
    // Puts commas between the phrases and "and" before the last. A 16-bit PNG with chunks gAMA and
    // tEXt gives "its chunks gAMA, tEXt and its exact 16-bit samples (...)".
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}
}  // namespace

std::string PlacingFailure(const OutputFile& out, const std::string& error)
{
    return out.nameTaken() && out.existing() == ExistingFile::kept ? error + " (--no-clobber)" : error;
}

std::unique_ptr<host::HostSession> MakeJobSession(const JobContext& context, size_t job, const std::string& file)
{
    // The session has the whole bar, from 0.0 with span 1.0, as it serves a job of a single pass.
    return MakeSession(*context.module, JobCallbacks(context, job, file, 0.0, 1.0));
}

// The same order of rules as in OpenTargetFor, but the extension is fixed, so the output's name is
// known before any of the image is read.
std::string SaveTargetFor(const std::string& input, const Target& target)
{
    if (!target.path.empty()) return target.path;
    const std::string base = input == "-" ? "stdin" : BaseName(input);
    if (!target.directory.empty()) return target.directory + "/" + ReplaceExtension(base, ".png");
    if (input == "-") return "-";
    return ReplaceExtension(input, ".png");
}

JobOutcome SaveImage(const JobContext& context, size_t job, const std::string& input, const Target& target)
{
    return Guarded(input, [&]() -> JobOutcome {
        const std::string shown = Shown(input);
        auto fail = [&](const std::string& why) { return JobOutcome{false, shown + ": " + why, "", "", nullptr}; };
        if (Cancelled(context)) return fail("cancelled before it started");

        InputFile in;
        std::string error;
        if (!OpenInput(input, &in, &error)) return fail("cannot open: " + error);
        const std::string output = SaveTargetFor(input, target);
        ExistingFile existing = ExistingFile::replaced;
        const Replace replace =
            MayReplace(context, job, IdentityOfDescriptor(in.fd()), output, !target.path.empty(), &error, &existing);
        if (replace == Replace::kept) return Kept(shown, error);
        if (replace == Replace::refused) return fail(error);
        uint8_t head[8];
        const size_t got = in.peekBytes(head, sizeof head);
        if (got == 0) {
            return fail(in.ioError() != 0 ? "cannot be read: " + ErrnoText(in.ioError())
                                          : "is empty; lumarine saves Netpbm (PAM, PBM, PGM, PPM) and PNG images");
        }
        if (output != "-" && !CheckTarget(output, &error)) return fail("cannot write " + ShownOutput(output) + ": " + error);

        // The reader serves the rows of a Netpbm input; a PNG input is opened through the module
        // into rows kept in a temporary file. Either way no more than a row is held in memory.
        std::unique_ptr<NetpbmReader> reader;
        std::shared_ptr<RowStore> document;
        std::string losses;
        const bool png = HasPngSignature(head, got);
        if (png) {
            if (!context.module->acceptsOpen(&error)) return fail(error);
            if (!SpoolPngStream(in, &error)) return fail(error);
            losses = PngLosses(ScanPng(in.fd()));
            if (!losses.empty() && context.strict)
                return fail("the PNG would not keep " + losses + "; not saved (--strict)");
            std::shared_ptr<RowSink> rows;
            const SinkMaker make = [](const host::ImageInfo& info, std::string* why) -> std::shared_ptr<RowSink> {
                auto store = std::make_shared<TemporaryRowStore>(info);
                if (store->ready()) return store;
                *why = store->error();
                return nullptr;
            };
            bool causeTold = false;
            if (!OpenPngIntoStore(*context.module, in, JobCallbacks(context, job, shown, 0.0, 0.5), make, &rows, &error,
                                  &causeTold)) {
                JobOutcome failed = fail(error);
                failed.causeTold = causeTold || Cancelled(context);
                return failed;
            }
            document = rows;
        } else if (IsNetpbm(head, got)) {
            reader = std::make_unique<NetpbmReader>(in);
            if (!reader->readHeader(&error)) return fail(error);
            if (reader->rasterTruncated()) {
                const NetpbmHeader& h = reader->header();
                return fail("is cut short: its " + std::to_string(h.height) + " rows need " +
                            std::to_string(h.fileRowBytes * h.height) + " bytes after the header, the file has " +
                            std::to_string(in.size() - h.rasterOffset));
            }
            document = std::make_shared<NetpbmSourceStore>(*reader);
        } else {
            return fail("is not an image that lumarine can save (it reads Netpbm PAM, PBM, PGM, PPM and PNG files)");
        }

        const host::ImageInfo info = document->info();
        if (!context.module->acceptsSave(info, &error)) return fail(error);

        auto out = std::make_shared<OutputFile>();
        if (!CreateJobOutput(output, out.get(), &error, existing)) return fail("cannot write " + ShownOutput(output) + ": " + error);
        const SessionCallbacks saving = JobCallbacks(context, job, shown, png ? 0.5 : 0.0, png ? 0.5 : 1.0);
        ResultCode code = noErr;
        bool causeTold = false;
        if (!SaveStoreToOutput(*context.module, document, *out, saving, &error, &code, &causeTold)) {
            JobOutcome failed = fail(error + "; " + ShownOutput(output) + " was not written");
            // A failed write told with its cause, or the document's own error: libpng's "Write
            // Error" only hides it.
            failed.causeTold = causeTold || code == userCanceledErr;
            return failed;
        }
        if (reader != nullptr && reader->samplesNotKept() > 0) {
            losses = std::to_string(reader->samplesNotKept()) +
                     " of its 16-bit samples exactly (the host holds 0..32768: they are one off in the PNG)";
            if (context.strict) {
                out->discard();
                return fail("the PNG would not keep " + losses + "; " + ShownOutput(output) + " was not written (--strict)");
            }
        }
        JobOutcome outcome{true, shown + " -> " + ShownOutput(output) + " (" + DescribeShape(info) + ")", "", "", nullptr};
        if (!Finish(context, out, &outcome, &error)) return fail(error);
        if (!losses.empty()) outcome.warning = shown + ": warning: the PNG does not keep " + losses;
        return outcome;
    });
}

JobOutcome OpenImage(const JobContext& context, size_t job, const std::string& input, const Target& target)
{
    return Guarded(input, [&]() -> JobOutcome {
        const std::string shown = Shown(input);
        auto fail = [&](const std::string& why) { return JobOutcome{false, shown + ": " + why, "", "", nullptr}; };
        if (Cancelled(context)) return fail("cancelled before it started");

        InputFile in;
        std::string error;
        FileIdentity own;
        if (!OpenPngInput(input, &in, &error, &own)) return fail(error);
        if (!target.path.empty()) {
            const Replace replace = MayReplace(context, job, own, target.path, true, &error);
            if (replace == Replace::kept) return Kept(shown, error);
            if (replace == Replace::refused) return fail(error);
        }
        if (!target.path.empty() && target.path != "-" && !CheckTarget(target.path, &error))
            return fail("cannot write " + ShownOutput(target.path) + ": " + error);

        if (!context.module->acceptsOpen(&error)) return fail(error);
        auto out = std::make_shared<OutputFile>();
        std::string output;
        bool kept = false;
        bool keyed = false;
        bool keyLost = false;
        const SinkMaker make = [&](const host::ImageInfo& info, std::string* why) -> std::shared_ptr<RowSink> {
            NetpbmForm form;
            if (!ChooseForm(info, context.form, context.dropAlpha, &form, why)) {
                output = target.path;
                return nullptr;
            }
            // The module delivers a gray or RGB file with a colour key (tRNS) as it stores it,
            // opaque: the key's transparency is the host's to keep, or to say that it is lost.
            const PngMetadata metadata = ReadPngMetadata(in.fd());
            if (metadata.colorKey.present && (info.planes == 1 || info.planes == 3)) {
                if (context.keyAlpha) {
                    uint16_t key[3];
                    for (int c = 0; c < 3; ++c) key[c] = ColorKeySample(metadata, c);
                    form = KeyedForm(info, key);
                    keyed = true;
                } else {
                    keyLost = true;
                }
            }
            output = OpenTargetFor(input, target, form);
            ExistingFile existing = ExistingFile::replaced;
            const Replace replace = MayReplace(context, job, own, output, !target.path.empty(), why, &existing);
            if (replace != Replace::yes) {
                kept = replace == Replace::kept;
                output.clear();
                return nullptr;
            }
            if (!CreateJobOutput(output, out.get(), why, existing)) {
                *why = "cannot write " + ShownOutput(output) + ": " + *why;
                return nullptr;
            }
            return std::make_shared<NetpbmSinkStore>(out->fd(), info, form, ShownOutput(output));
        };
        std::shared_ptr<RowSink> sink;
        bool causeTold = false;
        if (!OpenPngIntoStore(*context.module, in, JobCallbacks(context, job, shown, 0.0, 1.0), make, &sink, &error,
                              &causeTold)) {
            // The host's own write failed, and the module stopped because of it: the sink's error
            // carries the failing write's cause, in place of libpng's lines.
            out->discard();
            if (kept) return Kept(shown, error);
            JobOutcome failed = fail(error + (output.empty() ? "" : "; " + ShownOutput(output) + " was not written"));
            failed.causeTold = causeTold || Cancelled(context);
            return failed;
        }
        const std::string shape = DescribeShape(sink->info()) + (keyed ? ", its colour key as alpha" : "");
        JobOutcome outcome{true, shown + " -> " + ShownOutput(output) + " (" + shape + ")", "", "", nullptr};
        if (!Finish(context, out, &outcome, &error)) return fail(error);
        if (keyLost)
            outcome.warning = shown + ": warning: its transparency (a colour key, tRNS) is not kept: " +
                              ShownOutput(output) + " is opaque; give --alpha to keep it as an alpha channel (PAM)";
        return outcome;
    });
}

namespace {
// A job that only asks the module about a file: the file opened for its passes and a session that
// has it as its open file; `ask` gives the outcome, and a failure names the file.
using FileQuestion = std::function<JobOutcome(host::HostSession& session, const InputFile& in, const std::string& shown,
                                              const std::function<JobOutcome(const std::string&)>& fail)>;

JobOutcome AskAboutFile(const JobContext& context, size_t job, const std::string& input, bool png,
                        const FileQuestion& ask)
{
    return Guarded(input, [&]() -> JobOutcome {
        const std::string shown = Shown(input);
        const std::function<JobOutcome(const std::string&)> fail = [&](const std::string& why) {
            JobOutcome outcome{false, shown + ": " + why, "", "", nullptr};
            if (context.json)
                outcome.json = "{" + JsonFileMembers(input) + ", \"error\": " + JsonString(why) + "}";
            return outcome;
        };
        if (Cancelled(context)) return fail("cancelled before it started");
        InputFile in;
        std::string error;
        if (png) {
            if (!OpenPngInput(input, &in, &error)) return fail(error);
        } else {
            if (!OpenInput(input, &in, &error)) return fail("cannot open: " + error);
            // The filter reads the first 24 bytes; a stream is kept as far as that, not to its end.
            if (!in.spoolToTemporary(&error, 64 * 1024)) return fail(error);
        }
        auto session = MakeJobSession(context, job, shown);
        session->useFile(in.fd(), false);
        return ask(*session, in, shown, fail);
    });
}
}  // namespace

JobOutcome DescribeImage(const JobContext& context, size_t job, const std::string& input)
{
    return AskAboutFile(context, job, input, true, [&](host::HostSession& session, const InputFile& in,
                                                       const std::string& shown, const auto& fail) {
        const InputState before = StateOf(in);
        const PngSummary png = ScanPng(in.fd());
        ResultCode code = session.call(formatSelectorReadPrepare);
        if (code == noErr) code = session.call(formatSelectorReadStart);
        const host::ImageInfo info = session.infoFromFormat();
        session.call(formatSelectorReadFinish);
        bool causeTold = false;
        std::string refusal;
        if (code != noErr) refusal = WhyReadFailed(session, in, before, code, &causeTold);
        // A read that failed, or a file that changed, says nothing of the file's contents.
        if (!png.headerRead || (code != noErr && (session.fileError() != 0 || !HowInputChanged(before, StateOf(in)).empty()))) {
            JobOutcome failed = fail(code != noErr ? refusal : WhyPngUnreadable(in.fd()));
            failed.causeTold = true;
            return failed;
        }
        const bool alpha = PngHasAlpha(png);
        std::string chunks;
        std::string jsonChunks;
        for (const std::string& type : png.chunks) {
            chunks += (chunks.empty() ? "" : " ") + OutsideText(type);
            jsonChunks += (jsonChunks.empty() ? "" : ", ") + JsonString(type);
        }
        std::string line = shown + ": " + std::to_string(png.width) + " x " + std::to_string(png.height) + ", " +
                           PngColorTypeName(png.colorType);
        if (png.colorType == 3) line += " (" + std::to_string(png.paletteEntries) + " colours)";
        line += ", " + std::to_string(png.bitDepth) + (png.bitDepth == 1 ? " bit" : " bits") + ", " +
                (alpha ? png.colorType == 4 || png.colorType == 6 ? "alpha" : "alpha by tRNS" : "no alpha") + ", " +
                (png.interlace != 0 ? "interlaced (Adam7)" : "not interlaced");
        if (!chunks.empty()) line += ", chunks " + chunks;
        if (refusal.empty())
            line += "; the module reads it as mode " + std::to_string(info.mode) + " (" + ModeName(info.mode) +
                    "), depth " + std::to_string(info.depth) + ", " + std::to_string(info.planes) +
                    (info.planes == 1 ? " plane" : " planes");
        else
            line += "; the module refuses it: " + refusal;
        std::string json = "{" + JsonFileMembers(input) + ", \"width\": " + std::to_string(png.width) +
                           ", \"height\": " + std::to_string(png.height) + ", \"colour_type\": " +
                           JsonString(PngColorTypeName(png.colorType)) + ", \"bit_depth\": " +
                           std::to_string(png.bitDepth) + ", \"palette_colours\": " +
                           std::to_string(png.paletteEntries) + ", \"alpha\": " + (alpha ? "true" : "false") +
                           ", \"interlaced\": " + (png.interlace != 0 ? "true" : "false") + ", \"chunks\": [" +
                           jsonChunks + "], \"module_reads\": " + (refusal.empty() ? "true" : "false");
        if (refusal.empty())
            json += ", \"host\": {\"mode\": " + std::to_string(info.mode) + ", \"mode_name\": " +
                    JsonString(ModeName(info.mode)) + ", \"depth\": " + std::to_string(info.depth) +
                    ", \"planes\": " + std::to_string(info.planes) + "}}";
        else
            json += ", \"refusal\": " + JsonString(refusal) + "}";
        // A file that the module refuses is described, and counts as failed.
        JobOutcome outcome{refusal.empty(), line, "", json, nullptr};
        outcome.causeTold = causeTold;
        return outcome;
    });
}

JobOutcome FilterImage(const JobContext& context, size_t job, const std::string& input)
{
    return AskAboutFile(context, job, input, false, [](host::HostSession& session, const InputFile&,
                                                const std::string& shown, const auto& fail) {
        const ResultCode code = session.call(formatSelectorFilterFile);
        if (code == noErr) return JobOutcome{true, shown + ": the module can read it (noErr)", "", "", nullptr};
        if (code == formatCannotRead)
            return JobOutcome{true, shown + ": the module declines it (" + CodeName(code) + ")", "", "", nullptr};
        if (code == eofErr) return fail("is shorter than the 24 bytes that the filter reads" + ModuleCode(code));
        return fail("the filter could not judge it" + ModuleCode(code));
    });
}

// Calls `work` exactly once for each index from 0 to count - 1 and returns when all calls are
// done. With several workers the calls overlap and their order is open, so `work` must bear that
// and must let no exception out of a thread, which would end the program.
void RunInParallel(size_t count, int threads, const std::function<void(size_t)>& work)
{
    if (count == 0) return;
    // At least one worker and never more than there are jobs: 3 jobs with 8 threads give 3
    // workers, and a thread count of 0 or less gives 1.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(count, static_cast<size_t>(std::max(1, threads))));
    // A single worker needs no thread: the jobs run on the caller's thread, in order.
    if (workers == 1) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    // The shared counter hands out the jobs. Each increment is atomic, so no two workers get the
    // same index, and a worker that finishes early takes the next one.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            // Each worker stops at the first index that is not below count, so the counter ends
            // above count by the number of workers.
            for (size_t i = next++; i < count; i = next++) work(i);
        });
    }
    // The threads use `next`, `count` and `work` by reference, so all must be joined before this
    // function returns.
    for (std::thread& t : pool) t.join();
}

}  // namespace lumarine::cli
