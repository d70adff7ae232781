/*
 * Turns the tables of commands and options into two texts, a roff manual page and a bash
 * completion script, each returned as one string. Both functions walk the same rows, so both
 * follow a change of the tables, while the prose on environment, files and examples is fixed text
 * here. On the way to the page, plain text is escaped once by Roff, and fonts and requests are put
 * around it afterwards. On the way to the script, table words go in unescaped, so they must hold
 * nothing that bash treats specially inside double quotes or in a case pattern.
 */
#include "cli/CommandDocs.h"

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "cli/CommandTable.h"

namespace lumarine::cli {

namespace {
// Text as roff reads it in fill mode: backslashes and minus signs escaped (a plain '-' is a
// hyphen, which a reader cannot paste into a shell), and a line that begins with a dot or an
// apostrophe kept from being read as a request.
std::string Roff(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Judged on the source text alone, so a dot after a newline inside text is caught too. The
        // \& prints nothing but takes the first column from the dot: ".pam" becomes "\&.pam".
        const bool lineStart = i == 0 || text[i - 1] == '\n';
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // What is added goes straight to out and is not read again, so its backslashes are not
        // escaped a second time: "-j" gives "\-j".
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out.push_back(c);
    }
    return out;
}

// Takes plain text, not roff: text that has been through Roff or a font helper already would have
// its backslashes escaped again and print them. The closing \fR goes to roman, not to the font
// before, so bold and italic pieces stand side by side and are not nested.
std::string Bold(const std::string& text)
{
    return "\\fB" + Roff(text) + "\\fR";
}

std::string Italic(const std::string& text)
{
    return "\\fI" + Roff(text) + "\\fR";
}

// A synopsis with options in bold and the words that stand for a value ("FILE", "IN.png...") in
// italics, as man pages write them.
std::string SynopsisRoff(const std::string& synopsis)
{
    std::string out;
    size_t at = 0;
    while (at < synopsis.size()) {
        const char c = synopsis[at];
        // Separators pass through in the current font, so the brackets of "[-o FILE]" stay roman
        // while -o turns bold and FILE italic.
        if (c == ' ' || c == '[' || c == ']' || c == '|') {
            out.push_back(c);
            ++at;
            continue;
        }
        // The last word has no separator after it and find_first_of gives npos, which the minimum
        // turns into the length. The character at this place is no separator, so the word has at
        // least one character: word[0] exists and the loop moves on.
        const size_t end = std::min(synopsis.find_first_of(" []|", at), synopsis.size());
        const std::string word = synopsis.substr(at, end - at);
        if (word[0] == '-')
            out += Bold(word);
        else if (std::isupper(static_cast<unsigned char>(word[0])))
            out += Italic(word);
        else
            out += Roff(word);
        at = end;
    }
    return out;
}

// For letter j, name jobs and argument N this gives "-j, --jobs N", the names in bold and N in
// italics. It is one line without a newline, because .TP takes just the next line as its tag.
std::string OptionTag(const OptionRow& option)
{
    std::string tag;
    // The braces make a string of two characters; with parentheses the '-' would be read as a
    // repeat count.
    if (option.shortName != '\0') tag = Bold(std::string{'-', option.shortName}) + ", ";
    tag += Bold("--" + std::string(option.longName));
    if (option.argument != nullptr) tag += " " + Italic(option.argument);
    return tag;
}

// Works on its own copy. An empty text stays empty, and a text that ends in a full stop gets no
// second one: "number of jobs" becomes "Number of jobs."
std::string Sentence(std::string text)
{
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return text;
}

// The separator goes in as raw roff and only between paragraphs, so it must be whole lines such as
// ".PP\n": two paragraphs a and b give "a\n.PP\nb\n". Even an empty first paragraph leaves its
// newline in out, so the next one still gets its separator.
std::string ParagraphsRoff(const char* text, const char* between)
{
    std::string out;
    for (const std::string& paragraph : Paragraphs(text)) out += (out.empty() ? "" : between) + Roff(paragraph) + "\n";
    return out;
}

// Joins words as a bash case pattern, "-o | --output".
std::string Alternatives(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " | ") + word;
    return out;
}

