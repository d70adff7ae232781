// lumarine: a command-line host of the Lumarine PNG format module.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "cli/Commands.h"
#include "cli/Files.h"

using namespace lumarine::cli;

namespace {

std::atomic<bool> gCancel{false};

void OnInterrupt(int)
{
    if (!gCancel.exchange(true)) {
        static const char text[] = "\nlumarine: interrupted; cancelling (interrupt again to stop at once)\n";
        ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        return;
    }
    RemoveTemporariesNow();
    ::_exit(130);
}

void OnTerminate(int signal)
{
    RemoveTemporariesNow();
    ::_exit(128 + signal);
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed pipe on standard output is an error of that write, not the end of the program.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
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
    "  save IN... [-o OUT | -d DIR]     save Netpbm (PAM, PBM, PGM, PPM) or PNG images as PNG\n"
    "  open IN.png... [-o OUT | -d DIR] open PNG files, write them as PGM/PPM (PAM with alpha)\n"
    "  info FILE...                     what the module's header pass tells the host\n"
    "  filter FILE...                   the module's file-filter answer for each file\n"
    "  about                            show the module's About box\n"
    "  inspect [MODULE]                 the module's property list and terminology\n"
    "  demo [-o FILE]                   save a test image, open it again, check every pixel\n"
    "\n"
    "Options:\n"
    "  -o FILE          the output file, '-' for standard output (one input only)\n"
    "  -d DIR           write the outputs into DIR, named after the inputs\n"
    "  -j N             convert N files at once (default: the number of processors)\n"
    "  -q, --quiet      no progress bar, no line for each file that succeeds\n"
    "  --module PATH    the module file to load\n"
    "  -h, --help       this text; 'lumarine COMMAND --help' for one command\n"
    "\n"
    "'-' as an input stands for standard input. Image data is not written to a terminal.\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";

const std::map<std::string, std::string> kCommandHelp = {
    {"save",
     "Usage: lumarine save IN... [-o OUT | -d DIR] [-j N] [-q] [--module PATH]\n"
     "\n"
     "Saves each input as a PNG file through the module's save sequence (options,\n"
     "estimate, write). Inputs: Netpbm PAM (P7) and PNM (P1-P6): grayscale, grayscale\n"
     "with alpha, RGB, RGB with alpha, any maxval; and PNG files, opened through the\n"
     "module first so that a PNG can be saved again. Rows are read from the input as\n"
     "the module asks for them, so memory stays small whatever the image's size.\n"
     "\n"
     "Maxval 255 gives an 8-bit PNG, other maxvals up to 255 are scaled to 8 bits;\n"
     "one-channel images of maxval 1, 3 or 15 (and PBM bitmaps) give 1-, 2- and 4-bit\n"
     "grayscale PNGs; maxvals above 255 give 16-bit PNGs (see docs/cli.md for the rule).\n"
     "\n"
     "Without -o, IN.ext is saved as IN.png (in DIR with -d); '-' reads standard input\n"
     "and, without -o or -d, writes standard output. A failed save leaves no file\n"
     "behind and leaves an existing file of the same name as it was.\n"},
    {"open",
     "Usage: lumarine open IN.png... [-o OUT | -d DIR] [--pam] [-j N] [-q] [--module PATH]\n"
     "\n"
     "Opens each PNG file through the module's open sequence and writes the document\n"
     "as Netpbm, keeping its channels: grayscale as PGM, RGB as PPM, and images with\n"
     "alpha as PAM (GRAYSCALE_ALPHA, RGB_ALPHA). --pam, or an OUT ending in .pam,\n"
     "writes PAM for every shape. 16-bit documents are written with maxval 65535,\n"
     "1-, 2- and 4-bit ones with maxval 1, 3 and 15. Rows are written as the module\n"
     "delivers them.\n"
     "\n"
     "Without -o, IN.png is written as IN.pgm, IN.ppm or IN.pam (in DIR with -d);\n"
     "'-' reads standard input and, without -o or -d, writes standard output.\n"},
    {"info",
     "Usage: lumarine info FILE... [-j N] [--module PATH]\n"
     "\n"
     "Runs the module's header pass on each file and prints what it tells the host:\n"
     "size, image mode, depth and planes; or why the module cannot read the file.\n"},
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
    std::fprintf(stderr, "lumarine: %s\n(see lumarine --help)\n", complaint.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallSignalHandlers();
    Options options;
    std::set<std::string> given;
    bool endOfOptions = false;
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
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
            given.insert("-q");
            continue;
        }
        if (arg == "--pam") {
            options.pam = true;
            given.insert("--pam");
            continue;
        }
        // Options with a value: "-o X", "-oX", "--output X", "--output=X".
        static const std::map<std::string, std::string> kLong = {
            {"--output", "-o"}, {"--directory", "-d"}, {"--jobs", "-j"}, {"--module", "--module"}};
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
            return Usage("unknown option " + arg);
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
            if (!ParseCount(value, &options.jobs)) return Usage("-j needs a number of jobs from 1 to 4096, not '" + value + "'");
        } else {
            options.modulePath = value;
        }
    }

    if (options.command.empty()) {
        if (options.help) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const auto help = kCommandHelp.find(options.command);
    if (help == kCommandHelp.end()) return Usage("unknown command '" + options.command + "'");
    if (options.help) {
        std::fputs(help->second.c_str(), stdout);
        return kExitOk;
    }

    // Which options each command takes.
    static const std::map<std::string, std::set<std::string>> kAllowed = {
        {"save", {"-o", "-d", "-j", "-q", "--module"}},
        {"open", {"-o", "-d", "-j", "-q", "--module", "--pam"}},
        {"info", {"-j", "-q", "--module"}},
        {"filter", {"-j", "-q", "--module"}},
        {"about", {"--module", "-q"}},
        {"inspect", {"--module", "-q"}},
        {"demo", {"-o", "--module", "-q"}},
    };
    for (const std::string& option : given)
        if (kAllowed.at(options.command).count(option) == 0)
            return Usage("option " + option + " does not apply to '" + options.command + "'");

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
