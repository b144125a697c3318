// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "zylo_common.h"

namespace {

// Exercises the mutex calls through one handle that SetUp creates afresh for each fixture test and
// TearDown frees. A test that frees the handle itself has to null mutex_, which tells TearDown to
// skip its own DeInit. Null arguments are tried without the fixture, since they need no live
// mutex.
class MutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zylMutexInit(&mutex_), 0);
    }
    void TearDown() override {
        if (mutex_ != nullptr) {
            EXPECT_EQ(zylMutexDeInit(mutex_), 0);
        }
    }
    void* mutex_ = nullptr;
};

TEST(MutexNullHandle, InitAndDeInitReturnOneAndUseReturnsEinval) {
    EXPECT_EQ(zylMutexInit(nullptr), 1);
    EXPECT_EQ(zylMutexDeInit(nullptr), 1);
    EXPECT_EQ(zylMutexLock(nullptr), EINVAL);
    EXPECT_EQ(zylMutexTryLock(nullptr), EINVAL);
    EXPECT_EQ(zylMutexUnlock(nullptr), EINVAL);
}

TEST_F(MutexTest, LockUnlockThenDeInitSucceeds) {
    EXPECT_EQ(zylMutexLock(mutex_), 0);
    EXPECT_EQ(zylMutexUnlock(mutex_), 0);
    EXPECT_EQ(zylMutexTryLock(mutex_), 0);
    EXPECT_EQ(zylMutexUnlock(mutex_), 0);
}

TEST_F(MutexTest, TryLockHeldElsewhereGivesBusyWithoutBlocking) {
    ASSERT_EQ(zylMutexLock(mutex_), 0);
    // Starts at -1 so that a result never written cannot pass for EBUSY. The join before the read
    // is what lets a plain int cross threads.
    int result = -1;
    std::thread other([&] { result = zylMutexTryLock(mutex_); });
    other.join();
    EXPECT_EQ(result, EBUSY);
    EXPECT_EQ(zylMutexUnlock(mutex_), 0);
}

TEST_F(MutexTest, DeInitOfLockedMutexReturnsOneAndStillFreesIt) {
    ASSERT_EQ(zylMutexLock(mutex_), 0);
    EXPECT_EQ(zylMutexDeInit(mutex_), 1);  // the record is gone: a leak checker sees no loss
    mutex_ = nullptr;
}

TEST_F(MutexTest, GuardsACounterAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    // Neither atomic nor volatile: the lock alone keeps the increments apart. 4 threads of 20000
    // must give 80000, and a lost update would leave less.
    long counter = 0;
    std::thread workers[kThreads];
    for (auto& worker : workers) {
        worker = std::thread([&] {
            for (int i = 0; i < kIncrements; ++i) {
                // A failed ASSERT returns from this lambda only, ending one worker early, so the
                // total then falls short too.
                ASSERT_EQ(zylMutexLock(mutex_), 0);
                ++counter;
                ASSERT_EQ(zylMutexUnlock(mutex_), 0);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

}  // namespace
