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
    std::set<std::string> outcomes;
    outcome::collected = &outcomes;
    const std::vector<std::string> threads(compared.threads.begin(), compared.threads.end());
    const zylo::check::Result result = compared.explore(threads, options);
    outcome::collected = nullptr;
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
    return outcomes;
}

}  // namespace

// Under the plain search's preemption bound, the reduced search runs only
// schedules the plain search runs too, so it reaches no outcome the plain
// search does not. It may reach fewer: an execution it explores stands for
// its class, and the class's other members may fit the bound where that one
// does not (the tokens under a mutex: 18 of the plain search's 24 outcomes
// with one preemption). With no bound it reaches every one of them.
TEST_P(SearchOutcomes, AreThoseOfThePlainSearch) {
    const Compared& compared = GetParam();
    const int bound = compared.plainPreemptions;
    const std::set<std::string> plain = outcomesOf(compared, zylo::check::Search::Plain, bound);
    EXPECT_FALSE(plain.empty());
    const std::set<std::string> reduced = outcomesOf(compared, zylo::check::Search::Reduced, bound);
    for (const std::string& outcome : reduced)
        EXPECT_EQ(plain.count(outcome), 1U) << "not a plain outcome: " << outcome;
    const std::set<std::string> all =
        outcomesOf(compared, zylo::check::Search::Reduced, zylo::check::kUnbounded);
    for (const std::string& outcome : plain)
        EXPECT_EQ(all.count(outcome), 1U) << "missed with no bound: " << outcome;
}

}  // namespace interleave
