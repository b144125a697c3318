// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Barriers: as many threads as the barrier's count, round after round, with
// spurious wake-ups. Each thread's k-th wait belongs to round k, so the
// stamps around the waits show who arrived and who left when.

#include "scenario.h"
#include "zylo_common.h"

namespace interleave {
namespace {

template <int kThreads, int kRounds>
class BarrierRounds : public Scenario {
    void setUp() override {
        label("barrier");
        check(zylBarrierInit(&barrier_, kThreads) == 0, "zylBarrierInit failed");
    }

    void run(int /*index*/) override {
        for (int round = 1; round <= kRounds; ++round) {
            const int result = history_.record(round, "zylBarrierWaitForThreads(barrier)", [this] {
                return zylBarrierWaitForThreads(barrier_);
            });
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
    Bounds bounds;
    bounds.spuriousWakes = 2;
    expectEveryExecutionPasses(planOf<BarrierRounds<2, 3>>({"first", "second"}, bounds));
}

// Three threads for two rounds: complete, this is close to a million
// executions, so the switches away from a thread that could have gone on are
// bounded by three. The barrier's ordering faults (a count reset after the
// unlock, an early arrival that waits on the count instead of the round) show
// with one or none; the two threads above, explored completely, cover the
// protocol without a bound.
TEST(BarrierInterleavings, ThreeThreadsTwoRounds) {
    Bounds bounds;
    bounds.preemptions = 3;
    bounds.spuriousWakes = 1;
    expectEveryExecutionPasses(planOf<BarrierRounds<3, 2>>({"first", "second", "third"}, bounds));
}

}  // namespace
}  // namespace interleave
