// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checks of the work queue in work_queue.h.
//
// The check explores every interleaving of the producer and the two
// consumers within the default bounds and expects each item to be taken
// exactly once. The planted-bug variants below are the mistakes this kind of
// code is prone to; each must fail, with the kind of failure it causes.

#include "work_queue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zylo_check.h"
#include "zylo_check_gtest.h"

namespace work_queue {
namespace {

check::Options optionsFor(const char* name) {
    check::Options options;
    options.name = name;
    return options;
}

TEST(WorkQueueCheck, EveryItemIsTakenOnce) {
    check::Options options = optionsFor("work queue");
    // Four threads that block often: every schedule, with no preemption
    // bound, is about 10,000 executions of the reduced search (the plain
    // search takes 10^5 for one preemption, over a million for two).
    options.preemptions = check::kUnbounded;
    // A budget of executions, well above what the check needs, and none of
    // seconds: the verdict is then the same on a slow or busy machine (or
    // under a sanitizer) as on a fast one.
    options.maxExecutions = 100000;
    options.maxSeconds = 0;
    ZYLO_EXPECT_PASS(options, [] { producerAndTwoConsumers(Bug::None); });
}

// The random search samples the same body: a pass is no proof, and its line
// says how likely a bug of the depth searched would have been hit.
TEST(WorkQueueCheck, PassesTheRandomSearch) {
    check::Options options = optionsFor("work queue, random search");
    options.search = check::Search::Random;
    ZYLO_EXPECT_PASS(options, [] { producerAndTwoConsumers(Bug::None); });
}

TEST(WorkQueueCheck, MovesInOneLockOrderNeverDeadlock) {
    ZYLO_EXPECT_PASS(optionsFor("work queue moves"), [] { twoMovers(Bug::None); });
}

// The planted bugs: each must be reported, with its kind of failure.
struct Planted {
    const char* name;
    void (*body)(Bug);
    Bug bug;
    check::Failure failure;
    const char* message;  // a part of the failure's message
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Planted& entry, std::ostream* out) {
    *out << entry.name;
}

class WorkQueueBug : public ::testing::TestWithParam<Planted> {};

TEST_P(WorkQueueBug, IsReported) {
    const Planted& planted = GetParam();
    const check::Result result =
        check::explore(optionsFor(planted.name), [&planted] { planted.body(planted.bug); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    EXPECT_NE(result.message.find(planted.message), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("ZYLO_CHECK_REPLAY="), std::string::npos);
}

// The random search finds each within its runs, too: what a check of a
// program too large to explore would do.
TEST_P(WorkQueueBug, IsFoundByTheRandomSearch) {
    const Planted& planted = GetParam();
    check::Options options = optionsFor(planted.name);
    options.search = check::Search::Random;
    const check::Result result = check::explore(options, [&planted] { planted.body(planted.bug); });
    EXPECT_EQ(result.failure, planted.failure) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, WorkQueueBug,
    ::testing::Values(Planted{"work queue, if for while", producerAndTwoConsumers,
                              Bug::IfInsteadOfWhile, check::Failure::Expectation,
                              "takes an item from an empty queue"},
                      Planted{"work queue, closed outside the mutex", producerAndTwoConsumers,
                              Bug::PredicateOutsideMutex, check::Failure::Deadlock,
                              "no time limit"},
                      Planted{"work queue moves, opposite lock orders", twoMovers,
                              Bug::OppositeLockOrder, check::Failure::Deadlock, "the cycle"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
        switch (planted.param.bug) {
        case Bug::IfInsteadOfWhile:
            return std::string("IfInsteadOfWhile");
        case Bug::PredicateOutsideMutex:
            return std::string("PredicateOutsideMutex");
        case Bug::OppositeLockOrder:
            return std::string("OppositeLockOrder");
        case Bug::None:
            break;
        }
        return std::string("None");
    });

}  // namespace
}  // namespace work_queue
