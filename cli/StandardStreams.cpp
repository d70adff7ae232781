/*
 * Routes each argument to the standard-stream call or the by-name call, all through one exact test
 * for "-".
 */
#include "cli/StandardStreams.h"

#include "hosting/Targets.h"

namespace lumarine::cli {

bool IsStandardStream(const std::string& argument)
{
    return argument == "-";
}

bool OpenInput(const std::string& argument, hosting::InputFile* in, std::string* error)
{
    return IsStandardStream(argument) ? in->openStandardInput(error) : in->open(argument, error);
}

bool CreateOutput(const std::string& argument, hosting::OutputFile* out, std::string* error, hosting::ExistingFile existing)
{
    // `existing` reaches only a named target; for "-" it is dropped.
    return IsStandardStream(argument) ? out->createOnStandardOutput(error) : out->create(argument, error, existing);
}

bool IsStreamOutput(const std::string& argument)
{
    // "-" is settled first, since the host layer would take it for a file's name.
    return IsStandardStream(argument) || hosting::IsStreamTarget(argument);
}

}  // namespace lumarine::cli
