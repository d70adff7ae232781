// The builds of the module's 16-bit row loops that this processor runs, for tests that check each.
#ifndef LUMARINE_TESTS_SUPPORT_ROWLOOPS_H
#define LUMARINE_TESTS_SUPPORT_ROWLOOPS_H

#include <vector>

#include "hostservices/Samples16.h"

namespace lumarine::test {

inline std::vector<RowLoop> RowLoopsHere()
{
    std::vector<RowLoop> loops;
    for (const RowLoop loop : {kBaselineLoop, kWideLoop})
        if (RowLoopRuns(loop)) loops.push_back(loop);
    return loops;
}

inline const char* RowLoopName(RowLoop loop) { return loop == kWideLoop ? "wide loop" : "baseline loop"; }

}  // namespace lumarine::test

#endif
