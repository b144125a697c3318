// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_threads.h"
#include "zylo_common.h"

namespace {

// Checks an auto-reset signal in real time: a set stays pending until one wait consumes it,
// further sets merge into it, and a broadcast releases nobody. The fixture gives each test a new
// signal, clear at the start. Waits return 0 when a set released them and 1 on a timeout, and a
// timeout of 0 means no limit. Tests with blocked waiters therefore have to supply a set for each
// untimed one before joining it, or the join would hang.
class SignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zylSignalInit(&signal_), 0);
    }
    void TearDown() override {
        EXPECT_EQ(zylSignalDeInit(signal_), 0);
    }
    void* signal_ = nullptr;
};

TEST(SignalNullHandle, EveryCallReturnsOne) {
    EXPECT_EQ(zylSignalInit(nullptr), 1);
    EXPECT_EQ(zylSignalWait(nullptr, 0), 1);
    EXPECT_EQ(zylSignalWait(nullptr, 10), 1);
    EXPECT_EQ(zylSignalSet(nullptr), 1);
    EXPECT_EQ(zylSignalBroadcast(nullptr), 1);
    EXPECT_EQ(zylSignalDeInit(nullptr), 1);
}

TEST_F(SignalTest, PendingSetIsConsumedAtOnceThenNextWaitTimesOut) {
    ASSERT_EQ(zylSignalSet(signal_), 0);
    auto start = Clock::now();
    // The 60000 ms limit is far above the 1000 ms allowed below, so a wait that merely ran to its
    // end could not pass as immediate.
    EXPECT_EQ(zylSignalWait(signal_, 60000), 0);
    EXPECT_LT(msSince(start), 1000);

    start = Clock::now();
    EXPECT_EQ(zylSignalWait(signal_, 100), 1);
    EXPECT_GE(msSince(start), 99);
}

TEST_F(SignalTest, PendingSetIsConsumedByAnUntimedWait) {
    ASSERT_EQ(zylSignalSet(signal_), 0);
    EXPECT_EQ(zylSignalWait(signal_, 0), 0);
}

TEST_F(SignalTest, SetsDoNotAccumulate) {
    ASSERT_EQ(zylSignalSet(signal_), 0);
    ASSERT_EQ(zylSignalSet(signal_), 0);
    EXPECT_EQ(zylSignalWait(signal_, 5000), 0);
    // The first wait took the single pending set, so a timeout here shows that the second set was
    // not counted.
    EXPECT_EQ(zylSignalWait(signal_, 50), 1);
}

TEST_F(SignalTest, TimedWaitLastsTheWholeTimeout) {
    // 1500 ms exercises both parts of the deadline: a whole second and 500 ms.
    auto start = Clock::now();
    EXPECT_EQ(zylSignalWait(signal_, 1500), 1);
    long long waited = msSince(start);
    EXPECT_GE(waited, 1499);
    EXPECT_LT(waited, 10000);
}

TEST_F(SignalTest, UntimedWaitBlocksUntilSet) {
    // Atomic because it is read while the waiter may still be running; -1 is neither of the wait's
    // results, so it means not yet returned.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = zylSignalWait(signal_, 0); });
    settle();
    EXPECT_EQ(result, -1) << "the wait returned without a set";
    ASSERT_EQ(zylSignalSet(signal_), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(SignalTest, SetAfterATimeoutStaysPendingForTheNextWait) {
    ASSERT_EQ(zylSignalWait(signal_, 20), 1);
    ASSERT_EQ(zylSignalSet(signal_), 0);
    auto start = Clock::now();
    EXPECT_EQ(zylSignalWait(signal_, 60000), 0);
    EXPECT_LT(msSince(start), 1000);
}

TEST_F(SignalTest, EachSetReleasesExactlyOneWaiter) {
    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(zylSignalWait(signal_, 0), 0);
            ++released;
        });
    }
    settle();
    for (int sets = 1; sets <= kWaiters; ++sets) {
        ASSERT_EQ(zylSignalSet(signal_), 0);
        // The next set must not come before this release: two sets pending together would merge,
        // leaving one waiter blocked and the joins below hanging.
        while (released < sets)
            std::this_thread::yield();
        // Leaves time for a wrongly released second waiter to show in the count.
        settle();
        EXPECT_EQ(released, sets) << "one set released more than one waiter";
    }
    for (auto& waiter : waiters)
        waiter.join();
}

TEST_F(SignalTest, BroadcastAloneReleasesNobody) {
    std::atomic<int> untimed{-1};
    std::atomic<int> timed{-1};
    std::thread untimedWaiter([&] { untimed = zylSignalWait(signal_, 0); });
    // The 400 ms must outlast the first settle(), or the broadcast would find no timed waiter left
    // to wake.
    std::thread timedWaiter([&] { timed = zylSignalWait(signal_, 400); });
    settle();
    EXPECT_EQ(zylSignalBroadcast(signal_), 0);
    settle();
    EXPECT_EQ(untimed, -1) << "a broadcast released an untimed waiter";
    timedWaiter.join();
    EXPECT_EQ(timed, 1) << "a broadcast released a timed waiter";
    // Set only after the timed waiter has been joined, so that it cannot take the set the untimed
    // one needs to finish.
    ASSERT_EQ(zylSignalSet(signal_), 0);
    untimedWaiter.join();
    EXPECT_EQ(untimed, 0);
}

}  // namespace
