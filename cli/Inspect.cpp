#include <cstdio>

#include "cli/Commands.h"

namespace lumarine::cli {

int RunInspect(const Options&)
{
    std::fprintf(stderr, "lumarine inspect: not built yet\n");
    return kExitFailed;
}

}  // namespace lumarine::cli
