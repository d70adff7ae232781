// The command table holds together: each command's synopsis names exactly the options that the
// command takes, every name it lists is an option, and no short form stands for two options.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/CommandTable.h"

using namespace lumarine::cli;

namespace {

// The options a synopsis names: its words that begin with a dash, brackets and bars aside.
std::set<std::string> NamedOptions(const std::string& synopsis)
{
    std::set<std::string> names;
    std::string word;
    for (const char c : synopsis + " ") {
        if (c == ' ' || c == '[' || c == ']' || c == '|') {
            if (!word.empty() && word[0] == '-') names.insert(word);
            word.clear();
            continue;
        }
        word.push_back(c);
    }
    return names;
}

TEST(CommandTable, EachSynopsisNamesTheOptionsItsCommandTakes)
{
    for (const CommandRow& command : CommandTable()) {
        std::set<std::string> taken;
        for (const char* name : command.options) {
            const OptionRow* option = FindLongOption(name);
            ASSERT_NE(option, nullptr) << command.name << ": " << name;
            EXPECT_FALSE(option->everywhere) << command.name << ": " << name;
            taken.insert(OptionName(*option));
        }
        EXPECT_EQ(NamedOptions(command.synopsis), taken) << command.name;
        EXPECT_EQ(command.options.size(), taken.size()) << command.name << " lists an option twice";
        EXPECT_EQ(FindCommand(command.name), &command);
    }
}

TEST(CommandTable, EveryOptionIsTakenAndHasOneShortForm)
{
    std::set<char> shorts;
    for (const OptionRow& option : OptionTable()) {
        EXPECT_TRUE(option.everywhere || !CommandsTaking(option).empty()) << option.longName;
        if (option.shortName != '\0') {
            EXPECT_TRUE(shorts.insert(option.shortName).second) << option.longName;
        }
        if (option.excludes != nullptr) {
            EXPECT_NE(FindLongOption(option.excludes), nullptr) << option.longName;
        }
        EXPECT_EQ(option.value == Completion::words, option.words != nullptr) << option.longName;
        EXPECT_EQ(FindLongOption(option.longName), &option);
    }
}

}  // namespace
