// What the program says about itself: its help texts, docs/cli.md's copy of the usage, the
// manual page and the bash completion that the build makes, each held to the program's --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "tests/cli/ProgramRunner.h"
#include "tests/cli/ToolFiles.h"

using namespace lumarine::clitest;

namespace {

const std::vector<std::string> kCommands = {"save", "open", "info", "filter", "about", "inspect", "demo"};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Columns on a terminal: UTF-8 continuation bytes take none.
size_t Columns(const std::string& line)
{
    return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string BuiltFile(const std::string& name)
{
    const std::string program = ProgramPath();
    return program.substr(0, program.find_last_of('/') + 1) + name;
}

// The long options that a help text lists in its "Options:" part ("  -o, --output FILE  ...").
std::set<std::string> ListedOptions(const std::string& help)
{
    std::set<std::string> options;
    bool inOptions = false;
    for (const std::string& line : Lines(help)) {
        if (line == "Options:") {
            inOptions = true;
            continue;
        }
        if (line.empty()) inOptions = false;
        if (!inOptions) continue;
        const size_t at = line.find("--");
        if (at == std::string::npos || at > 6) continue;
        options.insert(line.substr(at, line.find(' ', at) - at));
    }
    return options;
}

TEST(Help, EveryTextFitsEightyColumnsAndListsItsOptions)
{
    std::vector<std::string> helps = {RunProgram({"--help"}).out};
    for (const std::string& command : kCommands) helps.push_back(RunProgram({command, "--help"}).out);
    for (const std::string& help : helps) {
        ASSERT_FALSE(help.empty());
        for (const std::string& line : Lines(help)) EXPECT_LE(Columns(line), 80u) << line;
        EXPECT_TRUE(ListedOptions(help).count("--help")) << help;
    }
    // Every option the program lists is one that its parser knows.
    EXPECT_NE(RunProgram({"--nosuch", "1"}).err.find("unknown option"), std::string::npos);
    for (const std::string& option : ListedOptions(helps[0]))
        EXPECT_EQ(RunProgram({option, "1"}).err.find("unknown option"), std::string::npos) << option;
}

// docs/cli.md shows the usage as the program prints it.
TEST(Help, TheUsageInTheDocsIsTheProgramsOwn)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(std::string(LUMARINE_SOURCE_DIR) + "/docs/cli.md");
    const std::string docs(bytes.begin(), bytes.end());
    const size_t section = docs.find("\n## Usage\n");
    ASSERT_NE(section, std::string::npos);
    const size_t start = docs.find("```\n", section);
    ASSERT_NE(start, std::string::npos);
    const size_t end = docs.find("\n```\n", start + 4);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(docs.substr(start + 4, end + 1 - (start + 4)), RunProgram({"--help"}).out);
}

// The page as man shows it at 80 columns: the sections peers have, in their order, in fill mode,
// every command and every option of --help as an entry, and no line wider than the terminal.
TEST(ManualPage, ReadsAsPeersPagesDoAtEightyColumns)
{
    const std::string page = BuiltFile("lumarine.1");
    ASSERT_TRUE(FileExists(page));
    const RunResult man = RunShell("MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l '" + page + "' 2>&1");
    ASSERT_EQ(man.status, 0) << man.out;
    const std::vector<std::string> lines = Lines(man.out);
    ASSERT_GT(lines.size(), 100u);
    for (const std::string& line : lines) EXPECT_LE(Columns(line), 80u) << line;

    std::vector<std::string> sections;
    for (const std::string& line : lines)
        if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) && line.find("(1)") == std::string::npos &&
            line.compare(0, 9, "lumarine ") != 0)
            sections.push_back(line);
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                                                  "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}));

    // Fill mode: the source has no unfilled block but the examples' command lines.
    const std::vector<uint8_t> source = ReadFileBytes(page);
    const std::string roff(source.begin(), source.end());
    const size_t examples = roff.find(".SH EXAMPLES");
    ASSERT_NE(examples, std::string::npos);
    EXPECT_EQ(roff.find("\n.nf"), roff.find("\n.nf", examples)) << "an unfilled block before EXAMPLES";
    EXPECT_NE(roff.find("\n.TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIFILE\\fR\n"), std::string::npos);

    // Entries are the lines indented by 7 columns in their section.
    std::map<std::string, std::set<std::string>> entries;
    std::string section;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] != ' ') section = line;
        if (line.size() > 7 && line.compare(0, 7, "       ") == 0 && line[7] != ' ') {
            const std::string head = line.substr(7, line.find(' ', 7) - 7);
            entries[section].insert(head.back() == ',' ? line.substr(7, line.find(' ', line.find(',') + 2) - 7) : head);
        }
    }
    for (const std::string& command : kCommands) EXPECT_TRUE(entries["COMMANDS"].count(command)) << command;
    for (const std::string& option : ListedOptions(RunProgram({"--help"}).out)) {
        bool found = false;
        for (const std::string& entry : entries["OPTIONS"]) found = found || entry == option || entry.find(", " + option) != std::string::npos;
        EXPECT_TRUE(found) << option;
    }
    for (const char* status : {"0", "1", "2"}) EXPECT_TRUE(entries["EXIT STATUS"].count(status)) << status;
    EXPECT_TRUE(entries["ENVIRONMENT"].count("LUMARINE_MODULE"));
}