std::string Joined(const std::vector<std::string>& words, const char* separator = " ")
{
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : separator) + word;
    return out;
}

// The spellings as typed in a shell, short before long; unlike OptionTag, nothing is escaped for
// roff.
std::vector<std::string> OptionWords(const OptionRow& option)
{
    std::vector<std::string> words;
    if (option.shortName != '\0') words.push_back(std::string{'-', option.shortName});
    words.push_back("--" + std::string(option.longName));
    return words;
}
}  // namespace

// Appends the sections in page order. Each piece has to end with a newline, since roff reads a
// request only at the start of a line. The version stands inside a quoted argument and Roff leaves
// double quotes alone, so it must contain none.
std::string ManualPage(const std::string& version, const std::string& prefix)
{
    const ProgramTexts& program = Program();
    std::string page = ".TH LUMARINE 1 \"\" \"lumarine " + Roff(version) + "\" \"User Commands\"\n";
    // Unhyphenated: a reader copies option names and paths from the page.
    page += ".nh\n.SH NAME\nlumarine \\- save and open images through the Lumarine PNG format module\n";

    page += ".SH SYNOPSIS\n";
    // One .SY and .YS block for each command, so that each form starts on its own line after the
    // program's name.
    for (const CommandRow& command : CommandTable())
        page += ".SY lumarine\n" + Bold(command.name) + " " + SynopsisRoff(command.synopsis) + "\n.YS\n";
    // These two forms belong to no row of the command table and are written out by hand.
    page += ".SY lumarine\n" + SynopsisRoff("[COMMAND] --help") + "\n.YS\n";
    page += ".SY lumarine\n" + SynopsisRoff("--version") + "\n.YS\n";

    page += ".SH DESCRIPTION\n" + ParagraphsRoff(program.description, ".PP\n");
    page += ".PP\n" + ParagraphsRoff(program.outputs, ".PP\n");
    page += ".PP\nThe manual \\fIcli.md\\fR, among the documents that come with the program, tells each rule in "
            "full.\n";

    page += ".SH COMMANDS\n";
    for (const CommandRow& command : CommandTable()) {
        // Name and brief share one line because .TP takes that line as the tag. The brief may be
        // empty but not null, as its first character is read.
        page += ".TP\n" + Bold(command.name) + (*command.brief != '\0' ? " " + SynopsisRoff(command.brief) : "") + "\n";
        // .IP keeps the later paragraphs at the indent that .TP set; .PP would send them back to
        // the left margin.
        page += ParagraphsRoff(command.description, ".IP\n");
        std::vector<std::string> options;
        // The lookup's result is dereferenced at once, so each name in a command's options must be
        // the long name of a row in the option table.
        for (const char* name : command.options) options.push_back(Bold(OptionName(*FindLongOption(name))));
        page += ".IP\nOptions: " + Joined(options, ", ") + ".\n";
    }

    page += ".SH OPTIONS\n";
    // Finished roff, with fonts and minus signs escaped by hand, so it must not pass through Roff.
    page += "Options may come before or after the command and between the files. A value follows its option "
            "as the next word or after '=' (\\fB\\-\\-jobs=4\\fR), or a short option directly "
            "(\\fB\\-j4\\fR); short options that take no value may be bundled (\\fB\\-qn\\fR). "
            "\\fB\\-\\-\\fR ends the options: every word after it is a file.\n";
    for (const OptionRow& option : OptionTable()) {
        // Sentence works on the help text alone, before the TakenBy text is put in front, so the
        // capital falls on the help's first letter.
        page += ".TP\n" + OptionTag(option) + "\n" + Roff(TakenBy(option) + Sentence(option.help)) + "\n";
    }

    page += ".SH \"EXIT STATUS\"\n";
    for (const auto& status : program.statuses) page += ".TP\n.B " + Roff(status.code) + "\n" + Roff(Sentence(status.meaning)) + "\n";
    page += ".PP\n" + Roff(program.signals) + "\n";

    page += ".SH ENVIRONMENT\n";
    // The search order here and under FILES is plain prose, not drawn from the code that loads the
    // module; a change there has to be repeated in both places.
    page += ".TP\n.B LUMARINE_MODULE\nThe module file to load when no \\fB\\-\\-module\\fR is given. It goes before "
            "the places that \\fBFILES\\fR names: when it is set, its file is loaded, and a file that it names but "
            "that does not exist is an error.\n";
    page += ".TP\n.B TERM\nWhen it is unset, empty or \\fBdumb\\fR, the progress bar on a terminal is drawn and cleared with "
            "carriage returns and spaces, without control sequences.\n";

    page += ".SH FILES\n";
    // The prefix is expected without a slash at its end: "/usr/local" gives
    // "/usr/local/lib/lumarine/".
    page += ".TP\n" + Italic("Lumarine.so") + "\nThe module, when neither \\fB\\-\\-module\\fR nor \\fBLUMARINE_MODULE\\fR names one: looked for first "
            "beside the program, then in " +
            Italic("../lib/lumarine/") + " from the program's folder, then in " +
            Italic(prefix + "/lib/lumarine/") + ".\n";
    page += ".TP\n" + Italic(".lumarine-XXXXXX") +
            "\nA temporary beside an output while it is written; it gets the output's name when it is complete. "
            "Signals that the program handles remove it; one left by \\fBkill \\-9\\fR or a crash may be deleted.\n";

    page += ".SH EXAMPLES\n";
    const std::vector<std::pair<const char*, const char*>> examples = {
        {"Save two Netpbm images as ramp.png and photo.png:", "lumarine save ramp.pgm photo.ppm"},
        {"Save every PGM file into the folder out, four at a time:", "lumarine save -j 4 -d out *.pgm"},
        {"Open a PNG file as PAM on standard output, for a netpbm pipeline:",
         "lumarine open --pam photo.png -o - | pamscale 0.5 > half.pam"},
        {"Describe PNG files for a script:", "lumarine info --json *.png | jq '.[].file'"},
        {"Open a PNG whose transparency is a colour key, with the key as an alpha channel:",
         "lumarine open --alpha ftbrn2c08.png -o keyed.pam"},
    };
    // Between .nf and .fi roff keeps the command line as it stands instead of refilling it. Each
    // .RS needs its .RE, or the examples would step further to the right one after the other.
    for (const auto& example : examples)
        page += ".PP\n" + Roff(example.first) + "\n.PP\n.RS 4\n.nf\n" + Roff(example.second) + "\n.fi\n.RE\n";

    // .BR sets its arguments in bold and roman by turns and joins them without a space, so "pam
    // (5)" prints as pam(5).
    page += ".SH \"SEE ALSO\"\n.BR pnmtopng (1),\n.BR pngtopam (1),\n.BR optipng (1),\n.BR pngcheck (1),\n.BR pam (5)\n";
    return page;
}

