// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Many threads on one object at once. Every loop ends after a fixed number of
// iterations or when a time budget is spent, whichever comes first, and each
// check holds however many iterations ran; a watchdog ends the program should
// a thread hang all the same. Plain (non-atomic) data guarded by the objects
// under test lets ThreadSanitizer check what they promise about visibility.

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "zylo_common.h"

namespace {

using std::chrono::steady_clock;

constexpr auto kBudget = std::chrono::seconds(2);

// More threads than the machine has cores, so that they are preempted inside
// the library, but not so many that a small machine only switches threads.
int oversubscribed() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores + 3, 4, 24);
}

// Ends the program, naming the test, if it is still running after `limit`.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
                  std::fprintf(stderr, "%s.%s hung\n", test->test_suite_name(), test->name());
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

// True while the loop may go on: below `limit` iterations and within budget.
class Bound {
  public:
    explicit Bound(long limit) : limit_(limit), end_(steady_clock::now() + kBudget) {}
    bool more(long done) const {
        return done < limit_ && steady_clock::now() < end_;
    }

  private:
    long limit_;
    steady_clock::time_point end_;
};

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}

// ---------------------------------------------------------------------------
// Signal: producers and consumers on one signal
// ---------------------------------------------------------------------------

// Producers set, consumers wait with short timeouts, all on one signal. With
// one set at a time (a producer sets only once the last set was consumed),
// every set finds the flag clear and must release exactly one wait. Running
// freely, sets merge: the waits that succeed, and the one set that may still
// be pending, never outnumber the sets. Either way no consumer hangs.
TEST(SignalStress, EachSetThatFindsTheFlagClearReleasesExactlyOneWait) {
    constexpr int kProducers = 3;
    constexpr unsigned int kConsumerTimeoutsMs[] = {1, 10, 50};
    constexpr long kSetsPerProducer = 3000;
    Watchdog watchdog;
    for (bool oneSetAtATime : {true, false}) {
        SCOPED_TRACE(oneSetAtATime ? "one set at a time" : "free-running");
        void* signal = nullptr;
        ASSERT_EQ(0, zylSignalInit(&signal));
        std::atomic<bool> outstanding{false};
        std::atomic<long> sets{0};
        std::atomic<long> waits{0};
        std::atomic<long> badResults{0};
        std::atomic<bool> stop{false};

        std::vector<std::thread> consumers;
        for (unsigned int timeoutMs : kConsumerTimeoutsMs) {
            consumers.emplace_back([&, timeoutMs] {
                for (;;) {
                    int result = zylSignalWait(signal, timeoutMs);
                    if (result == 0) {
                        ++waits;
                        outstanding = false;
                    } else if (result != 1) {
                        ++badResults;
                    } else if (stop) {
                        return;  // idle, and no more sets to come
                    }
                }
            });
        }
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&] {
                Bound bound(kSetsPerProducer);
                for (long done = 0; bound.more(done);) {
                    if (oneSetAtATime && outstanding.exchange(true)) {
                        std::this_thread::yield();
                        continue;
                    }
                    if (zylSignalSet(signal) != 0) ++badResults;
                    ++sets;
                    ++done;
                }
            });
        }
        joinAll(producers);
        if (oneSetAtATime) {
            // The last set is consumed within a consumer's timeout or so.
            const auto giveUp = steady_clock::now() + std::chrono::seconds(20);
            while (waits < sets && steady_clock::now() < giveUp)
                std::this_thread::yield();
        }
        stop = true;
        joinAll(consumers);

        long pending = 0;
        while (pending < 2 && zylSignalWait(signal, 1) == 0)
            ++pending;
        EXPECT_LE(pending, 1);
        EXPECT_EQ(0, badResults.load());
        EXPECT_GT(waits.load(), 0);
        if (oneSetAtATime) {
            EXPECT_EQ(sets.load(), waits.load() + pending);
        } else {
            EXPECT_LE(waits.load() + pending, sets.load());
        }
        EXPECT_EQ(0, zylSignalDeInit(signal));
    }
}

// ---------------------------------------------------------------------------
// Barrier: more threads than cores, hundreds of rounds
// ---------------------------------------------------------------------------

// Each thread writes its own slot of the round (plainly) and counts itself in
// before arriving. On leaving, every thread of the round must have arrived,
// and every slot of the round must be visible, written.
TEST(BarrierStress, NobodyEntersARoundBeforeTheLastOneIsFull) {
    constexpr int kRounds = 300;
    const int threads = oversubscribed();
    Watchdog watchdog;
    void* barrier = nullptr;
    ASSERT_EQ(0, zylBarrierInit(&barrier, threads));
    std::vector<std::atomic<int>> arrived(kRounds);
    std::vector<std::vector<int>> slots(kRounds,
                                        std::vector<int>(static_cast<size_t>(threads), -1));
    std::atomic<long> earlyLeaves{0};
    std::atomic<long> unseenSlots{0};
    std::atomic<long> badResults{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<int>& slot = slots[static_cast<size_t>(round)];
                slot[static_cast<size_t>(t)] = round;
                ++arrived[static_cast<size_t>(round)];
                if (zylBarrierWaitForThreads(barrier) != 0) ++badResults;
                if (arrived[static_cast<size_t>(round)] != threads) ++earlyLeaves;
                unseenSlots += std::count_if(slot.begin(), slot.end(),
                                             [round](int value) { return value != round; });
            }
        });
    }
    joinAll(workers);
    EXPECT_EQ(0, badResults.load());
    EXPECT_EQ(0, earlyLeaves.load());
    EXPECT_EQ(0, unseenSlots.load());
    EXPECT_EQ(0, zylBarrierDeInit(barrier));
}

