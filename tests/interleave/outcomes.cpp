// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search against the plain one on every scenario: the outcomes
// of the executions each reaches (what the threads' library calls returned,
// and what tearDown saw), which must be the same. The scenario files list
// their scenarios in tables instantiated with this test.

#include <set>
#include <string>
#include <vector>

#include "scenario.h"

namespace interleave {
namespace {

// The distinct outcomes of exploring `compared` with `search` and
// `preemptions`; every execution must pass.
std::set<std::string> outcomesOf(const Compared& compared, zylo::check::Search search,
                                 int preemptions) {
    zylo::check::Options options = scenarioOptions(preemptions);
    options.search = search;
    options.spuriousWakeups = compared.spuriousWakeups;
    options.print = false;
    std::set<std::string> outcomes;
    outcome::collected = &outcomes;
    const std::vector<std::string> threads(compared.threads.begin(), compared.threads.end());
    const zylo::check::Result result = compared.explore(threads, options);
    outcome::collected = nullptr;
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
    return outcomes;
}

}  // namespace

// At each preemption bound the reduced search reaches exactly the outcomes
// the plain search reaches at that bound: it explores only schedules within
// the bound, and one of every class of equivalent ones the bound allows. Past
// the bound at which the plain search is cheap on a scenario, the unbounded
// reduced search must still reach every outcome the plain search reached.
TEST_P(SearchOutcomes, AreThoseOfThePlainSearch) {
    using zylo::check::kUnbounded;
    using zylo::check::Search;
    const Compared& compared = GetParam();
    std::set<std::string> plain;
    for (const int bound : {0, 1, 2, kUnbounded}) {
        const bool cheap = compared.plainBound == kUnbounded ||
                           (bound != kUnbounded && bound <= compared.plainBound);
        // Past the bound at which the plain search is cheap, only the
        // unbounded search is compared: a bounded reduced search there is
        // the dearest run of all, and the corpus of small bodies
        // (tests/check/reduction_test.cpp) compares it at every bound.
        if (!cheap && bound != kUnbounded) continue;
        if (cheap) plain = outcomesOf(compared, Search::Plain, bound);
        EXPECT_FALSE(plain.empty());
        const std::set<std::string> reduced = outcomesOf(compared, Search::Reduced, bound);
        for (const std::string& outcome : plain)
            EXPECT_EQ(reduced.count(outcome), 1U) << "bound " << bound << ", missed: " << outcome;
        if (!cheap) continue;
        for (const std::string& outcome : reduced)
            EXPECT_EQ(plain.count(outcome), 1U) << "bound " << bound << ", not plain: " << outcome;
    }
}

}  // namespace interleave
