// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Mutexes: lock, try-lock and unlock from two threads, in every interleaving.

#include <errno.h>
#include <sched.h>

#include "scenario.h"

namespace interleave {
namespace {

enum MutexCall { kLock, kTrylock, kUnlock };

constexpr int kFree = -1;

// Applies a call to a mutex's holder.
bool applyMutexCall(int& holder, const Call& call) {
    switch (call.kind) {
    case kLock:
    case kTrylock:
        if (call.result == 0 && holder == kFree) {
            holder = call.thread;
            return true;
        }
        return call.kind == kTrylock && call.result == EBUSY && holder != kFree &&
               holder != call.thread;
    case kUnlock:
        if (call.result != 0 || holder != call.thread) return false;
        holder = kFree;
        return true;
    default:
        return false;
    }
}

// One thread locks, then tries; the other tries, then locks. Each holds the
// mutex for a critical section that checks nobody else is in it.
class LockAndTry : public Scenario {
    void setUp() override {
        check(zylMutexInit(&mutex_) == 0, "zylMutexInit failed");
        zylo::check::label(mutex_, "m");
    }

    void run(int index) override {
        if (index == 0) {
            lock();
            tryLock();
        } else {
            tryLock();
            lock();
        }
    }

    void tearDown() override {
        const std::vector<Call>& calls = history_.calls();
        // A try-lock gives EBUSY only while another thread holds the mutex,
        // and 0 only while nobody does.
        for (const Call& tried : calls) {
            if (tried.kind != kTrylock) continue;
            bool maybeHeld = false;   // another's hold overlaps the try, at its widest
            bool surelyHeld = false;  // another's hold covers the try, at its narrowest
            for (const Call& taken : calls) {
                if (taken.thread == tried.thread || taken.kind == kUnlock || taken.result != 0) {
                    continue;
                }
                const Call* released = releaseOf(taken);
                const long releasedEnd = released != nullptr ? released->end : kNever;
                const long releasedBegin = released != nullptr ? released->begin : kNever;
                maybeHeld = maybeHeld || (taken.begin < tried.end && tried.begin < releasedEnd);
                surelyHeld = surelyHeld || (taken.end < tried.begin && tried.end < releasedBegin);
            }
            check(tried.result != EBUSY || maybeHeld,
                  "%'s zylMutexTryLock gave EBUSY while nobody held the mutex",
                  nameOf(tried.thread));
            check(tried.result != 0 || !surelyHeld,
                  "%'s zylMutexTryLock took the mutex while another thread held it",
                  nameOf(tried.thread));
        }
        check(fits(calls, kFree, applyMutexCall),
              "no order of the calls fits a mutex held by one thread at a time");
        check(zylMutexDeInit(mutex_) == 0, "zylMutexDeInit failed");
    }

    void lock() {
        const int result = history_.record(self(), kLock, [this] { return zylMutexLock(mutex_); });
        check(result == 0, "zylMutexLock returned %", result);
        criticalSection();
    }

    void tryLock() {
        const int result =
            history_.record(self(), kTrylock, [this] { return zylMutexTryLock(mutex_); });
        check(result == 0 || result == EBUSY, "zylMutexTryLock returned %", result);
        if (result == 0) criticalSection();
    }

    void criticalSection() {
        check(inside_ == kFree, "% is in the critical section while % is", nameOf(self()),
              nameOf(inside_));
        inside_ = self();
        // A scheduling point inside, where the other thread may run.
        sched_yield();
        inside_ = kFree;
        const int result =
            history_.record(self(), kUnlock, [this] { return zylMutexUnlock(mutex_); });
        check(result == 0, "zylMutexUnlock returned %", result);
    }

    // The unlock that ended the hold `taken` began.
    const Call* releaseOf(const Call& taken) const {
        for (const Call& call : history_.calls()) {
            if (call.thread == taken.thread && call.kind == kUnlock && call.begin > taken.end) {
                return &call;
            }
        }
        return nullptr;
    }

    static constexpr long kNever = 1L << 40;
    void* mutex_ = nullptr;
    int inside_ = kFree;
    History history_;
};

TEST(MutexInterleavings, LockAndTry) {
    expectEveryExecutionPasses<LockAndTry>({"locker", "trier"});
}

const Compared kCompared[] = {
    {"lock and try", {"locker", "trier"}, exploreScenario<LockAndTry>, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Mutex, SearchOutcomes, ::testing::ValuesIn(kCompared),
                         SearchOutcomes::nameOf);

}  // namespace
}  // namespace interleave
