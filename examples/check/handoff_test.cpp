// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A one-shot hand-off on zylSignal*, and its checks.
//
// The main thread starts a worker that computes a value and sets a signal
// once; the main thread waits for it with a time limit of 100 ms. When the
// wait returns 0 the value is there, and the signal may be freed at once,
// even while the worker is still inside zylSignalSet (the header allows it).
// When the wait times out the set may still come, so the worker is joined
// before the signal is freed. The checker lets the timed wait time out in
// some executions and not in others, so both paths are explored.

#include <gtest/gtest.h>

#include <string>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;

enum class Bug {
    None,
    FreedAfterTimeout,  // the signal is freed after a timed-out wait, before the join
    NeverJoined,        // the worker is neither joined nor released
};

struct HandOff {
    void* done = nullptr;
    int value = 0;  // written by the worker before its set
};

int worker(void* raw) {
    auto* handOff = static_cast<HandOff*>(raw);
    handOff->value = 42;
    zylSignalSet(handOff->done);
    return 0;
}

void handOff(Bug bug) {
    HandOff handOff;
    zylSignalInit(&handOff.done);
    check::label(handOff.done, "done");
    void* thread = nullptr;
    zylThreadCreate(worker, &handOff, &thread);
    check::label(thread, "worker");
    const int waited = zylSignalWait(handOff.done, 100);
    if (waited == 0) {
        check::expect(handOff.value == 42, "the wait returned 0 before the value was written");
        zylSignalDeInit(handOff.done);
        if (bug != Bug::NeverJoined) zylThreadJoin(thread, nullptr);
        return;
    }
    if (bug == Bug::FreedAfterTimeout) zylSignalDeInit(handOff.done);
    if (bug != Bug::NeverJoined) zylThreadJoin(thread, nullptr);
    if (bug != Bug::FreedAfterTimeout) zylSignalDeInit(handOff.done);
}

TEST(HandOffCheck, TheValueArrivesAndTheSignalIsFreedSafely) {
    check::Options options;
    options.name = "hand-off";
    const check::Result result = check::explore(options, [] { handOff(Bug::None); });
    EXPECT_TRUE(result.passed()) << result.report;
}

struct Planted {
    const char* name;
    Bug bug;
    check::Failure failure;
    const char* message;
};

class HandOffBug : public ::testing::TestWithParam<Planted> {};

TEST_P(HandOffBug, IsReported) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    const check::Result result = check::explore(options, [&planted] { handOff(planted.bug); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    EXPECT_NE(result.message.find(planted.message), std::string::npos) << result.report;
}

// The random search finds each within its runs, too: what a check of a
// program too large to explore would do.
TEST_P(HandOffBug, IsFoundByTheRandomSearch) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    options.search = check::Search::Random;
    const check::Result result = check::explore(options, [&planted] { handOff(planted.bug); });
    EXPECT_EQ(result.failure, planted.failure) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, HandOffBug,
    ::testing::Values(Planted{"hand-off, freed after a timeout", Bug::FreedAfterTimeout,
                              check::Failure::Misuse, "which was destroyed at step"},
                      Planted{"hand-off, never joined", Bug::NeverJoined, check::Failure::Leak,
                              "worker (started at step"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
        return std::string(planted.param.bug == Bug::FreedAfterTimeout ? "FreedAfterTimeout"
                                                                       : "NeverJoined");
    });

}  // namespace
