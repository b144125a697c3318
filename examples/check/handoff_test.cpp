// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checks of the one-shot hand-off in handoff.h: the value arrives and
// the signal is freed safely, whether the timed wait returns 0 or times out;
// each planted bug must fail, with the kind of failure it causes.

#include "handoff.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "zylo_check.h"
#include "zylo_check_gtest.h"

namespace handoff {
namespace {

TEST(HandOffCheck, TheValueArrivesAndTheSignalIsFreedSafely) {
    check::Options options;
    options.name = "hand-off";
    ZYLO_EXPECT_PASS(options, [] { handOff(Bug::None); });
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
}  // namespace handoff
