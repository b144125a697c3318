// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Conditions: a predicate under a library mutex, waited for in the loop the
// header prescribes, by one waiter without a time limit and one with.

#include "scenario.h"

namespace interleave {
namespace {

constexpr unsigned int kTimeoutMs = 5;

// A producer makes two tokens, one at a time under the mutex: it wakes one
// waiter inside its critical section after the first, and every waiter after
// unlocking after the second. Each consumer takes one token. The consumer
// with no time limit must always get one (a waiter that checked the
// predicate under the mutex cannot miss the wake-up); the timed one may give
// up. After each wait the consumer checks what the library returned against
// what it logged.
class TokensUnderMutex : public Scenario {
    void setUp() override {
        check(zylMutexInit(&mutex_) == 0, "zylMutexInit failed");
        check(zylConditionInit(&cond_) == 0, "zylConditionInit failed");
        zylo::check::label(mutex_, "tokens.mutex");
        zylo::check::label(cond_, "tokens.cond");
    }

    void run(int index) override {
        if (index == 0) {
            produce();
        } else {
            consume(index == 1 ? 0 : kTimeoutMs);
        }
    }

    void tearDown() override {
        observe(self(), "taken", taken_, "left", tokens_);
        check(taken_ + tokens_ == 2, "% tokens taken and % left, of 2 made", taken_, tokens_);
        check(zylConditionDeInit(cond_) == 0, "zylConditionDeInit failed");
        check(zylMutexDeInit(mutex_) == 0, "zylMutexDeInit failed");
    }

    void produce() {
        check(zylMutexLock(mutex_) == 0, "zylMutexLock failed");
        ++tokens_;
        check(zylConditionSet(cond_) == 0, "zylConditionSet failed");
        check(zylMutexUnlock(mutex_) == 0, "zylMutexUnlock failed");
        check(zylMutexLock(mutex_) == 0, "zylMutexLock failed");
        ++tokens_;
        check(zylMutexUnlock(mutex_) == 0, "zylMutexUnlock failed");
        check(zylConditionBroadcast(cond_) == 0, "zylConditionBroadcast failed");
    }

    void consume(unsigned int timeoutMs) {
        const std::string me = nameOf(self());
        check(zylMutexLock(mutex_) == 0, "zylMutexLock failed");
        while (tokens_ == 0) {
            const int logged = zylo::check::logLines();
            const int result = zylConditionWait(cond_, mutex_, timeoutMs);
            observe(self(), "wait", result);
            // A wait that returned without the mutex held fails in the model
            // at the unlock below; a result other than 0 logs one line, so a
            // timed-out wait that gave 0 shows as a line too many.
            check(result == 0 || result == 2, "%'s zylConditionWait returned %", me, result);
            check(zylo::check::logLines() - logged == (result == 0 ? 0 : 1),
                  "%'s zylConditionWait returned % and logged % lines", me, result,
                  zylo::check::logLines() - logged);
            if (result == 2) break;
        }
        observe(self(), tokens_ > 0 ? "took" : "none");
        if (tokens_ > 0) {
            --tokens_;
            ++taken_;
        } else {
            check(timeoutMs != 0, "% stopped waiting with no token", me);
        }
        check(zylMutexUnlock(mutex_) == 0, "zylMutexUnlock failed");
    }

    void* mutex_ = nullptr;
    void* cond_ = nullptr;
    int tokens_ = 0;  // guarded by mutex_, as is taken_
    int taken_ = 0;
};

TEST(ConditionInterleavings, TokensUnderMutex) {
    expectEveryExecutionPasses<TokensUnderMutex>({"producer", "waiter", "timed"});
}

const Compared kCompared[] = {
    {"tokens under mutex",
     {"producer", "waiter", "timed"},
     exploreScenario<TokensUnderMutex>,
     1,
     1},
};

INSTANTIATE_TEST_SUITE_P(Condition, SearchOutcomes, ::testing::ValuesIn(kCompared),
                         SearchOutcomes::nameOf);

}  // namespace
}  // namespace interleave
