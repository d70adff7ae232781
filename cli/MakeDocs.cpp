// Writes lumarine's manual page and bash completion from its command table, at build time:
// lumarine_docs MANPAGE COMPLETION
#include <cstdio>
#include <string>

#include "cli/CommandDocs.h"

namespace {
bool WriteText(const char* path, const std::string& text)
{
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumarine_docs MANPAGE COMPLETION\n");
        return 2;
    }
    using namespace lumarine::cli;
    const bool ok = WriteText(argv[1], ManualPage(LUMARINE_VERSION, LUMARINE_INSTALL_PREFIX)) &&
                    WriteText(argv[2], BashCompletion());
    return ok ? 0 : 1;
}
