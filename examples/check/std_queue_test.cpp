// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The work queue of work_queue_test.cpp on std::mutex,
// std::condition_variable and std::thread, and its checks: the checker
// explores standard C++ code as it is, through the platform calls the
// runtime makes. The producer waits for room with a time limit (wait_for, a
// loop over slices of 50 ms), so timeouts are explored too.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// How many items the producer puts. The queue holds one at a time, so both
// the full and the empty queue are waited for.
constexpr int kItems = 2;

enum class Bug {
    None,
    IfInsteadOfWhile,       // a consumer does not wait again after waking
    PredicateOutsideMutex,  // close() sets `closed` without holding the mutex
};

class Queue {
  public:
    explicit Queue(Bug bug) : bug_(bug) {
        check::label(&mutex_, "queue");
        check::label(&changed_, "changed");
    }

    // Waits, in slices of 50 ms, while the queue is full; then adds `item`.
    void put(int item) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (items_.size() == kCapacity)
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        items_.push_back(item);
        changed_.notify_all();
    }

    // Takes the oldest item into *item, or returns false once the queue is
    // closed and empty.
    bool take(int* item) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (bug_ == Bug::IfInsteadOfWhile) {
            if (items_.empty() && !closed_) changed_.wait(lock);
            if (closed_ && items_.empty()) return false;
            check::expect(!items_.empty(), "a consumer takes an item from an empty queue");
        } else {
            while (items_.empty() && !closed_)
                changed_.wait(lock);
            if (items_.empty()) return false;
        }
        *item = items_.front();
        items_.pop_front();
        changed_.notify_all();
        return true;
    }

    void close() {
        if (bug_ == Bug::PredicateOutsideMutex) {
            closed_ = true;
            changed_.notify_all();
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

  private:
    static constexpr size_t kCapacity = 1;
    Bug bug_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> items_;  // guarded by mutex_, as is closed_
    bool closed_ = false;
};

void producerAndTwoConsumers(Bug bug) {
    Queue queue(bug);
    int taken[2][kItems + 1] = {};
    auto consume = [&queue](int* counts) {
        int item = 0;
        while (queue.take(&item))
            ++counts[item];
    };
    std::thread producer([&queue] {
        check::nameThread("producer");
        for (int item = 1; item <= kItems; ++item)
            queue.put(item);
        queue.close();
    });
    std::thread first(consume, taken[0]);
    std::thread second(consume, taken[1]);
    producer.join();
    first.join();
    second.join();
    for (int item = 1; item <= kItems; ++item) {
        check::expect(taken[0][item] + taken[1][item] == 1,
                      "item " + std::to_string(item) + " was not taken exactly once");
    }
}

TEST(StdQueueCheck, EveryItemIsTakenOnce) {
    check::Options options;
    options.name = "std queue";
    // Four threads that block often: every schedule, with no preemption
    // bound, is about 10,000 executions of the reduced search (the plain
    // search takes 10^5 for one preemption, over a million for two).
    options.preemptions = check::kUnbounded;
    // No time budget: the exploration ends when it is complete, so the
    // verdict is the same on a slow machine (or under a sanitizer) as on a
    // fast one.
    options.maxSeconds = 0;
    const check::Result result =
        check::explore(options, [] { producerAndTwoConsumers(Bug::None); });
    EXPECT_TRUE(result.passed()) << result.report;
}

struct Planted {
    const char* name;
    Bug bug;
    check::Failure failure;
    const char* message;
};

class StdQueueBug : public ::testing::TestWithParam<Planted> {};

TEST_P(StdQueueBug, IsReported) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    const check::Result result =
        check::explore(options, [&planted] { producerAndTwoConsumers(planted.bug); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    EXPECT_NE(result.message.find(planted.message), std::string::npos) << result.report;
}

// The random search finds each within its runs, too: what a check of a
// program too large to explore would do.
TEST_P(StdQueueBug, IsFoundByTheRandomSearch) {
    const Planted& planted = GetParam();
    check::Options options;
    options.name = planted.name;
    options.search = check::Search::Random;
    const check::Result result =
        check::explore(options, [&planted] { producerAndTwoConsumers(planted.bug); });
    EXPECT_EQ(result.failure, planted.failure) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, StdQueueBug,
    ::testing::Values(Planted{"std queue, if for while", Bug::IfInsteadOfWhile,
                              check::Failure::Expectation, "takes an item from an empty queue"},
                      Planted{"std queue, closed outside the mutex", Bug::PredicateOutsideMutex,
                              check::Failure::Deadlock, "no time limit"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
        return std::string(planted.param.bug == Bug::IfInsteadOfWhile ? "IfInsteadOfWhile"
                                                                      : "PredicateOutsideMutex");
    });

}  // namespace
