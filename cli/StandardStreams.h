// lumarine's "-": standard input where an input is named, standard output where an output is
// (as the Unix tools take it); every other argument, "./-" among them, names a file. The shared
// host layer knows no such name, and asks for the two streams by calls of their own: this is
// where an argument becomes the call it means.
#ifndef LUMARINE_CLI_STANDARDSTREAMS_H
#define LUMARINE_CLI_STANDARDSTREAMS_H

#include <string>

#include "hosting/InputFile.h"
#include "hosting/OutputFile.h"

namespace lumarine::cli {

// Whether an argument is "-".
bool IsStandardStream(const std::string& argument);

// The input an argument names: standard input for "-", else the file.
bool OpenInput(const std::string& argument, hosting::InputFile* in, std::string* error);

// The output an argument names: standard output for "-", else the target of that name.
bool CreateOutput(const std::string& argument, hosting::OutputFile* out, std::string* error,
                  hosting::ExistingFile existing = hosting::ExistingFile::replaced);

// Whether an output argument is a stream, written in place and never read back: "-", or a name
// that leads to one (hosting::IsStreamTarget).
bool IsStreamOutput(const std::string& argument);

}  // namespace lumarine::cli

#endif
