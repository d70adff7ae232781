/*
 * Holds the options and commands of the program as two tables, parses the command line against
 * them and prints help made from the same rows. RunCommandLine walks the arguments once, and the
 * take function of each option found writes its value into a shared Options. Checks that need the
 * whole line, such as whether an option belongs to the command or clashes with another, wait until
 * the walk is over; then the command's run function gets the Options and its result is the exit
 * status. The help texts go through one chain: Paragraphs splits, Words cuts, and WrapParts fills
 * lines up to kWidth.
 */
#include "cli/CommandTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/Console.h"
#include "hosting/Messages.h"
#include "cli/Netpbm.h"
#include "cli/Signals.h"

namespace lumarine::cli {

using hosting::ShownName;

namespace {
// The line width of all help text, in columns. A single word that is longer still goes out whole,
// past this width.
constexpr size_t kWidth = 80;

// Digits alone are accepted, so a sign, a space or a suffix fails. The limit of five characters is
// tested before atoi, which keeps its result within int: "00004" gives 4, "000004" is refused for
// its length. *value is written even when the range test then fails, as for "5000".
bool ParseCount(const std::string& text, int* value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::atoi(text.c_str());
    return *value >= 1 && *value <= 4096;
}

// Like the other take functions, returns an empty string on success and otherwise the complaint,
// which RunCommandLine turns into a usage error. The value "-" passes here as an ordinary name.
std::string TakeOutput(Options& options, const std::string& value)
{
    if (value.empty()) return "-o needs a file name";
    options.output = value;
    return "";
}

std::string TakeDirectory(Options& options, const std::string& value)
{
    if (value.empty()) return "-d needs a directory";
    options.directory = value;
    return "";
}

// ParseCount writes straight into options.jobs, so a number out of range is left there; that does
// no harm because the complaint ends the run before a command sees it.
std::string TakeJobs(Options& options, const std::string& value)
{
    if (!ParseCount(value, &options.jobs)) return "-j needs a number of jobs from 1 to 4096, not '" + ShownName(value) + "'";
    return "";
}

// Stores the word that NetpbmKindWord gives for the parsed kind, not the text of the user.
// RunCommandLine later compares this word with "pam" when --pam is given too.
std::string TakeFormat(Options& options, const std::string& value)
{
    NetpbmKind kind;
    if (!NetpbmKindFromWord(value, &kind)) return "--format takes pgm, ppm, pam, pnm or pbm, not '" + ShownName(value) + "'";
    options.format = NetpbmKindWord(kind);
    return "";
}

std::string TakeModule(Options& options, const std::string& value)
{
    options.modulePath = value;
    return "";
}

// One function for each bool member of Options. The member is a template argument, so each
// instance has the same signature as the take functions with a value and fits the same table
// column. The value is ignored, and setting the flag a second time changes nothing.
template <bool Options::*flag>
std::string TakeFlag(Options& options, const std::string&)
{
    options.*flag = true;
    return "";
}

// These four hand on `cancel`, the flag through which a running command is told to stop; the three
// commands after them do not receive it.
int Save(const Options& options, const std::atomic<bool>& cancel) { return RunSave(options, cancel); }
int Open(const Options& options, const std::atomic<bool>& cancel) { return RunOpen(options, cancel); }
int Info(const Options& options, const std::atomic<bool>& cancel) { return RunInfo(options, cancel); }
int Filter(const Options& options, const std::atomic<bool>& cancel) { return RunFilter(options, cancel); }
// The file commands decide when their signals are taken (RunFiles); these take them at once.
int About(const Options& options, const std::atomic<bool>&)
{
    TakeSignals();
    return RunAbout(options);
}
int Inspect(const Options& options, const std::atomic<bool>&)
{
    TakeSignals();
    return RunInspect(options);
}
int Demo(const Options& options, const std::atomic<bool>&)
{
    TakeSignals();
    return RunDemo(options);
}

// Prints the complaint and a pointer to the matching help on the program's error stream. It
// returns the usage status so that a caller can report and leave in one return statement.
int Usage(const std::string& complaint, const std::string& command)
{
    std::fprintf(ProgramErrors(), "lumarine: %s\n%s\n", complaint.c_str(), HelpPointer(command).c_str());
    return kExitUsage;
}

// Rows without a short form hold '\0' as their letter. The first test keeps such a row from being
// found by a '\0' name.
const OptionRow* FindShortOption(char name)
{
    for (const OptionRow& option : OptionTable())
        if (option.shortName != '\0' && option.shortName == name) return &option;
    return nullptr;
}

// A synopsis broken at the spaces between its parts, never inside brackets.
std::vector<std::string> SynopsisParts(const std::string& synopsis)
{
    std::vector<std::string> parts;
    std::string part;
    // The number of brackets open at this point. Only a space at depth 0 ends a part, so "IN...
    // [-o OUT.png | -d DIR] [-q]" gives three parts, and the alternatives inside a bracket stay on
    // one line.
    int depth = 0;
    for (const char c : synopsis) {
        if (c == ' ' && depth == 0) {
            // Two spaces in a row, or one at the start, would otherwise yield an empty part.
            if (!part.empty()) parts.push_back(part);
            part.clear();
            continue;
        }
        // The depth changes before the character is stored, and the space test above has already
        // been passed, so both brackets end up inside the part they enclose.
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        part.push_back(c);
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Joins the parts with single spaces and breaks before a part that would pass `width`.
// `firstColumn` is how much of the first line the caller has already filled; it is counted but not
// written, while `indent` is written on each later line. The result ends in a newline, even for no
// parts.
std::string WrapParts(const std::vector<std::string>& parts, size_t width, size_t firstColumn, size_t indent)
{
    std::string out;
    size_t column = firstColumn;
    // A line takes its first part without a width test. Without this, a part wider than the space
    // left after the indent would put out a blank line before itself.
    bool lineEmpty = true;
    for (const std::string& part : parts) {
        // The 1 is the joining space. With width 80 and column 77, a part of 2 characters ends
        // exactly at 80 and stays; from column 78 it would reach 81 and moves to the next line.
        if (!lineEmpty && column + 1 + part.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out.push_back(' ');
            ++column;
        }
        out += part;
        column += part.size();
        lineEmpty = false;
    }
    return out + "\n";
}

// Splits at spaces only, and runs of spaces count as one. A newline would stay inside a word and
// upset the column count of WrapParts, so texts with blank lines go through Paragraphs first.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // After the last word find returns npos, the largest size_t, and min turns that into the
        // end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

}  // namespace

// Gives the prefix that tells in the general help which commands take an option: "(save, open) "
// for --in-place. It is empty when there is nothing to tell, as for --quiet, which all commands
// list, or --help, which is marked as valid everywhere. The trailing space lets the caller put the
// help text straight after it.
std::string TakenBy(const OptionRow& option)
{
    const std::vector<const CommandRow*> takers = CommandsTaking(option);
    if (option.everywhere || takers.size() == CommandTable().size()) return "";
    std::string names;
    for (const CommandRow* command : takers) names += (names.empty() ? "" : ", ") + std::string(command->name);
    return "(" + names + ") ";
}

namespace {

// The column where the help texts of options start: a margin of 2, the widest form and a gap of 2.
// The widest is "-d, --directory DIR" with 19 characters, which gives 23. It is measured over the
// whole table, so the help of one command lines up like the general help.
size_t OptionColumn()
{
    size_t widest = 0;
    for (const OptionRow& option : OptionTable()) widest = std::max(widest, OptionForms(option).size());
    return 2 + widest + 2;
}

std::string OptionLines(const std::vector<const OptionRow*>& options, bool namingCommands)
{
    const size_t column = OptionColumn();
    std::string out;
    for (const OptionRow* option : options) {
        std::string head = "  " + OptionForms(*option);
        // This can only lengthen the head, since OptionColumn leaves room for the widest form and
        // a gap.
        head.resize(column, ' ');
        const std::string help = (namingCommands ? TakenBy(*option) : "") + option->help;
        // Wrap indents the first line by `column` spaces too. Those are cut off and the head,
        // padded to the same length, takes their place, so the later lines align under the text.
        out += head + Wrap(help, kWidth, column, column).substr(column);
    }
    return out;
}
}  // namespace

// The table is built on the first call and then lives until the program ends. Rows are told apart
// by address, in the list of options given and in the search for exclusions, so callers must keep
// references or pointers to these rows and not copies. The help shows the rows in this order. An
// exclusion is written on one row of a pair only.
const std::vector<OptionRow>& OptionTable()
{
    static const std::vector<OptionRow> table = {
        {'o', "output", "FILE", "the output file", Completion::files, nullptr,
         false, "directory", TakeOutput},
        {'d', "directory", "DIR",
         "write the outputs into DIR, named after the inputs; DIR and its parents are created when missing",
         Completion::directories, nullptr, false, nullptr, TakeDirectory},
        {'j', "jobs", "N", "convert N files at once (default: one per processor)", Completion::nothing, nullptr, false,
         nullptr, TakeJobs},
        {'f', "force", nullptr,
         "replace an existing file whose name lumarine made, from the input's or the demo's own (a file that -o "
         "names is replaced anyway)",
         Completion::nothing, nullptr, false, "no-clobber", TakeFlag<&Options::force>},
        {'n', "no-clobber", nullptr, "never replace an existing file; one kept is not a failure", Completion::nothing,
         nullptr, false, "in-place", TakeFlag<&Options::noClobber>},
        {'\0', "in-place", nullptr, "let an output replace its own input", Completion::nothing, nullptr, false,
         nullptr, TakeFlag<&Options::inPlace>},
        {'\0', "format", "KIND", "write pgm, ppm, pam, pnm or pbm files", Completion::words, "pgm ppm pam pnm pbm", false,
         nullptr, TakeFormat},
        {'\0', "pam", nullptr, "the same as --format pam", Completion::nothing, nullptr, false, nullptr,
         TakeFlag<&Options::pam>},
        {'\0', "drop-alpha", nullptr, "let a PGM or PPM output drop the image's alpha", Completion::nothing, nullptr,
         false, nullptr, TakeFlag<&Options::dropAlpha>},
        {'\0', "alpha", nullptr,
         "write a gray or RGB PNG's colour key (tRNS) as an alpha channel, in a PAM file (GRAYSCALE_ALPHA, RGB_ALPHA)",
         Completion::nothing, nullptr, false, nullptr, TakeFlag<&Options::keyAlpha>},
        {'\0', "strict", nullptr,
         "fail a file whose PNG would not keep all that the input holds, in place of a warning", Completion::nothing,
         nullptr, false, nullptr, TakeFlag<&Options::strict>},
        {'\0', "json", nullptr, "a JSON array of one object a file, for scripts", Completion::nothing, nullptr, false,
         nullptr, TakeFlag<&Options::json>},
        {'q', "quiet", nullptr, "no progress bar, no line for each file that succeeds", Completion::nothing, nullptr,
         false, nullptr, TakeFlag<&Options::quiet>},
        {'\0', "module", "PATH", "the module file to load", Completion::files, nullptr, false, nullptr, TakeModule},
        {'\0', "version", nullptr, "the versions of the program, the module, libpng and zlib", Completion::nothing,
         nullptr, true, nullptr, TakeFlag<&Options::version>},
        {'h', "help", nullptr, "show the help (of the command, when one is given)", Completion::nothing, nullptr, true,
         nullptr, TakeFlag<&Options::help>},
    };
    return table;
}

// Each name in a row's option list must be the long name of a row in OptionTable: CommandHelp
// looks it up and uses the pointer without a test for null. --help and --version are left out of
// the lists because their rows are marked as valid everywhere. An operand limit of -1 means no
// limit; a row with a limit of 0 or more also needs the complaint for too many operands.
const std::vector<CommandRow>& CommandTable()
{
    static const std::vector<CommandRow> table = {
        {"save", "IN... [-o OUT.png | -d DIR]", "save Netpbm (PAM, PBM, PGM, PPM) or PNG files as PNG",
         "IN... [-o OUT.png | -d DIR] [-f | -n] [--in-place] [--strict] [-j N] [-q] [--module PATH]",
         "Saves each input as a PNG file through the module's save sequence (options, estimate, write). Inputs: "
         "Netpbm PAM (P7) and PNM (P1-P6): grayscale, grayscale with alpha, RGB, RGB with alpha, any maxval; and PNG "
         "files, opened through the module first so that a PNG can be saved again. Rows are read from the input as "
         "the module asks for them, so memory stays small whatever the image's size.\n"
         "\n"
         "Maxval 255 gives an 8-bit PNG, other maxvals up to 255 are scaled to 8 bits; one-channel images of maxval "
         "1, 3 or 15 (and PBM bitmaps) give 1-, 2- and 4-bit grayscale PNGs; maxvals above 255 give 16-bit PNGs "
         "(docs/cli.md has the rule).\n"
         "\n"
         "Without -o, IN.ext is saved as IN.png (in DIR with -d); '-' reads standard input and, without -o or -d, "
         "writes standard output. OUT must end in .png, or be '-' or a file that is not a regular file (a device, a "
         "pipe). An output that is its own input (photo.png saved as photo.png) is refused unless --in-place is "
         "given; an existing IN.png that is not the input is replaced only with -f, or when -o names it. A failed "
         "save leaves no file behind and an existing file of the name as it was.\n"
         "\n"
         "The module writes only the image: a PNG input's other chunks (sRGB, pHYs, text, ICC, ...) and its palette "
         "(saved as RGB) are not kept, and 16-bit samples are kept to the host's 0..32768, so that about half of all "
         "values come back one off. Such a loss is told in one warning line a file; --strict makes it an error.",
         {"output", "directory", "force", "no-clobber", "in-place", "strict", "jobs", "quiet", "module"}, Completion::files,
         "pam pbm pgm ppm pnm png", -1,
         nullptr, Save},
        {"open", "IN.png... [-o OUT | -d DIR]", "open PNG files, write them as Netpbm",
         "IN.png... [-o OUT | -d DIR] [--format KIND | --pam] [--drop-alpha] [--alpha] [-f | -n] [--in-place] [-j N] "
         "[-q] [--module PATH]",
         "Opens each PNG file through the module's open sequence and writes the document as Netpbm. 16-bit "
         "documents are written with maxval 65535, 1-, 2- and 4-bit ones with maxval 1, 3 and 15. Rows are written "
         "as the module delivers them.\n"
         "\n"
         "The form: the extension of OUT (.pgm, .ppm, .pam, .pnm, .pbm) decides it, or --format KIND; without either "
         "(with -d, or for '-', a pipe or a device) the default keeps the image's channels: grayscale as PGM, RGB as "
         "PPM, images with alpha as PAM. pnm means PBM for 1-bit grayscale, PGM for grayscale, PPM for RGB. A form "
         "that cannot hold the image is refused: an image with alpha goes only into PAM (--drop-alpha writes it "
         "into PGM or PPM without its alpha), RGB not into PGM or PBM, and only 1-bit grayscale into PBM; grayscale "
         "goes into a PPM as RGB.\n"
         "\n"
         "A gray or RGB PNG may make one colour transparent (a colour key, its tRNS chunk); the module delivers the "
         "pixels as they are stored, opaque. With --alpha the key becomes an alpha channel (the pixels of that colour "
         "transparent, all others opaque) in a PAM file, GRAYSCALE_ALPHA or RGB_ALPHA, as the GIMP plug-in opens "
         "it; without it, one warning line says that the file's transparency is not kept. --alpha with a PGM or PPM "
         "output is a usage error.\n"
         "\n"
         "Without -o, IN.png is written as IN.pgm, IN.ppm or IN.pam (in DIR with -d), and an existing file of that "
         "name is replaced only with -f; '-' reads standard input and, without -o or -d, writes standard output, as "
         "-o - does for one input.",
         {"output", "directory", "format", "pam", "drop-alpha", "alpha", "force", "no-clobber", "in-place", "jobs", "quiet",
          "module"},
         Completion::files, "png", -1, nullptr, Open},
        {"info", "FILE...", "what a PNG is and what the module makes of it", "FILE... [--json] [-j N] [-q] [--module PATH]",
         "Tells for each PNG file its size, colour type, bit depth, whether it has alpha, whether it is interlaced, "
         "the chunks it carries besides the image, and whether the module reads it (and if not, why); then what the "
         "module's header pass tells the host: image mode, depth and planes. --json prints the same fields as one "
         "JSON array with an object for each file (\"error\" for a file that failed); an interrupted run closes the "
         "array after the files done, and counts them on standard error.",
         {"json", "jobs", "quiet", "module"}, Completion::files, "png", -1, nullptr, Info},
        {"filter", "FILE...", "the module's file-filter answer for each file", "FILE... [-j N] [-q] [--module PATH]",
         "Asks the module's file filter (selector 17) about each file and prints its answer. This module claims only "
         "files that begin with \"onebrain\", so it declines every PNG file; 'lumarine open' therefore does not ask "
         "it first.",
         {"jobs", "quiet", "module"}, Completion::files, nullptr, -1, nullptr, Filter},
        {"about", "", "show the module's About box", "[-q] [--module PATH]",
         "Calls the module with selector 0 and prints the About box that it shows.", {"quiet", "module"},
         Completion::nothing, nullptr, 0, "about takes no file names", About},
        {"inspect", "[MODULE]", "the module's property list and terminology", "[MODULE] [-q] [--module PATH]",
         "Reads the property list and the scripting terminology from a module file (by default the one next to this "
         "program) and prints them decoded.",
         {"quiet", "module"}, Completion::files, nullptr, 1, "inspect takes at most one module file", Inspect},
        {"demo", "[-o FILE]", "save a test image, open it, check every pixel", "[-o FILE] [-f | -n] [-q] [--module PATH]",
         "Makes a test image in memory, saves it through the module as FILE (default lumarine-demo.png in the current "
         "directory), opens that file again through the module and checks that every pixel came back; then does the "
         "same in memory for every shape the module handles. Says where the file is and what it found.\n"
         "\n"
         "FILE is a file that the demo can open again (not standard output, a pipe or a device). An existing "
         "lumarine-demo.png is replaced only with -f; a file that -o names is replaced. With -n no existing file is "
         "replaced: the demo says that it is kept, and does nothing more.",
         {"output", "force", "no-clobber", "quiet", "module"}, Completion::nothing, nullptr, 0, "demo takes no file names", Demo},
    };
    return table;
}

const ProgramTexts& Program()
{
    static const ProgramTexts texts = {
        "[--module PATH] COMMAND [OPTIONS] [FILE...]",
        "Saves and opens images through the Lumarine PNG format module. The module file (--module PATH, or the "
        "file named by LUMARINE_MODULE, or Lumarine.so beside this program or in ../lib/lumarine/) is loaded as an "
        "image editor loads a format plug-in, and every pixel passes through its entry point PluginMain.",
        "'-' as an input stands for standard input, and as the output of a save or open (-o -) for standard "
        "output. Image data is not read from a terminal, nor written to one. An output that is one "
        "of the inputs (by any name or link, or through a descriptor such as standard output) is refused unless "
        "--in-place is given, and through a descriptor always. An existing file whose name lumarine made from an "
        "input's is not replaced unless -f is given; a file that -o names is replaced. Either is replaced only once "
        "the new file is complete. With -n no existing file is replaced, and a file kept is not a failure. Outputs "
        "that are not regular files (standard output, /dev/stdout, a pipe, a device) are written in place.",
        {{"0", "when", "every file succeeded (or was kept by -n)"},
         {"1", "when", "any file failed or the module file was refused"},
         {"2", "for", "a usage error"}},
        "An interrupt (Ctrl-C) cancels the running jobs, removes their temporary files, places the files already "
        "finished, and ends the program by the same signal, with one line that counts the files written and not "
        "written; a job that waits on its input or output (a FIFO, a stalled pipe) is ended too, a quarter of a "
        "second later. A second interrupt, SIGTERM or SIGHUP end it at once, silently. A signal that the program was "
        "started with ignored (nohup) stays ignored. A closed pipe on standard output ends it quietly by SIGPIPE "
        "(status 141).",
    };
    return texts;
}

// The name must match exactly. Null stands for an unknown command, and also for the empty name
// that Options holds before a command is given.
const CommandRow* FindCommand(const std::string& name)
{
    for (const CommandRow& command : CommandTable())
        if (name == command.name) return &command;
    return nullptr;
}

// Takes the name without its dashes and wants it whole: an abbreviation such as "out" for "output"
// finds nothing and gives null.
const OptionRow* FindLongOption(const std::string& name)
{
    for (const OptionRow& option : OptionTable())
        if (name == option.longName) return &option;
    return nullptr;
}

// The short form where there is one, otherwise the long one: "-o", but "--format". Complaints use
// this, whichever form the user typed.
std::string OptionName(const OptionRow& option)
{
    return option.shortName != '\0' ? std::string{'-', option.shortName} : "--" + std::string(option.longName);
}

std::string OptionForms(const OptionRow& option)
{
    // Four spaces take the place of "-o, " for an option without a letter, so that the long names
    // stand in one column.
    std::string forms = option.shortName != '\0' ? std::string{'-', option.shortName} + ", " : "    ";
    forms += "--" + std::string(option.longName);
    if (option.argument != nullptr) forms += " " + std::string(option.argument);
    return forms;
}

// Compares the characters, since the names in the two tables are separate literals. An option that
// is valid everywhere gives false here, so callers test `everywhere` on their own.
bool CommandTakes(const CommandRow& command, const OptionRow& option)
{
    for (const char* name : command.options)
        if (std::strcmp(name, option.longName) == 0) return true;
    return false;
}

std::vector<const CommandRow*> CommandsTaking(const OptionRow& option)
{
    std::vector<const CommandRow*> takers;
    for (const CommandRow& command : CommandTable())
        if (CommandTakes(command, option)) takers.push_back(&command);
    return takers;
}

// Cuts at blank lines, dropping empty pieces. For "a\n\nb" the first blank line is at 1, so "a" is
// stored and the search goes on at 3; no further one is found, "b" is stored up to the end at 4,
// and the next start, 6, ends the loop.
std::vector<std::string> Paragraphs(const std::string& text)
{
    std::vector<std::string> paragraphs;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find("\n\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) paragraphs.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return paragraphs;
}

// The first line is indented by `firstIndent` and the others by `indent`, both counted in `width`.
// An empty text still gives the indent and a newline.
std::string Wrap(const std::string& text, size_t width, size_t firstIndent, size_t indent)
{
    return std::string(firstIndent, ' ') + WrapParts(Words(text), width, firstIndent, indent);
}

// Falls back to the general help when no command has been given yet, or when the name is not in
// the table and so has no help of its own.
std::string HelpPointer(const std::string& command)
{
    if (FindCommand(command) == nullptr) return "(see 'lumarine --help')";
    return "(see 'lumarine " + command + " --help')";
}

std::string ProgramUsage()
{
    const ProgramTexts& program = Program();
    std::string out = "Usage: lumarine " + std::string(program.synopsis) + "\n\n";
    for (const std::string& paragraph : Paragraphs(program.description)) out += Wrap(paragraph, kWidth, 0, 0) + "\n";
    out += "Commands:\n";
    // Room for the margin, the name, a space, the brief synopsis and at least one space before the
    // summary. The widest rows are those of save and open: 2 + 4 + 1 + 27 + 1 = 35.
    size_t column = 0;
    for (const CommandRow& command : CommandTable())
        column = std::max(column, 2 + std::strlen(command.name) + 1 + std::strlen(command.brief) + 1);
    for (const CommandRow& command : CommandTable()) {
        // The brief of "about" is empty, and then no separating space is added; the padding below
        // brings the summary to its column in either case.
        std::string head = "  " + std::string(command.name) + (*command.brief != '\0' ? " " : "") + command.brief;
        head.resize(column, ' ');
        out += head + Wrap(command.summary, kWidth, column, column).substr(column);
    }
    out += "\nOptions:\n";
    std::vector<const OptionRow*> options;
    for (const OptionRow& option : OptionTable()) options.push_back(&option);
    // This list covers options of all commands, so each line names its takers where they are not
    // all of them. CommandHelp passes false, as its reader has already chosen a command.
    out += OptionLines(options, true) + "\n";
    for (const std::string& paragraph : Paragraphs(program.outputs)) out += Wrap(paragraph, kWidth, 0, 0) + "\n";
    // Builds one running sentence from the rows, "Exit status: 0 when ..., 1 when ..., 2 for a
    // usage error", and the text on signals follows it in the same paragraph.
    std::string statuses;
    for (const auto& status : program.statuses)
        statuses += std::string(statuses.empty() ? "Exit status: " : ", ") + status.code + " " + status.link + " " +
                    status.meaning;
    out += Wrap(statuses + ". " + program.signals, kWidth, 0, 0);
    return out;
}

std::string CommandHelp(const CommandRow& command)
{
    // The lead is already on the line, so its length is both the starting column and the indent of
    // later lines. For save it has 21 characters, and a wrapped synopsis goes on under its own
    // first character.
    const std::string lead = "Usage: lumarine " + std::string(command.name) + " ";
    std::string out = lead + WrapParts(SynopsisParts(command.synopsis), kWidth, lead.size(), lead.size()) + "\n";
    for (const std::string& paragraph : Paragraphs(command.description)) out += Wrap(paragraph, kWidth, 0, 0) + "\n";
    out += "Options:\n";
    std::vector<const OptionRow*> options;
    for (const char* name : command.options) options.push_back(FindLongOption(name));
    // No command lists --help, so it is added here as the last line.
    options.push_back(FindLongOption("help"));
    return out + OptionLines(options, false);
}

// Parses and checks the line, then runs the command or prints the help or versions. The order of
// the steps decides which answer wins when several apply. The result is the exit status.
int RunCommandLine(int argc, char** argv, const std::atomic<bool>& cancel)
{
    Options options;
    // A complaint points to the help of the command given so far.
    const auto usage = [&options](const std::string& complaint) { return Usage(complaint, options.command); };
    // The rows of the options seen so far, each once, in the order of their first use. They are
    // checked only after the loop because an option may stand before the command, as in "-q save
    // a.png".
    std::vector<const OptionRow*> given;
    const auto take = [&](const OptionRow& option, const std::string& value) -> std::string {
        const bool seen = std::find(given.begin(), given.end(), &option) != given.end();
        // A second value would silently replace the first, so it is refused even if both are
        // equal. A repeated flag such as "-qq" passes.
        if (seen && option.argument != nullptr) return "option " + OptionName(option) + " given twice";
        if (!seen) given.push_back(&option);
        return option.take(options, value);
    };
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, since it stands for standard input. The test for empty comes
        // before arg[0] is looked at. The first operand is the command and the rest are its
        // arguments, also after "--".
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            if (options.command.empty())
                options.command = arg;
            else
                options.arguments.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; a later one is caught by the operand test above and
        // kept as an argument.
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string complaint;
        if (arg.compare(0, 2, "--") == 0) {
            // "--output FILE" or "--output=FILE"; a flag takes no value.
            const size_t equals = arg.find('=');
            // The name lies between the dashes and the first '='. In "--output=a.png" that sign is
            // at 8, so 6 characters from position 2 give "output" and the value starts at 9.
            // Further '=' signs belong to the value.
            const OptionRow* option = FindLongOption(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (option == nullptr) return usage("unknown option " + ShownName(arg));
            if (option->argument == nullptr) {
                if (equals != std::string::npos) return usage("option --" + std::string(option->longName) + " takes no value");
                complaint = take(*option, "");
            } else if (equals != std::string::npos) {
                complaint = take(*option, arg.substr(equals + 1));
            } else {
                // The next argument is taken as the value whatever it looks like, which lets
                // "--output -" name standard output. The increment below keeps the loop from
                // reading it again as an operand.
                if (i + 1 >= argc) return usage("option " + OptionName(*option) + " needs a value");
                complaint = take(*option, argv[++i]);
            }
            if (!complaint.empty()) return usage(complaint);
            continue;
        }
        // Short options, bundled as getopt bundles them: "-qn", "-qo FILE", "-oFILE", "-j4".
        for (size_t at = 1; at < arg.size() && complaint.empty(); ++at) {
            const OptionRow* option = FindShortOption(arg[at]);
            if (option == nullptr) {
                // A letter inside a bundle is reported together with the bundle, so that the user
                // can find it: for "-qx" the complaint names both -x and -qx.
                const std::string name = ShownName(std::string{'-', arg[at]});
                return usage("unknown option " + (arg.size() == 2 ? name : name + " in " + ShownName(arg)));
            }
            if (option->argument == nullptr) {
                complaint = take(*option, "");
                continue;
            }
            // What follows the letter is the value, without any separator: "-j4" gives "4", and in
            // "-qofile" q is a flag and o takes "file". When nothing follows, the next argument is
            // used.
            if (at + 1 < arg.size()) {
                complaint = take(*option, arg.substr(at + 1));
            } else {
                if (i + 1 >= argc) return usage("option " + OptionName(*option) + " needs a value");
                complaint = take(*option, argv[++i]);
            }
            // The value has used up the rest of this argument, so its characters must not be read
            // as further letters.
            break;
        }
        if (!complaint.empty()) return usage(complaint);
    }

    // Without a command, --version wins over --help; with one, the help is tested first and wins.
    if (options.version && options.command.empty()) return RunVersion(options);
    // The same text serves two cases: asked for, it goes to standard output with success; for a
    // line without a command, it goes to the error stream with the usage status.
    if (options.command.empty()) {
        if (options.help) {
            std::fputs(ProgramUsage().c_str(), stdout);
            return kExitOk;
        }
        std::fputs(ProgramUsage().c_str(), ProgramErrors());
        return kExitUsage;
    }
    const CommandRow* command = FindCommand(options.command);
    if (command == nullptr) return usage("unknown command '" + ShownName(options.command) + "'");
    // Answered before the checks below, so "save --json --help" shows the help although save does
    // not take --json. A bad value or an unknown option has already ended the run in the loop.
    if (options.help) {
        std::fputs(CommandHelp(*command).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) return RunVersion(options);

    for (const OptionRow* option : given)
        if (!option->everywhere && !CommandTakes(*command, *option))
            return usage("option " + OptionName(*option) + " does not apply to '" + options.command + "'");
    // Since both rows of a clashing pair are in `given`, the one that holds the exclusion is met
    // whatever the order on the line. The pairs are -o with -d, -f with -n, and -n with
    // --in-place.
    for (const OptionRow* option : given) {
        const OptionRow* other = option->excludes != nullptr ? FindLongOption(option->excludes) : nullptr;
        if (other != nullptr && std::find(given.begin(), given.end(), other) != given.end())
            return usage(OptionName(*option) + " and " + OptionName(*other) + " cannot be used together");
    }
    // Turned into a format only here, so that the order of --pam and --format does not matter and
    // a command need only look at `format`. "--pam --format ppm" is refused, not settled by the
    // last one.
    if (options.pam) {
        if (!options.format.empty() && options.format != "pam") return usage("--pam and --format " + options.format + " disagree");
        options.format = "pam";
    }
    // A negative limit skips the test. With the limit of 1 for inspect, a second file name is
    // refused; a lower bound is not tested here, so a command can be run with no arguments.
    if (command->maxOperands >= 0 && options.arguments.size() > static_cast<size_t>(command->maxOperands))
        return usage(command->tooManyOperands);
    return command->run(options, cancel);
}

}  // namespace lumarine::cli
