// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Barriers: as many threads as the barrier's count, round after round, with
// spurious wake-ups. Each thread's k-th wait belongs to round k, so the
// stamps around the waits show who arrived and who left when.

#include "scenario.h"

namespace interleave {
namespace {

template <int kThreads, int kRounds>
class BarrierRounds : public Scenario {
    void setUp() override {
        check(zylBarrierInit(&barrier_, kThreads) == 0, "zylBarrierInit failed");
        zylo::check::label(barrier_, "barrier");
    }

    void run(int /*index*/) override {
        for (int round = 1; round <= kRounds; ++round) {
            const int result = history_.record(
                self(), round, [this] { return zylBarrierWaitForThreads(barrier_); });
            check(result == 0, "%: zylBarrierWaitForThreads returned % in round %", nameOf(self()),
                  result, round);
        }
    }

    // Nobody leaves round k before all of round k have arrived, so every round
    // is made of exactly one arrival of each thread. Nobody is left behind:
    // an execution in which some thread never gets through ends in deadlock.
    void tearDown() override {
        const std::vector<Call>& calls = history_.calls();
        for (const Call& left : calls) {
            for (const Call& arrived : calls) {
                check(arrived.kind != left.kind || arrived.begin < left.end,
                      "% left round % before % arrived in it", nameOf(left.thread), left.kind,
                      nameOf(arrived.thread));
            }
        }
        check(calls.size() == static_cast<size_t>(kThreads * kRounds), "% waits passed, not %",
              calls.size(), kThreads * kRounds);
        check(zylBarrierDeInit(barrier_) == 0, "zylBarrierDeInit failed");
    }

    void* barrier_ = nullptr;
    History history_;
};

TEST(BarrierInterleavings, TwoThreadsThreeRounds) {
    zylo::check::Options options = scenarioOptions();
    options.spuriousWakeups = 2;
    expectEveryExecutionPasses<BarrierRounds<2, 3>>({"first", "second"}, options);
}

// Three threads for two rounds, every schedule: about 3,000 executions of the
// reduced search, where the plain one takes over 10^5 for two preemptions.
TEST(BarrierInterleavings, ThreeThreadsTwoRounds) {
    expectEveryExecutionPasses<BarrierRounds<3, 2>>({"first", "second", "third"});
}

const Compared kCompared[] = {
    {"two threads three rounds", {"first", "second"}, exploreScenario<BarrierRounds<2, 3>>, 2, 2},
    {"three threads two rounds",
     {"first", "second", "third"},
     exploreScenario<BarrierRounds<3, 2>>,
     1,
     1},
};

INSTANTIATE_TEST_SUITE_P(Barrier, SearchOutcomes, ::testing::ValuesIn(kCompared),
                         SearchOutcomes::nameOf);

}  // namespace
}  // namespace interleave
