// SPDX-License-Identifier: Apache-2.0
// Lifetimes: the one-shot hand-off. A setter sets a signal once, and the
// waiter frees the signal as soon as its wait has returned 0, without waiting
// for the setter to return from zylSignalSet. The model ends each platform
// object at its destroy, so any call the setter still makes on the signal's
// mutex or condition variable after that fails the execution.

#include "scenario.h"
#include "zylo_common.h"

namespace interleave {
namespace {

constexpr unsigned int kTimeoutMs = 5;

class HandOff : public Scenario {
  protected:
    void setUp() override {
        label("sig");
        check(zylSignalInit(&signal_) == 0, "zylSignalInit failed");
    }

    void tearDown() override {
        check(freed_, "the waiter did not free the signal");
    }

    void set() {
        note("zylSignalSet(sig)", "begins");
        const int result = zylSignalSet(signal_);
        note("zylSignalSet(sig)", "returns", result);
        check(result == 0, "zylSignalSet returned %d", result);
    }

    int wait(unsigned int timeoutMs) {
        note(timeoutMs == 0 ? "zylSignalWait(sig, 0)" : "zylSignalWait(sig, 5)", "begins");
        const int result = zylSignalWait(signal_, timeoutMs);
        note("zylSignalWait", "returns", result);
        return result;
    }

    void free() {
        note("zylSignalDeInit(sig)", "begins");
        const int result = zylSignalDeInit(signal_);
        note("zylSignalDeInit(sig)", "returns", result);
        check(result == 0, "zylSignalDeInit returned %d", result);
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
            check(result == 0, "zylSignalWait returned %d", result);
            free();
        }
    }
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalAfterAnUntimedWait) {
    expectEveryExecutionPasses(planOf<HandOffUntimed>({"setter", "waiter"}));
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
            check(result == 0, "zylSignalWait returned %d", result);
            free();
        }
    }
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalAfterATimedWait) {
    expectEveryExecutionPasses(planOf<HandOffTimed>({"setter", "waiter"}));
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
            await([this] { return setting_; }, "the setter is inside zylSignalSet");
            const int result = wait(0);
            check(result == 0, "zylSignalWait returned %d", result);
            free();
        }
    }
    bool setting_ = false;
};

TEST(LifetimeInterleavings, WaiterFreesTheSignalWhenTheSetCameFirst) {
    expectEveryExecutionPasses(planOf<HandOffSetFirst>({"setter", "waiter"}));
}

}  // namespace
}  // namespace interleave
