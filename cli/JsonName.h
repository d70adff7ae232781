// A file's name in the JSON of `lumarine info --json`, so that a script gets back the very bytes
// of the name. A JSON string holds Unicode text, and a name is bytes: a name that is UTF-8 is
// given as its text, every character a JSON reader turns back into the same bytes; a name that is
// not has its stray bytes shown as U+FFFD in the text, and its bytes beside it in base64.
#ifndef LUMARINE_CLI_JSONNAME_H
#define LUMARINE_CLI_JSONNAME_H

#include <string>

namespace lumarine::cli {

// `"file": "..."`, followed by `, "file_base64": "..."` when the name is not UTF-8.
std::string JsonFileMembers(const std::string& name);

}  // namespace lumarine::cli

#endif