// First builds the parts that depend on the tables (case arms, word lists, flag letters), then
// sets them into the fixed text of the script.
std::string BashCompletion()
{
    std::vector<std::string> valued;
    std::vector<std::string> valuedShort;
    // Letters of the options without a value, used as a bracket set to test bundles. With q in the
    // set, "-qo" leaves no other flag and ends in o, so the next word is its value; "-j4" fails
    // the test unless j is in the set, as its value is already attached.
    std::string flagLetters;
    std::string values;
    for (const OptionRow& option : OptionTable()) {
        if (option.argument == nullptr) {
            if (option.shortName != '\0') flagLetters.push_back(option.shortName);
            continue;
        }
        const std::vector<std::string> words = OptionWords(option);
        valued.insert(valued.end(), words.begin(), words.end());
        if (option.shortName != '\0') valuedShort.push_back(std::string{'-', option.shortName});
        std::string reply;
        // In these replies $2 is the part of the value typed so far. The files reply passes no
        // extensions, so every file name that matches is offered.
        switch (option.value) {
        case Completion::files: reply = "_lumarine_files \"$2\""; break;
        case Completion::directories: reply = "_lumarine_directories \"$2\""; break;
        case Completion::words: reply = "_lumarine_words \"" + std::string(option.words) + "\" \"$2\""; break;
        case Completion::nothing: reply = "COMPREPLY=()"; break;
        }
        values += "    " + Alternatives(words) + ") " + reply + " ;;\n";
    }

    std::string options;
    std::vector<std::string> beforeCommand;
    // Before a command is typed, only options that fit whichever command follows are offered:
    // those marked everywhere and those that all commands take.
    for (const OptionRow& option : OptionTable())
        if (option.everywhere || CommandsTaking(option).size() == CommandTable().size())
            beforeCommand.push_back("--" + std::string(option.longName));
    for (const CommandRow& command : CommandTable()) {
        std::vector<std::string> words;
        for (const char* name : command.options) words.push_back("--" + std::string(name));
        // Added for each command here, not read from its row.
        words.push_back("--help");
        options += "            " + std::string(command.name) + ") words=\"" + Joined(words) + "\" ;;\n";
    }
    // Has to come last, since bash runs the first arm that matches. It serves an empty command as
    // well as a word that is no command.
    options += "            *) words=\"" + Joined(beforeCommand) + "\" ;;\n";

    std::vector<std::string> commands;
    std::string operands;
    for (const CommandRow& command : CommandTable()) {
        commands.push_back(command.name);
        // A command whose operands are not files gets no arm and falls to the script's last one,
        // which offers nothing.
        if (command.operands != Completion::files) continue;
        // An empty list switches the filter off. The script lowers a file's extension before
        // comparing, so the list must be in lower case with spaces between: with "pgm ppm", A.PGM
        // is offered.
        const std::string kinds = command.operandExtensions != nullptr ? command.operandExtensions : "";
        operands += "    " + std::string(command.name) + ") _lumarine_files \"$cur\" \"" + kinds + "\" ;;\n";
    }

    // The script's main function first walks the words before the cursor, skipping options and
    // their values, to find the command and whether "--" has ended the options. Then it tries in
    // turn an option's value, an option's name, and the command or its operands. _lumarine_valued
    // hands its answer back by setting option, which is local to the caller but visible to it, as
    // bash scopes variables dynamically. Option is emptied after the walk because an earlier
    // valued option would otherwise still be in it and its values would be offered for the current
    // word.
    return "# Bash completion for lumarine, made by the build from the program's table of commands and\n"
           "# options. Replies are read one a line, so that names with spaces stay whole and are not\n"
           "# taken as patterns.\n"
           "_lumarine_words()\n"
           "{\n"
           "    compopt +o filenames 2>/dev/null\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"$2\")\n"
           "}\n"
           "# The files whose names begin with $1, and the folders to go on into; with extensions in\n"
           "# $2, only the files that end in one of them, in either case. A leading ~ or ~user stays as\n"
           "# typed: compgen would give the home folder's path in its place.\n"
           "_lumarine_files()\n"
           "{\n"
           "    local typed=$1 user=\"\" home=\"\" reply kind\n"
           "    if [[ $typed == \\~* ]]; then\n"
           "        if [[ $typed != */* ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -P \\~ -u -- \"${typed#\\~}\")\n"
           "            return\n"
           "        fi\n"
           "        user=${typed%%/*}\n"
           "        if [[ $user == \\~ ]]; then home=$HOME; else home=$(getent passwd \"${user#\\~}\" | cut -d: -f6); fi\n"
           "        [[ -n $home ]] || { COMPREPLY=(); return; }\n"
           "        typed=$home${typed#\"$user\"}\n"
           "    fi\n"
           "    COMPREPLY=()\n"
           "    while IFS= read -r reply; do\n"
           "        if [[ -n $2 && ! -d $reply ]]; then\n"
           "            kind=${reply##*.}\n"
           "            [[ $reply == *.* && \" $2 \" == *\" ${kind,,} \"* ]] || continue\n"
           "        fi\n"
           "        [[ -n $user ]] && reply=$user${reply#\"$home\"}\n"
           "        COMPREPLY+=(\"$reply\")\n"
           "    done < <(compgen -f -- \"$typed\")\n"
           "}\n"
           "_lumarine_directories()\n"
           "{\n"
           "    mapfile -t COMPREPLY < <(compgen -d -- \"$1\")\n"
           "}\n"
           "# Whether the word $1 is an option whose value is the next word: a valued option, or a bundle\n"
           "# of flags that ends in a valued short option (-qo). Sets option to its name.\n"
           "_lumarine_valued()\n"
           "{\n"
           "    case $1 in\n"
           "    " + Alternatives(valued) + ") option=$1; return 0 ;;\n"
           "    --*) return 1 ;;\n"
           "    -??*)\n"
           "        local flags=${1:1:${#1}-2}\n"
           "        [[ -z ${flags//[" + flagLetters + "]/} ]] || return 1\n"
           "        case -${1: -1} in\n"
           "        " + Alternatives(valuedShort) + ") option=-${1: -1}; return 0 ;;\n"
           "        esac ;;\n"
           "    esac\n"
           "    return 1\n"
           "}\n"
           "# The values of option $1 that begin with $2.\n"
           "_lumarine_value()\n"
           "{\n"
           "    case $1 in\n" +
           values +
           "    esac\n"
           "}\n"
           "_lumarine()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command=\"\" ended=\"\" option=\"\" prefix=\"\" words i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        if [[ -z $ended ]]; then\n"
           "            [[ ${COMP_WORDS[i]} == -- ]] && { ended=1; continue; }\n"
           "            if _lumarine_valued \"${COMP_WORDS[i]}\"; then\n"
           "                # Its value; bash makes \"--jobs=4\" the three words --jobs, = and 4.\n"
           "                if [[ ${COMP_WORDS[i+1]} == = ]]; then ((i += 2)); else ((i++)); fi\n"
           "                continue\n"
           "            fi\n"
           "            [[ ${COMP_WORDS[i]} == -?* ]] && continue\n"
           "        fi\n"
           "        [[ -z $command ]] && command=${COMP_WORDS[i]}\n"
           "    done\n"
           "    if [[ -z $ended ]]; then\n"
           "        option=\"\"\n"
           "        if [[ $cur == --*=* ]]; then\n"
           "            # --output=FILE as one word (a COMP_WORDBREAKS without '='): the replies keep the option.\n"
           "            _lumarine_valued \"${cur%%=*}\" && { prefix=${cur%%=*}=; cur=${cur#*=}; }\n"
           "        elif [[ $cur == = ]]; then\n"
           "            _lumarine_valued \"$prev\" && cur=\"\"\n"
           "        elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then\n"
           "            _lumarine_valued \"${COMP_WORDS[COMP_CWORD-2]}\"\n"
           "        else\n"
           "            _lumarine_valued \"$prev\"\n"
           "        fi\n"
           "        if [[ -n $option ]]; then\n"
           "            _lumarine_value \"$option\" \"$cur\"\n"
           "            if [[ -n $prefix ]]; then\n"
           "                for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=$prefix${COMPREPLY[i]}; done\n"
           "            fi\n"
           "            return 0\n"
           "        fi\n"
           "        if [[ $cur == -* ]]; then\n"
           "            case $command in\n" +
           options +
           "            esac\n"
           "            _lumarine_words \"$words\" \"$cur\"\n"
           "            return 0\n"
           "        fi\n"
           "    fi\n"
           "    case $command in\n"
           "    \"\") _lumarine_words \"" + Joined(commands) + "\" \"$cur\" ;;\n" +
           operands +
           "    *) COMPREPLY=() ;;\n"
           "    esac\n"
           "}\n"
           "complete -o filenames -F _lumarine lumarine\n";
}

}  // namespace lumarine::cli
