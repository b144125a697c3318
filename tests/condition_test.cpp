// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "log_capture.h"
#include "test_threads.h"
#include "zylo_common.h"

namespace {

// Checks the results and log lines of the condition calls: null handles, waking with nobody
// waiting, a wait that times out, and waiters woken singly or together. The fixture gives each of
// its tests a fresh condition and mutex and empties the log first, so a test can compare exactly
// the lines it caused. The wake tests depend on an order: startWaiters returns with the mutex
// held, the test signals and unlocks, and joinWaiters then checks what each wait returned.
constexpr int kInfo = 4;
constexpr int kError = 6;

// A condition and the caller's mutex that guards its predicate.
class ConditionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zylConditionInit(&cond_), 0);
        ASSERT_EQ(zylMutexInit(&mutex_), 0);
        takeLogLines();
    }
    void TearDown() override {
        EXPECT_EQ(zylConditionDeInit(cond_), 0);
        EXPECT_EQ(zylMutexDeInit(mutex_), 0);
    }
    // Tries the lock from a new thread, so that a hold by the calling thread shows up as EBUSY.
    // The join comes before the result is read.
    bool heldByAnotherThread() {
        int result = -1;
        std::thread([&] { result = zylMutexTryLock(mutex_); }).join();
        if (result == 0) zylMutexUnlock(mutex_);
        return result == EBUSY;
    }
    void* cond_ = nullptr;
    void* mutex_ = nullptr;
};

TEST(ConditionNullHandle, WaitLogsAnErrorAndOtherCallsReturnOneSilently) {
    void* mutex = nullptr;
    void* cond = nullptr;
    ASSERT_EQ(zylMutexInit(&mutex), 0);
    ASSERT_EQ(zylConditionInit(&cond), 0);
    takeLogLines();
    const std::vector<LogLine> nullHandle = {
        {kError, "ZYL", "zylConditionWait - Error: NULL handle"}};

    EXPECT_EQ(zylConditionWait(nullptr, mutex, 10), 1);
    EXPECT_EQ(takeLogLines(), nullHandle);
    EXPECT_EQ(zylConditionWait(nullptr, mutex, 0), 1);
    EXPECT_EQ(takeLogLines(), nullHandle);
    EXPECT_EQ(zylConditionWait(cond, nullptr, 0), 1) << "a null mutex must not reach the platform";
    EXPECT_EQ(takeLogLines(), nullHandle);

    EXPECT_EQ(zylConditionInit(nullptr), 1);
    EXPECT_EQ(zylConditionSet(nullptr), 1);
    EXPECT_EQ(zylConditionBroadcast(nullptr), 1);
    EXPECT_EQ(zylConditionDeInit(nullptr), 1);
    EXPECT_TRUE(takeLogLines().empty());

    EXPECT_EQ(zylConditionDeInit(cond), 0);
    EXPECT_EQ(zylMutexDeInit(mutex), 0);
}

TEST_F(ConditionTest, SetAndBroadcastWithoutWaitersSucceed) {
    EXPECT_EQ(zylConditionSet(cond_), 0);
    EXPECT_EQ(zylConditionBroadcast(cond_), 0);
}

TEST_F(ConditionTest, TimedWaitReturnsTwoLogsTheTimeoutAndHoldsMutex) {
    ASSERT_EQ(zylMutexLock(mutex_), 0);
    auto start = Clock::now();
    EXPECT_EQ(zylConditionWait(cond_, mutex_, 200), 2);
    long long waited = msSince(start);
    // Allows one millisecond less than the 200 asked for; the upper bound leaves room for a slow
    // machine.
    EXPECT_GE(waited, 199);
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(heldByAnotherThread()) << "the caller must hold the mutex again";
    EXPECT_EQ(zylMutexUnlock(mutex_), 0);
    EXPECT_EQ(takeLogLines(),
              (std::vector<LogLine>{{kInfo, "ZYL", "zylConditionWait - Timeout 200"}}));
}

// One predicate and `waiting`, guarded by the fixture's mutex, drive both
// tests below, so a waiter can only be woken once it is really waiting.
class ConditionWakeTest : public ConditionTest {
  protected:
    // Runs `count` threads that each wait once for the predicate with the
    // given timeout and record every wait's result.
    void startWaiters(int count, unsigned int timeoutMs) {
        for (int i = 0; i < count; ++i) {
            waiters_.emplace_back([this, timeoutMs] {
                ASSERT_EQ(zylMutexLock(mutex_), 0);
                ++waiting_;
                // A wakeup before ready_ is set waits again, and its result is recorded too: a
                // wait that timed out would leave a 2 here and fail joinWaiters.
                while (!ready_)
                    results_.push_back(zylConditionWait(cond_, mutex_, timeoutMs));
                --waiting_;
                ASSERT_EQ(zylMutexUnlock(mutex_), 0);
            });
        }
        // Once the mutex is ours with every waiter counted, each one has
        // released it inside its wait.
        for (;;) {
            ASSERT_EQ(zylMutexLock(mutex_), 0);
            // Leaves with the mutex still held, so no waiter can return from its wait until the
            // caller unlocks.
            if (waiting_ == count) break;
            ASSERT_EQ(zylMutexUnlock(mutex_), 0);
            std::this_thread::yield();
        }
        ready_ = true;
    }
    // Call it with the mutex released, or the waiters can never return from their waits. After the
    // joins, results_ is read without the lock.
    void joinWaiters() {
        for (auto& waiter : waiters_)
            waiter.join();
        for (int result : results_)
            EXPECT_EQ(result, 0);
        EXPECT_TRUE(takeLogLines().empty()) << "a successful wait logged";
    }
    bool ready_ = false;
    int waiting_ = 0;
    std::vector<int> results_;
    std::vector<std::thread> waiters_;
};

TEST_F(ConditionWakeTest, SetWakesAnUntimedAndATimedWaiter) {
    for (unsigned int timeoutMs : {0u, 60000u}) {
        startWaiters(1, timeoutMs);
        EXPECT_EQ(zylConditionSet(cond_), 0);
        ASSERT_EQ(zylMutexUnlock(mutex_), 0);
        joinWaiters();
        // Joined threads must go before the next round, since joining one a second time throws.
        waiters_.clear();
        // Left true, it would let the second round's waiter skip its wait.
        ready_ = false;
    }
}

TEST_F(ConditionWakeTest, BroadcastWakesEveryWaiter) {
    startWaiters(4, 0);
    // With timeout 0 and four waiters, one left asleep would keep joinWaiters from returning.
    EXPECT_EQ(zylConditionBroadcast(cond_), 0);
    ASSERT_EQ(zylMutexUnlock(mutex_), 0);
    joinWaiters();
}

}  // namespace
