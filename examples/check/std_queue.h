// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The work queue of work_queue.h on std::mutex, std::condition_variable and
// std::thread, and the body of its checks (std_queue_test.cpp): the checker
// explores standard C++ code as it is, through the platform calls the
// runtime makes. The producer waits for room with a time limit (wait_for, a
// loop over slices of 50 ms), so timeouts are explored too.

#ifndef ZYLO_EXAMPLES_CHECK_STD_QUEUE_H
#define ZYLO_EXAMPLES_CHECK_STD_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "outcome_hook.h"
#include "zylo_check.h"

namespace std_queue {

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

inline void producerAndTwoConsumers(Bug bug) {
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
    // Which consumer took which item, for outcomes_test.cpp's comparison of searches; a no-op here.
    outcome_hook::observe(taken);
}

}  // namespace std_queue

#endif  // ZYLO_EXAMPLES_CHECK_STD_QUEUE_H