// The completion driven as bash drives it: the words of the line so far in COMP_WORDS, the
// index of the one under the cursor in COMP_CWORD, the function called, its replies read one
// a line.
class Completion : public testing::Test {
protected:
    void SetUp() override
    {
        script_ = BuiltFile("lumarine-completion.bash");
        ASSERT_TRUE(FileExists(script_));
        WriteFileText(dir_ / "phötö — 日本.pgm", "P5\n1 1\n255\n\x80");
        WriteFileText(dir_ / "photo.ppm", "");
        WriteFileText(dir_ / "ph*.pgm", "");
        ASSERT_EQ(Shell("mkdir '" + (dir_ / "phd") + "'"), 0);
    }

    // `words` as a bash array's elements (quoted as bash would read them).
    std::set<std::string> Complete(const std::string& words, const std::string& home = "/nonexistent") const
    {
        RunOptions options;
        options.workingDirectory = dir_.path();
        const RunResult run = RunBash("HOME='" + home + "' && source '" + script_ + "' && complete -p lumarine | grep -q -- '-F _lumarine' &&"
                                      " COMP_WORDS=(lumarine " + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) &&"
                                      " COMP_LINE=\"${COMP_WORDS[*]}\" && COMP_POINT=${#COMP_LINE} && _lumarine &&"
                                      " printf '%s\\n' \"${COMPREPLY[@]}\"",
                                      options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::set<std::string> replies;
        for (const std::string& line : Lines(run.out))
            if (!line.empty()) replies.insert(line);
        return replies;
    }

    ScratchDir dir_;
    std::string script_;
};

TEST_F(Completion, NamesStayWhole)
{
    EXPECT_EQ(Complete("save ph"), (std::set<std::string>{"phötö — 日本.pgm", "photo.ppm", "ph*.pgm", "phd"}));
    EXPECT_EQ(Complete("save 'phö'"), (std::set<std::string>{"phötö — 日本.pgm"}));
    EXPECT_EQ(Complete("-q open -o 'ph*'"), (std::set<std::string>{"ph*.pgm"}));
    EXPECT_EQ(Complete("save -d ph"), (std::set<std::string>{"phd"}));
    // After --, a word that looks like an option is a file.
    EXPECT_EQ(Complete("save -- ph"), Complete("save ph"));
    EXPECT_EQ(Complete("about ph"), std::set<std::string>{});
}

// Each command is offered the files it reads, by their extensions in either case, and the folders
// to go on into; one that reads any file, every file.
TEST_F(Completion, OffersTheFilesThatTheCommandTakes)
{
    ASSERT_EQ(Shell("cd '" + dir_.path() + "' && mkdir -p kinds/sub.png.d && touch kinds/a.png kinds/b.PNG kinds/c.pam "
                    "kinds/d.Pgm kinds/e.ppm kinds/f.pbm kinds/g.pnm kinds/notes.txt kinds/png kinds/h.png.bak"),
              0);
    const std::set<std::string> png = {"kinds/a.png", "kinds/b.PNG", "kinds/sub.png.d"};
    EXPECT_EQ(Complete("open kinds/"), png);
    EXPECT_EQ(Complete("-q info --json kinds/"), png);
    EXPECT_EQ(Complete("save kinds/"), (std::set<std::string>{"kinds/a.png", "kinds/b.PNG", "kinds/c.pam", "kinds/d.Pgm",
                                                              "kinds/e.ppm", "kinds/f.pbm", "kinds/g.pnm", "kinds/sub.png.d"}));
    EXPECT_EQ(Complete("filter kinds/n"), std::set<std::string>{"kinds/notes.txt"});
    // An output may be named anything.
    EXPECT_EQ(Complete("open kinds/a.png -o kinds/n"), std::set<std::string>{"kinds/notes.txt"});
}

