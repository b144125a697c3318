// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Signals: setters, broadcasters and waiters on one signal, in every
// interleaving. The threads' calls are stamped, and at the end a timed wait
// tells whether a set is still pending; from that the checks below hold the
// results to what an auto-reset signal may give.

#include <sched.h>

#include "scenario.h"

namespace interleave {
namespace {

enum SignalCall { kSet, kBroadcast, kWait, kTimedWait };

constexpr unsigned int kTimeoutMs = 5;

// Applies a call to the one flag of an auto-reset signal: a set raises it, a
// wait that returns 0 finds it raised and lowers it, a wait that times out
// found it lowered and leaves it, a broadcast leaves it.
bool applySignalCall(int& flag, const Call& call) {
    switch (call.kind) {
    case kSet:
        flag = 1;
        return call.result == 0;
    case kBroadcast:
        return call.result == 0;
    case kWait:
    case kTimedWait:
        if (call.result == 0 && flag == 1) {
            flag = 0;
            return true;
        }
        return call.result == 1 && call.kind == kTimedWait && flag == 0;
    default:
        return false;
    }
}

class SignalScenario : public Scenario {
  protected:
    void setUp() override {
        check(zylSignalInit(&signal_) == 0, "zylSignalInit failed");
        zylo::check::label(signal_, "sig");
    }

    // A set pending at the end is consumed by a timed wait that returns 0 at
    // once; with none, the wait times out (every other thread has ended).
    void tearDown() override {
        history_.record(-1, kTimedWait, [this] { return zylSignalWait(signal_, 1); });
        checkResults();
        check(zylSignalDeInit(signal_) == 0, "zylSignalDeInit failed");
    }

    int set() {
        return history_.record(self(), kSet, [this] { return zylSignalSet(signal_); });
    }
    int broadcast() {
        return history_.record(self(), kBroadcast, [this] { return zylSignalBroadcast(signal_); });
    }
    int wait() {
        return history_.record(self(), kWait, [this] { return zylSignalWait(signal_, 0); });
    }
    int timedWait() {
        return history_.record(self(), kTimedWait,
                               [this] { return zylSignalWait(signal_, kTimeoutMs); });
    }
    std::string who(int thread) const {
        return thread < 0 ? std::string("main") : nameOf(thread);
    }

  private:
    void checkResults() {
        const std::vector<Call>& calls = history_.calls();
        for (const Call& call : calls) {
            const bool expected =
                call.kind == kTimedWait ? call.result == 0 || call.result == 1 : call.result == 0;
            check(expected, "%: a % returned %", who(call.thread),
                  call.kind == kSet         ? "zylSignalSet"
                  : call.kind == kBroadcast ? "zylSignalBroadcast"
                                            : "zylSignalWait",
                  call.result);
        }
        // A wait returns 0 only by consuming a set: never more of them by
        // any moment than sets begun by then. A broadcast releases nobody.
        for (const Call& wait : calls) {
            if (wait.kind == kSet || wait.kind == kBroadcast || wait.result != 0) continue;
            int consumed = 0;
            int begun = 0;
            for (const Call& call : calls) {
                if (call.kind == kSet && call.begin < wait.end) ++begun;
                if (call.kind != kSet && call.kind != kBroadcast && call.result == 0 &&
                    call.end <= wait.end) {
                    ++consumed;
                }
            }
            check(consumed <= begun,
                  "%'s zylSignalWait returned 0 with no set left for it: % waits had "
                  "returned 0 by then, and % sets had begun",
                  who(wait.thread), consumed, begun);
        }
        // Every set that found the signal clear is consumed by exactly one
        // wait or is the one still pending at the end; the signal never holds
        // two; a timed-out wait leaves the signal as it was.
        check(fits(calls, 0, applySignalCall),
              "no order of the calls fits a signal that holds at most one set: a set was lost "
              "or consumed twice, or a timed-out wait changed the signal");
    }

    void* signal_ = nullptr;
    History history_;
};

// Two sets race with one waiter, which waits once without a time limit and
// then once with one: both sets may merge into one, but neither may be lost
// while the signal is clear, nor released twice.
class TwoSettersOneWaiter : public SignalScenario {
    void run(int index) override {
        if (index < 2) {
            set();
        } else {
            wait();
            timedWait();
        }
    }
};

TEST(SignalInterleavings, TwoSettersOneWaiter) {
    expectEveryExecutionPasses<TwoSettersOneWaiter>({"setter1", "setter2", "waiter"});
}

// One setter and two waiters, one of them timed. The setter sets again once a
// waiter has returned, so that the waiter with no time limit always has a set
// to wait for: a single set would leave it waiting for ever whenever the
// timed one took it.
class OneSetterTwoWaiters : public SignalScenario {
    void run(int index) override {
        switch (index) {
        case 0:
            set();
            // A yield lets another thread run, so this loop ends once a
            // waiter has returned.
            while (returned_ == 0)
                sched_yield();
            set();
            break;
        case 1:
            wait();
            ++returned_;
            break;
        default:
            timedWait();
            ++returned_;
            break;
        }
    }
    int returned_ = 0;
};

TEST(SignalInterleavings, OneSetterTwoWaiters) {
    expectEveryExecutionPasses<OneSetterTwoWaiters>({"setter", "waiter", "timed"});
}

// A set, a broadcast and a timed waiter: the broadcast wakes the waiter but
// must not release it, and a wait that times out must leave a set that came
// too late for it pending.
class SetBroadcastTimedWaiter : public SignalScenario {
    void run(int index) override {
        switch (index) {
        case 0:
            set();
            break;
        case 1:
            broadcast();
            break;
        default:
            timedWait();
            break;
        }
    }
};

TEST(SignalInterleavings, SetBroadcastTimedWaiter) {
    expectEveryExecutionPasses<SetBroadcastTimedWaiter>({"setter", "broadcaster", "timed"});
}

const Compared kCompared[] = {
    {"two setters one waiter",
     {"setter1", "setter2", "waiter"},
     exploreScenario<TwoSettersOneWaiter>,
     1,
     1},
    {"one setter two waiters",
     {"setter", "waiter", "timed"},
     exploreScenario<OneSetterTwoWaiters>,
     1,
     1},
    {"set broadcast timed waiter",
     {"setter", "broadcaster", "timed"},
     exploreScenario<SetBroadcastTimedWaiter>,
     1,
     1},
};

INSTANTIATE_TEST_SUITE_P(Signal, SearchOutcomes, ::testing::ValuesIn(kCompared),
                         SearchOutcomes::nameOf);

}  // namespace
}  // namespace interleave
