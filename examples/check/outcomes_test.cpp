// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's two exhaustive searches on the examples' passing bodies: at
// each preemption bound the reduced search must reach exactly the outcomes
// the plain search reaches. An outcome is what a body hands to
// outcome_hook::observe (which consumer took which item, the hand-off's wait
// result); the examples' own checks run in their own programs.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>

#include "handoff.h"
#include "outcome_hook.h"
#include "std_queue.h"
#include "work_queue.h"
#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// A body; the largest preemption bound at which the plain search on it takes
// under a second or two (kUnbounded: every bound); and how many distinct
// outcomes it has, so that a hook that tells none apart is seen.
struct Compared {
    const char* name;
    void (*body)();
    int plainBound;
    size_t outcomes;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Compared& entry, std::ostream* out) {
    *out << entry.name;
}

// The plain search at bound 1 takes about 80,000 executions of the work
// queue and 240,000 of the standard one (about 0.6 and 1.4 s), at bound 2 over a
// million; the moves take 400,000 with no bound.
constexpr Compared kCompared[] = {
    {"work queue", [] { work_queue::producerAndTwoConsumers(work_queue::Bug::None); }, 0, 4},
    // Both queues are full, so nothing moves: one outcome, and every
    // execution must pass (no deadlock) in both searches.
    {"work queue moves", [] { work_queue::twoMovers(work_queue::Bug::None); }, 2, 1},
    {"hand-off", [] { handoff::handOff(handoff::Bug::None); }, check::kUnbounded, 2},
    {"std queue", [] { std_queue::producerAndTwoConsumers(std_queue::Bug::None); }, 0, 4},
};

// The distinct outcomes of exploring `compared` with `search` and
// `preemptions`, the examples' other options unchanged; every execution must
// pass.
std::set<std::string> outcomesOf(const Compared& compared, check::Search search, int preemptions) {
    check::Options options;
    options.name = compared.name;
    options.search = search;
    options.preemptions = preemptions;
    // Bounded by executions, far above the plain search's count at the
    // bounds compared, and not by seconds, which would depend on the load.
    options.maxExecutions = 1000000;
    options.maxSeconds = 0;
    options.print = false;
    std::set<std::string> outcomes;
    std::string outcome;
    outcome_hook::collector = &outcome;
    const check::Result result = check::explore(options, [&compared, &outcomes, &outcome] {
        outcome.clear();
        compared.body();
        outcomes.insert(outcome);
    });
    outcome_hook::collector = nullptr;
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
    return outcomes;
}

class ExampleOutcomes : public ::testing::TestWithParam<Compared> {};

// At each preemption bound the reduced search reaches exactly the outcomes
// the plain search reaches at that bound. Past the bound at which the plain
// search is cheap on a body, the unbounded reduced search must still reach
// every outcome the plain search reached.
TEST_P(ExampleOutcomes, AreThoseOfThePlainSearch) {
    const Compared& compared = GetParam();
    std::set<std::string> plain;
    for (const int bound : {0, 1, 2, check::kUnbounded}) {
        const bool cheap = compared.plainBound == check::kUnbounded ||
                           (bound != check::kUnbounded && bound <= compared.plainBound);
        // Past the bound at which the plain search is cheap, only the
        // unbounded search is compared: a bounded reduced search there is
        // the dearest run of all, and the corpus of small bodies
        // (tests/check/reduction_test.cpp) compares it at every bound.
        if (!cheap && bound != check::kUnbounded) continue;
        if (cheap) plain = outcomesOf(compared, check::Search::Plain, bound);
        EXPECT_FALSE(plain.empty());
        const std::set<std::string> reduced = outcomesOf(compared, check::Search::Reduced, bound);
        for (const std::string& outcome : plain)
            EXPECT_EQ(reduced.count(outcome), 1U) << "bound " << bound << ", missed: " << outcome;
        if (bound == check::kUnbounded) {
            EXPECT_EQ(reduced.size(), compared.outcomes);
        }
        if (!cheap) continue;
        for (const std::string& outcome : reduced)
            EXPECT_EQ(plain.count(outcome), 1U) << "bound " << bound << ", not plain: " << outcome;
    }
}

std::string testName(const char* text) {
    std::string name;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleOutcomes, ::testing::ValuesIn(kCompared),
                         [](const ::testing::TestParamInfo<Compared>& compared) {
                             return testName(compared.param.name);
                         });

}  // namespace
