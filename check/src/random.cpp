// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The random search (to be written): for now every run takes option 0.

#include <string>

#include "engine.h"

namespace zylo::check::engine {

Ending exploreRandom(Session& s, Result& result, const Clock& clock) {
    for (long run = 0; run < s.options.runs; ++run) {
        s.choices.clear();
        const bool finished = runOnce(s);
        ++result.executions;
        if (!finished) return Ending::Stalled;
        if (s.run.failed) return Ending::Failed;
        if (overBudget(s.options, result.executions, clock.seconds())) return Ending::Budget;
    }
    return Ending::Explored;
}

int pickAtRandom(Session& /*s*/, Decision /*kind*/, int /*count*/) {
    return 0;
}

std::string chanceText(const Options& /*options*/, const Result& /*result*/) {
    return "";
}

}  // namespace zylo::check::engine
