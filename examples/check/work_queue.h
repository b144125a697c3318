// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A bounded work queue on zylMutex* and zylCondition*, and the bodies of its
// checks (work_queue_test.cpp).
//
// One producer puts two items into a queue that holds one, then closes
// it; two consumers take items until the queue is closed and empty, and the
// body expects each item to be taken exactly once. Bug plants in the queue
// the mistakes this kind of code is prone to.

#ifndef ZYLO_EXAMPLES_CHECK_WORK_QUEUE_H
#define ZYLO_EXAMPLES_CHECK_WORK_QUEUE_H

#include <string>

#include "outcome_hook.h"
#include "zylo_check.h"
#include "zylo_common.h"

namespace work_queue {

namespace check = zylo::check;

// How many items the producer puts. The queue holds one at a time, so both
// the full and the empty queue are waited for.
constexpr int kItems = 2;

enum class Bug {
    None,
    IfInsteadOfWhile,       // a consumer does not wait again after waking
    PredicateOutsideMutex,  // close() sets `closed` without holding the mutex
    OppositeLockOrder,      // moving items between two queues locks them in either order
};

class WorkQueue {
  public:
    explicit WorkQueue(Bug bug) : bug_(bug) {
        zylMutexInit(&mutex_);
        zylConditionInit(&notEmpty_);
        zylConditionInit(&notFull_);
        check::label(mutex_, "queue");
        check::label(notEmpty_, "notEmpty");
        check::label(notFull_, "notFull");
    }
    ~WorkQueue() {
        zylConditionDeInit(notFull_);
        zylConditionDeInit(notEmpty_);
        zylMutexDeInit(mutex_);
    }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Waits while the queue is full, then adds `item`.
    void put(int item) {
        zylMutexLock(mutex_);
        while (count_ == kCapacity)
            zylConditionWait(notFull_, mutex_, 0);
        items_[(first_ + count_++) % kCapacity] = item;
        zylConditionSet(notEmpty_);
        zylMutexUnlock(mutex_);
    }

    // Waits while the queue is empty and open; takes the oldest item into
    // *item, or returns false once the queue is closed and empty.
    bool take(int* item) {
        zylMutexLock(mutex_);
        if (bug_ == Bug::IfInsteadOfWhile) {
            if (count_ == 0 && !closed_) zylConditionWait(notEmpty_, mutex_, 0);
        } else {
            while (count_ == 0 && !closed_)
                zylConditionWait(notEmpty_, mutex_, 0);
        }
        const bool taken = count_ > 0 || (bug_ == Bug::IfInsteadOfWhile && !closed_);
        if (taken) {
            check::expect(count_ > 0, "a consumer takes an item from an empty queue");
            *item = items_[first_];
            first_ = (first_ + 1) % kCapacity;
            --count_;
            zylConditionSet(notFull_);
        }
        zylMutexUnlock(mutex_);
        return taken;
    }

    // No more items will come: wakes every consumer.
    void close() {
        if (bug_ == Bug::PredicateOutsideMutex) {
            closed_ = true;
            zylConditionBroadcast(notEmpty_);
            return;
        }
        zylMutexLock(mutex_);
        closed_ = true;
        zylConditionBroadcast(notEmpty_);
        zylMutexUnlock(mutex_);
    }

    // Moves one item, if there is one, from this queue to `to`, holding
    // both. The right way takes the two mutexes in one global order.
    void moveOneTo(WorkQueue& to) {
        const bool inOrder = bug_ == Bug::OppositeLockOrder || this < &to;
        WorkQueue& first = inOrder ? *this : to;
        WorkQueue& second = inOrder ? to : *this;
        zylMutexLock(first.mutex_);
        zylMutexLock(second.mutex_);
        if (count_ > 0 && to.count_ < kCapacity) {
            to.items_[(to.first_ + to.count_++) % kCapacity] = items_[first_];
            first_ = (first_ + 1) % kCapacity;
            --count_;
        }
        zylMutexUnlock(second.mutex_);
        zylMutexUnlock(first.mutex_);
    }

    void* handle() const {
        return mutex_;
    }

  private:
    static constexpr int kCapacity = 1;
    Bug bug_;
    void* mutex_ = nullptr;
    void* notEmpty_ = nullptr;
    void* notFull_ = nullptr;
    int items_[kCapacity] = {};
    int first_ = 0;
    int count_ = 0;  // guarded by mutex_, as are first_, items_ and closed_
    bool closed_ = false;
};

struct Consumer {
    WorkQueue* queue;
    int taken[kItems + 1];  // how often each item was taken
};

inline int consume(void* raw) {
    auto* consumer = static_cast<Consumer*>(raw);
    int item = 0;
    while (consumer->queue->take(&item))
        ++consumer->taken[item];
    return 0;
}

inline int produce(void* raw) {
    auto* queue = static_cast<WorkQueue*>(raw);
    for (int item = 1; item <= kItems; ++item)
        queue->put(item);
    queue->close();
    return 0;
}

// The body of the check: a producer and two consumers, every item taken once.
inline void producerAndTwoConsumers(Bug bug) {
    WorkQueue queue(bug);
    Consumer consumers[2] = {{&queue, {}}, {&queue, {}}};
    void* threads[3] = {};
    zylThreadCreate(produce, &queue, &threads[0]);
    zylThreadCreate(consume, &consumers[0], &threads[1]);
    zylThreadCreate(consume, &consumers[1], &threads[2]);
    check::label(threads[0], "producer");
    check::label(threads[1], "consumer1");
    check::label(threads[2], "consumer2");
    for (void* thread : threads)
        zylThreadJoin(thread, nullptr);
    for (int item = 1; item <= kItems; ++item) {
        check::expect(consumers[0].taken[item] + consumers[1].taken[item] == 1,
                      "item " + std::to_string(item) + " was not taken exactly once");
    }
    // Which consumer took which item, for outcomes_test.cpp's comparison of searches; a no-op here.
    outcome_hook::observe(consumers[0].taken, consumers[1].taken);
}

// Two threads move items between two queues in opposite directions.
struct Pair {
    WorkQueue* from;
    WorkQueue* to;
};

inline int mover(void* raw) {
    auto* pair = static_cast<Pair*>(raw);
    pair->from->moveOneTo(*pair->to);
    return 0;
}

inline void twoMovers(Bug bug) {
    WorkQueue left(bug);
    WorkQueue right(bug);
    check::label(left.handle(), "left");
    check::label(right.handle(), "right");
    left.put(1);
    right.put(2);
    Pair pairs[2] = {{&left, &right}, {&right, &left}};
    void* threads[2] = {};
    zylThreadCreate(mover, &pairs[0], &threads[0]);
    zylThreadCreate(mover, &pairs[1], &threads[1]);
    for (void* thread : threads)
        zylThreadJoin(thread, nullptr);
}

}  // namespace work_queue

#endif  // ZYLO_EXAMPLES_CHECK_WORK_QUEUE_H
