// lumarine: a command-line host of the Lumarine PNG format module.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "hosting/Messages.h"
#include "cli/Netpbm.h"
#include "cli/Signals.h"

using namespace lumarine::cli;
using namespace lumarine::hosting;

namespace {

std::atomic<bool> gCancel{false};

// Descriptors 0 to 2 that the caller left closed would be taken by the first files the program
// opens, and a library's line for standard error would land in an output file.
void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

const char kUsage[] =
    "Usage: lumarine [--module PATH] COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Saves and opens images through the Lumarine PNG format module. The module file\n"
    "(--module PATH, or Lumarine.so beside this program, in ../lib/lumarine/, or named by\n"
    "LUMARINE_MODULE) is loaded as an image editor loads a format plug-in, and every\n"
    "pixel passes through its entry point PluginMain.\n"
    "\n"
    "Commands:\n"
    "  save IN... [-o OUT.png | -d DIR] save Netpbm (PAM, PBM, PGM, PPM) or PNG files\n"
    "                                   as PNG\n"
    "  open IN.png... [-o OUT | -d DIR] open PNG files, write them as Netpbm\n"
    "  info FILE...                     what a PNG is and what the module makes of it\n"
    "  filter FILE...                   the module's file-filter answer for each file\n"
    "  about                            show the module's About box\n"
    "  inspect [MODULE]                 the module's property list and terminology\n"
    "  demo [-o FILE]                   save a test image, open it, check every pixel\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE    the output file, '-' for standard output (one input only)\n"
    "  -d, --directory DIR  write the outputs into DIR, named after the inputs; DIR\n"
    "                       and its parents are created when missing\n"
    "  -j, --jobs N         convert N files at once (default: one per processor)\n"
    "  -n, --no-clobber     (save, open) never replace an existing file\n"
    "      --in-place       (save, open) let an output replace its own input\n"
    "      --format KIND    (open) write pgm, ppm, pam, pnm or pbm files\n"
    "      --pam            (open) the same as --format pam\n"
    "      --drop-alpha     (open) let a PGM or PPM output drop the image's alpha\n"
    "      --strict         (save) fail a file whose PNG would not keep all that the\n"
    "                       input holds, in place of a warning\n"
    "      --json           (info) a JSON array of one object a file, for scripts\n"
    "  -q, --quiet          no progress bar, no line for each file that succeeds\n"
    "      --module PATH    the module file to load\n"
    "      --version        the versions of the program, the module, libpng and zlib\n"
    "  -h, --help           this text; 'lumarine COMMAND --help' for one command\n"
    "\n"
    "'-' as an input stands for standard input. Image data is not written to a\n"
    "terminal. An output that is one of the inputs (by any name or link) is refused\n"
    "unless --in-place is given; other existing files are replaced (unless -n), and\n"
    "only once the new file is complete. Outputs that are not regular files\n"
    "(standard output, /dev/stdout, a pipe, a device) are written in place.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage\n"
    "error. An interrupt (Ctrl-C) cancels the running jobs, removes their temporary\n"
    "files, and ends the program by the same signal; so does SIGTERM or SIGHUP, at\n"
    "once. A closed pipe on standard output ends it quietly by SIGPIPE (status 141).\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"save",
     "Usage: lumarine save IN... [-o OUT.png | -d DIR] [-n | --in-place] [--strict]\n"
     "                    [-j N] [-q] [--module PATH]\n"
     "\n"
     "Saves each input as a PNG file through the module's save sequence (options,\n"
     "estimate, write). Inputs: Netpbm PAM (P7) and PNM (P1-P6): grayscale, grayscale\n"
     "with alpha, RGB, RGB with alpha, any maxval; and PNG files, opened through the\n"
     "module first so that a PNG can be saved again. Rows are read from the input as\n"
     "the module asks for them, so memory stays small whatever the image's size.\n"
     "\n"
     "Maxval 255 gives an 8-bit PNG, other maxvals up to 255 are scaled to 8 bits;\n"
     "one-channel images of maxval 1, 3 or 15 (and PBM bitmaps) give 1-, 2- and 4-bit\n"
     "grayscale PNGs; maxvals above 255 give 16-bit PNGs (docs/cli.md has the rule).\n"
     "\n"
     "Without -o, IN.ext is saved as IN.png (in DIR with -d); '-' reads standard input\n"
     "and, without -o or -d, writes standard output. OUT must end in .png, or be '-'\n"
     "or a file that is not a regular file (a device, a pipe). An output that is its\n"
     "own input (photo.png saved as photo.png) is refused unless --in-place is given.\n"
     "A failed save leaves no file behind and an existing file of the name as it was.\n"
     "\n"
     "The module writes only the image: a PNG input's other chunks (sRGB, pHYs, text,\n"
     "ICC, ...) and its palette (saved as RGB) are not kept, and 16-bit samples are\n"
     "kept to the host's 0..32768, so that about half of all values come back one off.\n"
     "Such a loss is told in one warning line a file; --strict makes it an error.\n"},
    {"open",
     "Usage: lumarine open IN.png... [-o OUT | -d DIR] [--format KIND] [--drop-alpha]\n"
     "                    [-n | --in-place] [-j N] [-q] [--module PATH]\n"
     "\n"
     "Opens each PNG file through the module's open sequence and writes the document\n"
     "as Netpbm. 16-bit documents are written with maxval 65535, 1-, 2- and 4-bit ones\n"
     "with maxval 1, 3 and 15. Rows are written as the module delivers them.\n"
     "\n"
     "The form: the extension of OUT (.pgm, .ppm, .pam, .pnm, .pbm) decides it, or\n"
     "--format KIND; without either (with -d, or for '-', a pipe or a device) the\n"
     "default keeps the image's channels: grayscale as PGM, RGB as PPM, images with\n"
     "alpha as PAM. pnm means PBM for 1-bit grayscale, PGM for grayscale, PPM for RGB.\n"
     "A form that cannot hold the image is refused: an image with alpha goes only into\n"
     "PAM (--drop-alpha writes it into PGM or PPM without its alpha), RGB not into PGM\n"
     "or PBM, and only 1-bit grayscale into PBM; grayscale goes into a PPM as RGB.\n"
     "\n"
     "Without -o, IN.png is written as IN.pgm, IN.ppm or IN.pam (in DIR with -d);\n"
     "'-' reads standard input and, without -o or -d, writes standard output.\n"},
    {"info",
     "Usage: lumarine info FILE... [--json] [-j N] [--module PATH]\n"
     "\n"
     "Tells for each PNG file its size, colour type, bit depth, whether it has alpha,\n"
     "whether it is interlaced, the chunks it carries besides the image, and whether\n"
     "the module reads it (and if not, why); then what the module's header pass tells\n"
     "the host: image mode, depth and planes. --json prints the same fields as one\n"
     "JSON array with an object for each file (\"error\" for a file that failed).\n"},
    {"filter",
     "Usage: lumarine filter FILE... [-j N] [--module PATH]\n"
     "\n"
     "Asks the module's file filter (selector 17) about each file and prints its\n"
     "answer. This module claims only files that begin with \"onebrain\", so it\n"
     "declines every PNG file; 'lumarine open' therefore does not ask it first.\n"},
    {"about",
     "Usage: lumarine about [--module PATH]\n"
     "\n"
     "Calls the module with selector 0 and prints the About box that it shows.\n"},
    {"inspect",
     "Usage: lumarine inspect [MODULE]\n"
     "\n"
     "Reads the property list and the scripting terminology from a module file\n"
     "(by default the one next to this program) and prints them decoded.\n"},
    {"demo",
     "Usage: lumarine demo [-o FILE] [--module PATH]\n"
     "\n"
     "Makes a test image in memory, saves it through the module as FILE (default\n"
     "lumarine-demo.png in the current directory), opens that file again through\n"
     "the module and checks that every pixel came back; then does the same in memory\n"
     "for every shape the module handles. Says where the file is and what it found.\n"},
};