// A name that begins with ~ keeps it: the replies stand in for what was typed, and bash would
// put the home folder's path in place of "~/" otherwise.
TEST_F(Completion, KeepsATildeAsTyped)
{
    ASSERT_EQ(Shell("cd '" + dir_.path() + "' && mkdir -p home/pics && touch home/pics/a.png home/pics/b.pgm"), 0);
    const std::string home = dir_ / "home";
    EXPECT_EQ(Complete("open '~/pics/'", home), std::set<std::string>{"~/pics/a.png"});
    EXPECT_EQ(Complete("save '~/pi'", home), std::set<std::string>{"~/pics"});
    EXPECT_EQ(Complete("save '~/pics/'", home), (std::set<std::string>{"~/pics/a.png", "~/pics/b.pgm"}));
    EXPECT_EQ(Complete("open -o '~/pics/b'", home), std::set<std::string>{"~/pics/b.pgm"});
    EXPECT_EQ(Complete("filter '~/pics/a'", home), std::set<std::string>{"~/pics/a.png"});
    // "~name" alone: the user names.
    EXPECT_TRUE(Complete("info '~ro'", home).count("~root"));
}

TEST_F(Completion, OffersCommandsAndEveryOptionOfTheCommandsHelp)
{
    EXPECT_EQ(Complete("in"), (std::set<std::string>{"info", "inspect"}));
    EXPECT_EQ(Complete("-q open --format p"), (std::set<std::string>{"pgm", "ppm", "pam", "pnm", "pbm"}));
    EXPECT_EQ(Complete("save -j ''"), std::set<std::string>{});
    for (const std::string& command : kCommands)
        EXPECT_EQ(Complete(command + " --"), ListedOptions(RunProgram({command, "--help"}).out)) << command;
    // Options after files and after an option's value.
    EXPECT_EQ(Complete("save photo.ppm -o x.png --no"), std::set<std::string>{"--no-clobber"});
    EXPECT_TRUE(Complete("--").count("--version"));
}

// A value after '=', as bash gives it (COMP_WORDBREAKS holds '=': "--output=ph" is the words
// --output, = and ph, and "--output=" alone ends in the word =), and as one word when it does not;
// and a value after a bundle of flags that ends in an option that takes one.
TEST_F(Completion, ValuesAfterAnEqualsSignAndAfterABundle)
{
    const std::set<std::string> ph = {"phötö — 日本.pgm", "photo.ppm", "ph*.pgm", "phd"};
    EXPECT_EQ(Complete("save --output = ph"), ph);
    EXPECT_EQ(Complete("save --output ="), Complete("save -o ''"));
    EXPECT_EQ(Complete("save --directory = ph"), std::set<std::string>{"phd"});
    EXPECT_EQ(Complete("open --format = p"), (std::set<std::string>{"pgm", "ppm", "pam", "pnm", "pbm"}));
    EXPECT_EQ(Complete("save --jobs = ''"), std::set<std::string>{});
    EXPECT_EQ(Complete("save --output=phö"), std::set<std::string>{"--output=phötö — 日本.pgm"});
    EXPECT_EQ(Complete("open --format=pa"), std::set<std::string>{"--format=pam"});
    // The value given with '=' is not taken for the command, nor for a file.
    EXPECT_EQ(Complete("--module = x.so sa"), std::set<std::string>{"save"});
    EXPECT_EQ(Complete("--module=x.so sa"), std::set<std::string>{"save"});
    EXPECT_EQ(Complete("save --jobs = 4 --no"), std::set<std::string>{"--no-clobber"});

    EXPECT_EQ(Complete("open -qo ph"), ph);
    EXPECT_EQ(Complete("save -qnd ph"), std::set<std::string>{"phd"});
    EXPECT_EQ(Complete("save -qj ''"), std::set<std::string>{});
    // A bundle's value is its next word: "-qo out.pgm" before the command does not make the command.
    EXPECT_EQ(Complete("-qo out.pgm op"), std::set<std::string>{"open"});
    // A short option with its value attached takes no next word.
    EXPECT_EQ(Complete("save -oout.png ph"), ph);
}

}  // namespace
