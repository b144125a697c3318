// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_threads.h"
#include "zylo_common.h"

namespace {

// Exercises barrier creation and teardown, then waits by one thread, by three threads in one round
// and by five threads over many rounds. Where several threads share a barrier, all are joined
// before zylBarrierDeInit, which frees the record they wait on. The marker pointer shows that a
// refused init leaves the caller's slot unwritten.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

TEST(BarrierInit, RefusesANullSlotAndCountsBelowOne) {
    EXPECT_EQ(zylBarrierInit(nullptr, 2), 1);
    for (int count : {0, -3}) {
        void* barrier = kUntouched;
        EXPECT_EQ(zylBarrierInit(&barrier, count), 1) << "count " << count;
        EXPECT_EQ(barrier, kUntouched) << "count " << count;
    }
}

TEST(BarrierNullHandle, WaitReturnsOneAndDeInitReturnsZero) {
    EXPECT_EQ(zylBarrierWaitForThreads(nullptr), 1);
    // Unlike the mutex, signal and condition teardowns, which return 1 for null, this one returns
    // 0.
    EXPECT_EQ(zylBarrierDeInit(nullptr), 0);
}

TEST(Barrier, CountOfOneNeverBlocks) {
    void* barrier = nullptr;
    ASSERT_EQ(zylBarrierInit(&barrier, 1), 0);
    // With a threshold of 1, each call raises the arrival count to 1, completes a round and resets
    // the count to 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(zylBarrierWaitForThreads(barrier), 0);
    EXPECT_EQ(zylBarrierDeInit(barrier), 0);
}

TEST(Barrier, LastArrivalReturnsAtOnceAndReleasesTheOthers) {
    void* barrier = nullptr;
    ASSERT_EQ(zylBarrierInit(&barrier, 3), 0);
    std::atomic<int> passed{0};
    std::vector<std::thread> early;
    for (int i = 0; i < 2; ++i) {
        early.emplace_back([&] {
            EXPECT_EQ(zylBarrierWaitForThreads(barrier), 0);
            ++passed;
        });
    }
    settle();
    // A thread that has not reached the barrier yet also leaves this at 0, so slow scheduling
    // cannot fail the check.
    EXPECT_EQ(passed, 0) << "an early arrival passed before the round was complete";
    auto start = Clock::now();
    EXPECT_EQ(zylBarrierWaitForThreads(barrier), 0);
    EXPECT_LT(msSince(start), 1000);
    for (auto& thread : early)
        thread.join();
    EXPECT_EQ(passed, 2);
    EXPECT_EQ(zylBarrierDeInit(barrier), 0);
}

// Every thread counts itself into a round before it waits and checks, once
// through, that the whole round had arrived: no thread may run ahead of a
// slower peer, and no round may release a thread twice.
TEST(Barrier, ReleasesEachRoundOnlyWhenAllHaveArrived) {
    constexpr int kThreads = 5;
    constexpr size_t kRounds = 200;
    void* barrier = nullptr;
    ASSERT_EQ(zylBarrierInit(&barrier, kThreads), 0);
    // Atomics can be neither copied nor moved, so the vector is built at full size.
    std::vector<std::atomic<int>> arrivals(kRounds);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (size_t round = 0; round < kRounds; ++round) {
                ++arrivals[round];
                if (zylBarrierWaitForThreads(barrier) != 0) ++failures;
                // Each thread adds one per round before waiting, so a release after only four
                // arrivals could show 4 here, while a complete round stays at 5.
                if (arrivals[round] != kThreads) ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(zylBarrierDeInit(barrier), 0);
}

}  // namespace