bool ParseCount(const std::string& text, int* value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::atoi(text.c_str());
    return *value >= 1 && *value <= 4096;
}

int Usage(const std::string& complaint)
{
    std::fprintf(ProgramErrors(), "lumarine: %s\n(see lumarine --help)\n", complaint.c_str());
    return kExitUsage;
}

// Ends the program with `status`, or by the signal that interrupted it: a shell loop around the
// program stops at an interrupt only when the program dies by it.
int Finish(int status)
{
    if (std::fflush(stdout) != 0 && errno == EPIPE) DieOfBrokenPipe();
    if (StopSignal() != 0) DieBySignal(StopSignal());
    return status;
}

int Run(int argc, char** argv)
{
    Options options;
    std::set<std::string> given;
    bool endOfOptions = false;
    // Flags without a value, by every name, and the name that stands for them.
    static const std::map<std::string, std::string> kFlags = {
        {"-q", "-q"}, {"--quiet", "-q"}, {"--pam", "--pam"}, {"-n", "-n"}, {"--no-clobber", "-n"},
        {"--in-place", "--in-place"}, {"--strict", "--strict"}, {"--json", "--json"},
        {"--drop-alpha", "--drop-alpha"}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto positional = [&](const std::string& word) {
            if (options.command.empty())
                options.command = word;
            else
                options.arguments.push_back(word);
        };
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            positional(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        const auto flag = kFlags.find(arg);
        if (flag != kFlags.end()) {
            const std::string& name = flag->second;
            given.insert(name);
            if (name == "-q") options.quiet = true;
            if (name == "--pam") options.pam = true;
            if (name == "-n") options.noClobber = true;
            if (name == "--in-place") options.inPlace = true;
            if (name == "--strict") options.strict = true;
            if (name == "--json") options.json = true;
            if (name == "--drop-alpha") options.dropAlpha = true;
            continue;
        }
        // Options with a value: "-o X", "-oX", "--output X", "--output=X".
        static const std::map<std::string, std::string> kLong = {{"--output", "-o"},
                                                                 {"--directory", "-d"},
                                                                 {"--jobs", "-j"},
                                                                 {"--module", "--module"},
                                                                 {"--format", "--format"}};
        std::string name;
        std::string value;
        bool haveValue = false;
        const size_t equals = arg.find('=');
        const std::string head = arg.substr(0, equals);
        if (kLong.count(head) != 0) {
            name = kLong.at(head);
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                haveValue = true;
            }
        } else if (arg.size() >= 2 && (arg[1] == 'o' || arg[1] == 'd' || arg[1] == 'j') && arg[0] == '-' &&
                   arg.compare(0, 2, "--") != 0) {
            name = arg.substr(0, 2);
            if (arg.size() > 2) {
                value = arg.substr(2);
                haveValue = true;
            }
        } else {
            return Usage("unknown option " + ShownName(arg));
        }
        if (!haveValue) {
            if (i + 1 >= argc) return Usage("option " + name + " needs a value");
            value = argv[++i];
        }
        if (given.count(name) != 0) return Usage("option " + name + " given twice");
        given.insert(name);
        if (name == "-o") {
            if (value.empty()) return Usage("-o needs a file name");
            options.output = value;
        } else if (name == "-d") {
            if (value.empty()) return Usage("-d needs a directory");
            options.directory = value;
        } else if (name == "-j") {
            if (!ParseCount(value, &options.jobs))
                return Usage("-j needs a number of jobs from 1 to 4096, not '" + ShownName(value) + "'");
        } else if (name == "--format") {
            NetpbmKind kind;
            if (!NetpbmKindFromWord(value, &kind))
                return Usage("--format takes pgm, ppm, pam, pnm or pbm, not '" + ShownName(value) + "'");
            options.format = NetpbmKindWord(kind);
        } else {
            options.modulePath = value;
        }
    }

    if (options.version && options.command.empty()) return RunVersion(options);
    if (options.command.empty()) {
        if (options.help) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        std::fputs(kUsage, ProgramErrors());
        return kExitUsage;
    }
    const auto help = kCommandHelp.find(options.command);
    if (help == kCommandHelp.end()) return Usage("unknown command '" + ShownName(options.command) + "'");
    if (options.help) {
        std::fputs(help->second.c_str(), stdout);
        return kExitOk;
    }
    if (options.version) return RunVersion(options);

    // Which options each command takes.
    static const std::map<std::string, std::set<std::string>> kAllowed = {
        {"save", {"-o", "-d", "-j", "-q", "--module", "-n", "--in-place", "--strict"}},
        {"open", {"-o", "-d", "-j", "-q", "--module", "--pam", "--format", "--drop-alpha", "-n", "--in-place"}},
        {"info", {"-j", "-q", "--module", "--json"}},
        {"filter", {"-j", "-q", "--module"}},
        {"about", {"--module", "-q"}},
        {"inspect", {"--module", "-q"}},
        {"demo", {"-o", "--module", "-q"}},
    };
    for (const std::string& option : given)
        if (kAllowed.at(options.command).count(option) == 0)
            return Usage("option " + option + " does not apply to '" + options.command + "'");
    if (options.noClobber && options.inPlace) return Usage("-n and --in-place cannot be used together");
    if (options.pam) {
        if (!options.format.empty() && options.format != "pam") return Usage("--pam and --format " + options.format + " disagree");
        options.format = "pam";
    }

    const std::string& c = options.command;
    if (c == "about" || c == "demo") {
        if (!options.arguments.empty()) return Usage(c + " takes no file names");
        return c == "about" ? RunAbout(options) : RunDemo(options);
    }
    if (c == "inspect") {
        if (options.arguments.size() > 1) return Usage("inspect takes at most one module file");
        return RunInspect(options);
    }
    if (c == "save") return RunSave(options, gCancel);
    if (c == "open") return RunOpen(options, gCancel);
    if (c == "info") return RunInfo(options, gCancel);
    return RunFilter(options, gCancel);
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Every job frees its compressor's quarter megabyte when it ends, and glibc hands the top of
    // an arena back to the system once more than 128 KiB of it is free: the next job then faults
    // the same pages in again (15 faults a small file), and with several threads each hand-back
    // also flushes the other processors' TLBs, which took an eighth of the time of eight workers
    // on small files. The arenas keep what they free instead; blocks past the mmap threshold
    // (128 KiB: the rows of large images) still go back to the system when freed.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    OpenMissingStandardDescriptors();
    HandleSignals(&gCancel);
    CatchLibraryLines();
    return Finish(Run(argc, argv));
}
