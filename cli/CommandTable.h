// The commands of lumarine and their options, written once. The usage text, each command's help,
// the parsing of a command line, the dispatch to the command, the manual page and the bash
// completion are all made from these two tables, so that none of them can name an option that
// the others do not know.
#ifndef LUMARINE_CLI_COMMANDTABLE_H
#define LUMARINE_CLI_COMMANDTABLE_H

#include <atomic>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace lumarine::cli {

// What the bash completion offers for an option's value or a command's operands.
enum class Completion { nothing, files, directories, words };

struct OptionRow {
    char shortName;        // '\0' when the option has only its long form
    const char* longName;  // without the two dashes
    const char* argument;  // the value's name in the help ("FILE"), nullptr for a flag
    const char* help;      // one sentence; the printers wrap it
    Completion value;      // what completes the value
    const char* words;     // the values, for Completion::words
    // help and --version go with any command, or none; the others only with the commands that
    // list them.
    bool everywhere;
    // The long name of an option that cannot be given with this one, or nullptr.
    const char* excludes;
    // Takes the option into `options` (`value` is empty for a flag); answers a usage error's
    // complaint, or "".
    std::string (*take)(Options& options, const std::string& value);
};

struct CommandRow {
    const char* name;
    const char* brief;        // the operands in the list of commands ("IN... [-o OUT.png | -d DIR]")
    const char* summary;      // its line in the list of commands
    const char* synopsis;     // what follows "lumarine NAME" in its usage: operands and options
    const char* description;  // the paragraphs of its help, separated by blank lines
    std::vector<const char*> options;  // the long names of the options it takes, in the help's order
    Completion operands;               // what completes its operands
    // For Completion::files: the extensions of the files it reads ("png"), in lower case (a
    // file's may be in either), spaces between; nullptr for any file.
    const char* operandExtensions;
    int maxOperands;                   // -1 for any number
    const char* tooManyOperands;       // the complaint past maxOperands
    int (*run)(const Options& options, const std::atomic<bool>& cancel);
};

const std::vector<OptionRow>& OptionTable();
const std::vector<CommandRow>& CommandTable();

// The texts around the tables: what the program is, what it does with outputs, and its exit
// statuses (each status with its meaning, then what signals do).
struct ProgramTexts {
    const char* synopsis;     // what follows "lumarine" in the usage line
    const char* description;  // paragraphs, separated by blank lines
    const char* outputs;      // paragraphs
    struct Status {
        const char* code;
        const char* link;     // "when" or "for", between the code and its meaning in the help
        const char* meaning;  // "every file succeeded"
    };
    std::vector<Status> statuses;
    const char* signals;
};
const ProgramTexts& Program();

const CommandRow* FindCommand(const std::string& name);
const OptionRow* FindLongOption(const std::string& name);
// "-o" when the option has a short form, else "--format": the name that messages use.
std::string OptionName(const OptionRow& option);
// "-o, --output FILE" or "    --format KIND", as the help lists it.
std::string OptionForms(const OptionRow& option);
// The commands that take an option, in the table's order.
std::vector<const CommandRow*> CommandsTaking(const OptionRow& option);
bool CommandTakes(const CommandRow& command, const OptionRow& option);
// "(save, open) " before an option's help, when only some commands take it; else "".
std::string TakenBy(const OptionRow& option);

// The paragraphs of a text (blank lines between them), each as one line.
std::vector<std::string> Paragraphs(const std::string& text);
// Breaks `text` at spaces into lines of at most `width` columns: the first begins with
// `firstIndent` spaces, the others with `indent`. Each line ends in a newline.
std::string Wrap(const std::string& text, size_t width, size_t firstIndent, size_t indent);

// The line after a usage error's complaint: "(see 'lumarine save --help')", the help of the
// command given, which says what went wrong in a screen; the program's help when no command is
// known.
std::string HelpPointer(const std::string& command);

// lumarine --help, and lumarine COMMAND --help.
std::string ProgramUsage();
std::string CommandHelp(const CommandRow& command);

// Parses the command line by the tables, checks it, and runs the command: the program's exit
// status (usage errors are told on standard error and answer kExitUsage).
int RunCommandLine(int argc, char** argv, const std::atomic<bool>& cancel);

}  // namespace lumarine::cli

#endif
