// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checks of the standard C++ work queue in std_queue.h: every item is
// taken once, and each planted bug must fail, with the kind of failure it
// causes.

#include "std_queue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zylo_check.h"
#include "zylo_check_gtest.h"

namespace std_queue {
namespace {

TEST(StdQueueCheck, EveryItemIsTakenOnce) {
    check::Options options;
    options.name = "std queue";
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

struct Planted {
    const char* name;
    Bug bug;
    check::Failure failure;
    const char* message;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Planted& entry, std::ostream* out) {
    *out << entry.name;
}

class StdQueueBug : public ::testing::TestWithParam<Planted> {};

TEST_P(StdQueueBug, IsReported) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    const check::Result result =
        check::explore(options, [&planted] { producerAndTwoConsumers(planted.bug); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    EXPECT_NE(result.message.find(planted.message), std::string::npos) << result.report;
}

// The random search finds each within its runs, too: what a check of a
// program too large to explore would do.
TEST_P(StdQueueBug, IsFoundByTheRandomSearch) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    options.search = check::Search::Random;
    const check::Result result =
        check::explore(options, [&planted] { producerAndTwoConsumers(planted.bug); });
    EXPECT_EQ(result.failure, planted.failure) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, StdQueueBug,
    ::testing::Values(Planted{"std queue, if for while", Bug::IfInsteadOfWhile,
                              check::Failure::Expectation, "takes an item from an empty queue"},
                      Planted{"std queue, closed outside the mutex", Bug::PredicateOutsideMutex,
                              check::Failure::Deadlock, "no time limit"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
        return std::string(planted.param.bug == Bug::IfInsteadOfWhile ? "IfInsteadOfWhile"
                                                                      : "PredicateOutsideMutex");
    });

}  // namespace
}  // namespace std_queue