// ---------------------------------------------------------------------------
// Mutex and condition under contention
// ---------------------------------------------------------------------------

// Threads increment plain counters, each guarded by its own mutex, taking it
// by lock or by a try-lock spin. No increment is lost.
TEST(MutexStress, GuardedCountersLoseNoIncrement) {
    constexpr int kCounters = 3;
    constexpr long kIncrementsPerThread = 20000;
    const int threads = oversubscribed();
    Watchdog watchdog;
    void* mutexes[kCounters] = {};
    long counters[kCounters] = {};
    for (void*& mutex : mutexes)
        ASSERT_EQ(0, zylMutexInit(&mutex));
    std::atomic<long> made[kCounters] = {};
    std::atomic<long> badResults{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Bound bound(kIncrementsPerThread);
            for (long done = 0; bound.more(done); ++done) {
                const int which = static_cast<int>((done + t) % kCounters);
                void* mutex = mutexes[which];
                if (done % 8 == 0) {
                    int result = 0;
                    while ((result = zylMutexTryLock(mutex)) == EBUSY)
                        std::this_thread::yield();
                    if (result != 0) ++badResults;
                } else if (zylMutexLock(mutex) != 0) {
                    ++badResults;
                }
                ++counters[which];
                if (zylMutexUnlock(mutex) != 0) ++badResults;
                ++made[which];
            }
        });
    }
    joinAll(workers);
    EXPECT_EQ(0, badResults.load());
    for (int i = 0; i < kCounters; ++i) {
        EXPECT_EQ(made[i].load(), counters[i]);
        EXPECT_EQ(0, zylMutexDeInit(mutexes[i]));
    }
}

// Producers queue numbered items under a mutex and wake consumers through a
// condition, one at a time or all at once; consumers wait, some without a
// time limit and some with one. Every item is taken exactly once, and the
// consumers without a limit still end when the producers are done.
TEST(ConditionStress, GuardedQueueLosesAndRepeatsNothing) {
    constexpr int kProducers = 3;
    constexpr unsigned int kConsumerTimeoutsMs[] = {0, 0, 20, 20};
    constexpr long kItemsPerProducer = 20000;
    Watchdog watchdog;
    void* mutex = nullptr;
    void* cond = nullptr;
    ASSERT_EQ(0, zylMutexInit(&mutex));
    ASSERT_EQ(0, zylConditionInit(&cond));
    std::deque<long> queue;  // guarded by mutex, as are the two below
    bool finished = false;
    std::vector<int> taken(kProducers * kItemsPerProducer, 0);
    std::atomic<long> produced{0};
    std::atomic<long> badResults{0};

    std::vector<std::thread> consumers;
    for (unsigned int timeoutMs : kConsumerTimeoutsMs) {
        consumers.emplace_back([&, timeoutMs] {
            if (zylMutexLock(mutex) != 0) ++badResults;
            for (;;) {
                while (queue.empty() && !finished) {
                    int result = zylConditionWait(cond, mutex, timeoutMs);
                    if (result == 1 || (result == 2 && timeoutMs == 0)) ++badResults;
                }
                if (queue.empty()) break;
                ++taken[static_cast<size_t>(queue.front())];
                queue.pop_front();
            }
            if (zylMutexUnlock(mutex) != 0) ++badResults;
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            Bound bound(kItemsPerProducer);
            for (long i = 0; bound.more(i); ++i) {
                if (zylMutexLock(mutex) != 0) ++badResults;
                queue.push_back(p * kItemsPerProducer + i);
                if (zylMutexUnlock(mutex) != 0) ++badResults;
                int woken = i % 16 == 0 ? zylConditionBroadcast(cond) : zylConditionSet(cond);
                if (woken != 0) ++badResults;
                ++produced;
            }
        });
    }
    joinAll(producers);
    ASSERT_EQ(0, zylMutexLock(mutex));
    finished = true;
    ASSERT_EQ(0, zylMutexUnlock(mutex));
    EXPECT_EQ(0, zylConditionBroadcast(cond));
    joinAll(consumers);

    EXPECT_EQ(0, badResults.load());
    EXPECT_TRUE(queue.empty());
    long takenOnce = 0;
    long takenOtherwise = 0;
    for (size_t id = 0; id < taken.size(); ++id) {
        if (taken[id] == 1) ++takenOnce;
        if (taken[id] > 1) ++takenOtherwise;
    }
    EXPECT_EQ(produced.load(), takenOnce);
    EXPECT_EQ(0, takenOtherwise);
    for (const LogLine& line : takeLogLines()) {
        EXPECT_EQ("zylConditionWait - Timeout 20", line.text);
    }
    EXPECT_EQ(0, zylConditionDeInit(cond));
    EXPECT_EQ(0, zylMutexDeInit(mutex));
}

}  // namespace
