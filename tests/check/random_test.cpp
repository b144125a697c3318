// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The random search: the same seed gives the same runs, a failing run's
// token replays it alone, the summary states the chances, and planted bugs
// of known depth are hit at least as often as the stated bound per run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;

check::Options randomOptions(const char* name, int depth) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.search = check::Search::Random;
    options.depth = depth;
    return options;
}

void* start(ThreadEntry routine, void* arg) {
    void* thread = nullptr;
    zylThreadCreate(routine, arg, &thread);
    return thread;
}

void runTwo(ThreadEntry first, ThreadEntry second) {
    void* a = start(first, nullptr);
    void* b = start(second, nullptr);
    zylThreadJoin(a, nullptr);
    zylThreadJoin(b, nullptr);
}

void* mutex;
int shared;

void locked(void (*action)()) {
    zylMutexLock(mutex);
    action();
    zylMutexUnlock(mutex);
}

// An increment that reads under the mutex, unlocks, and writes under it
// again: lost when the other thread reads before the write (depth 2).
int increment(void* /*unused*/) {
    int read = 0;
    zylMutexLock(mutex);
    read = shared;
    zylMutexUnlock(mutex);
    zylMutexLock(mutex);
    shared = read + 1;
    zylMutexUnlock(mutex);
    return 0;
}

void lostIncrement() {
    zylMutexInit(&mutex);
    shared = 0;
    runTwo(increment, increment);
    zylMutexDeInit(mutex);
    check::expect(shared == 2, "an increment was lost");
}

// Four steps that each move `shared` on only from the stage before: all four
// happen only in the order first, second, first, second (depth 3).
int firstSteps(void* /*unused*/) {
    locked([] { shared = shared == 0 ? 1 : shared; });
    locked([] { shared = shared == 2 ? 3 : shared; });
    return 0;
}

int secondSteps(void* /*unused*/) {
    locked([] { shared = shared == 1 ? 2 : shared; });
    locked([] { shared = shared == 3 ? 4 : shared; });
    return 0;
}

void alternatingSteps() {
    zylMutexInit(&mutex);
    shared = 0;
    runTwo(firstSteps, secondSteps);
    zylMutexDeInit(mutex);
    check::expect(shared != 4, "the steps alternated");
}

// The lock-order deadlock: each thread takes one mutex, then the other's
// (depth 2).
void* pair[2];

int lockForwards(void* /*unused*/) {
    zylMutexLock(pair[0]);
    zylMutexLock(pair[1]);
    zylMutexUnlock(pair[1]);
    zylMutexUnlock(pair[0]);
    return 0;
}

int lockBackwards(void* /*unused*/) {
    zylMutexLock(pair[1]);
    zylMutexLock(pair[0]);
    zylMutexUnlock(pair[0]);
    zylMutexUnlock(pair[1]);
    return 0;
}

void oppositeLockOrders() {
    zylMutexInit(&pair[0]);
    zylMutexInit(&pair[1]);
    runTwo(lockForwards, lockBackwards);
    zylMutexDeInit(pair[0]);
    zylMutexDeInit(pair[1]);
}

struct Planted {
    const char* name;
    void (*body)();
    int depth;
    check::Failure failure;
};

// A case's name, for the test's name and its output, the same in every build.
void PrintTo(const Planted& entry, std::ostream* out) {
    *out << entry.name;
}

const Planted kPlanted[] = {
    {"lost increment", lostIncrement, 2, check::Failure::Expectation},
    {"alternating steps", alternatingSteps, 3, check::Failure::Expectation},
    {"opposite lock orders", oppositeLockOrders, 2, check::Failure::Deadlock},
};

class RandomSearch : public ::testing::TestWithParam<Planted> {};

// Searches with one seed after another, each until its first failure: the
// failures over all runs made is the rate per run, which the bound stated
// by each search (from the threads and steps it saw) must not exceed.
TEST_P(RandomSearch, HitsAPlantedBugAtLeastAtTheStatedRate) {
    const Planted& planted = GetParam();
    constexpr int kSearches = 100;
    long runs = 0;
    int failures = 0;
    double bound = 0;
    for (int seed = 1; seed <= kSearches; ++seed) {
        check::Options options = randomOptions(planted.name, planted.depth);
        options.seed = static_cast<unsigned long long>(seed);
        options.runs = 200;
        const check::Result result = check::explore(options, planted.body);
        runs += result.executions;
        if (result.verdict == check::Verdict::Failed) {
            ++failures;
            EXPECT_EQ(result.failure, planted.failure) << result.report;
        }
        ASSERT_GT(result.threads, 0);
        ASSERT_GT(result.steps, 0);
        bound = std::max(bound, result.chancePerRun);
    }
    const double rate = static_cast<double>(failures) / static_cast<double>(runs);
    EXPECT_GE(rate, bound) << failures << " failures in " << runs << " runs";
    std::printf("%s, depth %d: %d failures in %ld runs, %.4f per run, bound %.4f\n", planted.name,
                planted.depth, failures, runs, rate, bound);
}

