// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Lifetimes: who may free an object, and when. The model ends each platform
// object at its destroy, so any call another thread still makes on it after
// that fails the execution. First the one-shot hand-off: a setter sets a
// signal once, and the waiter frees the signal as soon as its wait has
// returned 0, without waiting for the setter to return from zylSignalSet.
// Then the condition and the barrier, freed as early as their contracts allow,
// and a little earlier, which must fail.

#include <sched.h>

#include "scenario.h"

namespace interleave {
namespace {

constexpr unsigned int kTimeoutMs = 5;

class HandOff : public Scenario {
  protected:
    void setUp() override {
        check(zylSignalInit(&signal_) == 0, "zylSignalInit failed");
        zylo::check::label(signal_, "sig");
    }

    void tearDown() override {
        check(freed_, "the waiter did not free the signal");
    }

    void set() {
        const int result = zylSignalSet(signal_);
        check(result == 0, "zylSignalSet returned %", result);
    }

    int wait(unsigned int timeoutMs) {
        const int result = zylSignalWait(signal_, timeoutMs);
        observe(self(), "wait", result);
        return result;
    }

    void free() {
        const int result = zylSignalDeInit(signal_);
        check(result == 0, "zylSignalDeInit returned %", result);
        freed_ = true;
    }

    void* signal_ = nullptr;
    bool freed_ = false;
};

// The waiter waits with no time limit.
class HandOffUntimed : public HandOff {
    void run(int index) override {
        if (index == 0) {
            set();
        } else {
            const int result = wait(0);
            check(result == 0, "zylSignalWait returned %", result);
            free();
        }
    }
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalAfterAnUntimedWait) {
    expectEveryExecutionPasses<HandOffUntimed>({"setter", "waiter"});
}

// The waiter waits with a time limit; should that run out first, it waits
// again with none, since the set is still to come.
class HandOffTimed : public HandOff {
    void run(int index) override {
        if (index == 0) {
            set();
        } else {
            int result = wait(kTimeoutMs);
            if (result == 1) result = wait(0);
            check(result == 0, "zylSignalWait returned %", result);
            free();
        }
    }
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalAfterATimedWait) {
    expectEveryExecutionPasses<HandOffTimed>({"setter", "waiter"});
}

// The set comes first: the waiter starts only once the setter is inside
// zylSignalSet, so it finds the set pending and never blocks on the
// condition variable, while the setter may not have returned yet.
class HandOffSetFirst : public HandOff {
    void run(int index) override {
        if (index == 0) {
            setting_ = true;
            set();
        } else {
            // A yield lets another thread run, so this loop ends once the
            // setter is inside zylSignalSet.
            while (!setting_)
                sched_yield();
            const int result = wait(0);
            check(result == 0, "zylSignalWait returned %", result);
            free();
        }
    }
    bool setting_ = false;
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalWhenTheSetCameFirst) {
    expectEveryExecutionPasses<HandOffSetFirst>({"setter", "waiter"});
}

// A producer makes a predicate true under the mutex and wakes the waiter; the
// waiter, once it finds the predicate true, frees the condition and the mutex
// while the producer may not have returned from its last call yet.
template <bool kWakeUnderMutex>
class ConditionHandOff : public Scenario {
    void setUp() override {
        check(zylMutexInit(&mutex_) == 0, "zylMutexInit failed");
        check(zylConditionInit(&cond_) == 0, "zylConditionInit failed");
        zylo::check::label(mutex_, "ready.mutex");
        zylo::check::label(cond_, "ready.cond");
    }

    void run(int index) override {
        if (index == 0) {
            check(zylMutexLock(mutex_) == 0, "zylMutexLock failed");
            ready_ = true;
            if (kWakeUnderMutex) check(zylConditionSet(cond_) == 0, "zylConditionSet failed");
            check(zylMutexUnlock(mutex_) == 0, "zylMutexUnlock failed");
            if (!kWakeUnderMutex) check(zylConditionSet(cond_) == 0, "zylConditionSet failed");
        } else {
            check(zylMutexLock(mutex_) == 0, "zylMutexLock failed");
            while (!ready_) {
                const int result = zylConditionWait(cond_, mutex_, 0);
                observe(self(), "wait", result);
                check(result == 0, "zylConditionWait returned %", result);
            }
            check(zylMutexUnlock(mutex_) == 0, "zylMutexUnlock failed");
            check(zylConditionDeInit(cond_) == 0, "zylConditionDeInit failed");
            check(zylMutexDeInit(mutex_) == 0, "zylMutexDeInit failed");
        }
    }

    void* mutex_ = nullptr;
    void* cond_ = nullptr;
    bool ready_ = false;  // guarded by mutex_
};

TEST(LifetimeInterleavings, WaiterFreesTheConditionWokenUnderTheMutex) {
    expectEveryExecutionPasses<ConditionHandOff<true>>({"producer", "waiter"});
}

// The same with the wake made after the unlock: the waiter can see the
// predicate, and free the condition, before that wake is made.
TEST(LifetimeInterleavings, AWakeAfterTheUnlockCanFindTheConditionFreed) {
    expectSomeExecutionFails<ConditionHandOff<false>>(
        {"producer", "waiter"}, zylo::check::Failure::Misuse,
        "producer calls pthread_cond_signal on ready.cond, which was destroyed at step");
}

// The first thread to return from the last round frees the barrier at once.
// That is the arrival that completed the round, and the thread it released
// is still inside zylBarrierWaitForThreads.
class BarrierFreedOnReturn : public Scenario {
    void setUp() override {
        check(zylBarrierInit(&barrier_, 2) == 0, "zylBarrierInit failed");
        zylo::check::label(barrier_, "barrier");
    }

    void run(int /*index*/) override {
        check(zylBarrierWaitForThreads(barrier_) == 0, "zylBarrierWaitForThreads failed");
        if (++returned_ == 1) {
            check(zylBarrierDeInit(barrier_) == 0, "zylBarrierDeInit failed");
        }
    }

    void* barrier_ = nullptr;
    int returned_ = 0;
};

TEST(LifetimeInterleavings, TheFirstThreadBackFromTheBarrierCannotFreeIt) {
    expectSomeExecutionFails<BarrierFreedOnReturn>({"first", "second"},
                                                   zylo::check::Failure::Misuse, "destroy");
}

// The scenarios above that pass; the ones that must fail end their
// exploration at the first failure, which leaves no set of outcomes to
// compare.
const Compared kCompared[] = {
    {"untimed hand-off", {"setter", "waiter"}, exploreScenario<HandOffUntimed>, 2, 1},
    {"timed hand-off", {"setter", "waiter"}, exploreScenario<HandOffTimed>, 2, 1},
    {"hand-off with the set first", {"setter", "waiter"}, exploreScenario<HandOffSetFirst>, 2, 1},
    {"condition woken under the mutex",
     {"producer", "waiter"},
     exploreScenario<ConditionHandOff<true>>,
     2,
     1},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, SearchOutcomes, ::testing::ValuesIn(kCompared),
                         SearchOutcomes::nameOf);

}  // namespace
}  // namespace interleave