INSTANTIATE_TEST_SUITE_P(Planted, RandomSearch, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& planted) {
                             std::string name;
                             for (const char* c = planted.param.name; *c != '\0'; ++c) {
                                 if (*c != ' ') name += *c;
                             }
                             return name;
                         });

TEST(RandomSearchRuns, TheSameSeedGivesTheSameRunsAndTheTokenReplaysTheFailure) {
    check::Options options = randomOptions("random replay", 2);
    options.seed = 7;
    // The random search runs unbounded whatever the option says, and a token
    // names a bound that differs from the options'.
    options.preemptions = 2;
    const check::Result first = check::explore(options, lostIncrement);
    const check::Result again = check::explore(options, lostIncrement);
    ASSERT_EQ(first.verdict, check::Verdict::Failed) << first.summary;
    EXPECT_EQ(again.executions, first.executions);
    EXPECT_EQ(again.token, first.token);
    EXPECT_EQ(again.report, first.report);
    EXPECT_NE(first.token.find("-PU-"), std::string::npos) << first.token;

    setenv("ZYLO_CHECK_REPLAY", first.token.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    const check::Result replay = check::explore(options, lostIncrement);
    unsetenv("ZYLO_CHECK_REPLAY");  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(replay.executions, 1);
    EXPECT_EQ(replay.verdict, check::Verdict::Failed);
    EXPECT_EQ(replay.message, first.message);
    EXPECT_EQ(replay.token, first.token);
}

TEST(RandomSearchRuns, ASummaryStatesTheChances) {
    check::Options options = randomOptions("random pass", 3);
    options.runs = 50;
    const check::Result passed = check::explore(options, [] {
        zylMutexInit(&mutex);
        shared = 0;
        runTwo(firstSteps, firstSteps);
        zylMutexDeInit(mutex);
    });
    ASSERT_EQ(passed.verdict, check::Verdict::Sampled) << passed.report;
    EXPECT_TRUE(passed.passed());
    EXPECT_EQ(passed.executions, 50);
    EXPECT_EQ(passed.threads, 3);
    EXPECT_GT(passed.steps, 2);
    const double k = static_cast<double>(passed.steps);
    EXPECT_DOUBLE_EQ(passed.chancePerRun, 1 / (3 * k * k));
    EXPECT_NEAR(passed.chance, 1 - std::pow(1 - passed.chancePerRun, 50), 1e-12);
    const std::string stated = "3 threads, " + std::to_string(passed.steps) +
                               " steps, depth 3: a bug of that depth is hit with at least 1/(3*" +
                               std::to_string(passed.steps) + "^2)";
    EXPECT_NE(passed.summary.find("passed 50 random runs"), std::string::npos) << passed.summary;
    EXPECT_NE(passed.summary.find(stated), std::string::npos) << passed.summary;

    options.runs = 1000;
    options.depth = 2;
    const check::Result failed = check::explore(options, lostIncrement);
    ASSERT_EQ(failed.verdict, check::Verdict::Failed);
    EXPECT_NE(failed.summary.find("found at run " + std::to_string(failed.executions) + " of 1000"),
              std::string::npos)
        << failed.summary;
    EXPECT_NE(failed.report.find("ZYLO_CHECK_REPLAY=" + failed.token), std::string::npos);

    // A failure at the first run states its chance over one run, in the singular.
    const check::Result first =
        check::explore(options, [] { check::expect(false, "fails in every run"); });
    ASSERT_EQ(first.executions, 1) << first.summary;
    EXPECT_NE(first.summary.find(" over 1 run"), std::string::npos) << first.summary;
    EXPECT_EQ(first.summary.find(" over 1 runs"), std::string::npos) << first.summary;
}

}  // namespace
