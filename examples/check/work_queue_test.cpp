// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A bounded work queue on zylMutex* and zylCondition*, and its checks.
//
// One producer puts two items into a queue that holds one, then closes
// it; two consumers take items until the queue is closed and empty. The check
// explores every interleaving of the three threads within the default bounds
// and expects each item to be taken exactly once. The planted-bug variants
// below are the mistakes this kind of code is prone to; each must fail, with
// the kind of failure it causes.

#include <gtest/gtest.h>

#include <string>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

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

int consume(void* raw) {
    auto* consumer = static_cast<Consumer*>(raw);
    int item = 0;
    while (consumer->queue->take(&item))
        ++consumer->taken[item];
    return 0;
}

int produce(void* raw) {
    auto* queue = static_cast<WorkQueue*>(raw);
    for (int item = 1; item <= kItems; ++item)
        queue->put(item);
    queue->close();
    return 0;
}

// The body of the check: a producer and two consumers, every item taken once.
void producerAndTwoConsumers(Bug bug) {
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
}

// Two threads move items between two queues in opposite directions.
struct Pair {
    WorkQueue* from;
    WorkQueue* to;
};

int mover(void* raw) {
    auto* pair = static_cast<Pair*>(raw);
    pair->from->moveOneTo(*pair->to);
    return 0;
}

void twoMovers(Bug bug) {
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

check::Options optionsFor(const char* name) {
    check::Options options;
    options.name = name;
    return options;
}

TEST(WorkQueueCheck, EveryItemIsTakenOnce) {
    check::Options options = optionsFor("work queue");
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

TEST(WorkQueueCheck, MovesInOneLockOrderNeverDeadlock) {
    const check::Result result =
        check::explore(optionsFor("work queue moves"), [] { twoMovers(Bug::None); });
    EXPECT_TRUE(result.passed()) << result.report;
}

// The planted bugs: each must be reported, with its kind of failure.
struct Planted {
    const char* name;
    void (*body)(Bug);
    Bug bug;
    check::Failure failure;
    const char* message;  // a part of the failure's message
};

class WorkQueueBug : public ::testing::TestWithParam<Planted> {};

TEST_P(WorkQueueBug, IsReported) {
    const Planted& planted = GetParam();
    const check::Result result =
        check::explore(optionsFor(planted.name), [&planted] { planted.body(planted.bug); });
    EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
    EXPECT_EQ(result.failure, planted.failure) << result.report;
    EXPECT_NE(result.message.find(planted.message), std::string::npos) << result.report;
    EXPECT_NE(result.report.find("ZYLO_CHECK_REPLAY="), std::string::npos);
}

// The random search finds each within its runs, too: what a check of a
// program too large to explore would do.
TEST_P(WorkQueueBug, IsFoundByTheRandomSearch) {
    const Planted& planted = GetParam();
    check::Options options = optionsFor(planted.name);
    options.search = check::Search::Random;
    const check::Result result = check::explore(options, [&planted] { planted.body(planted.bug); });
    EXPECT_EQ(result.failure, planted.failure) << result.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, WorkQueueBug,
    ::testing::Values(Planted{"work queue, if for while", producerAndTwoConsumers,
                              Bug::IfInsteadOfWhile, check::Failure::Expectation,
                              "takes an item from an empty queue"},
                      Planted{"work queue, closed outside the mutex", producerAndTwoConsumers,
                              Bug::PredicateOutsideMutex, check::Failure::Deadlock,
                              "no time limit"},
                      Planted{"work queue moves, opposite lock orders", twoMovers,
                              Bug::OppositeLockOrder, check::Failure::Deadlock, "the cycle"}),
    [](const ::testing::TestParamInfo<Planted>& planted) {
        switch (planted.param.bug) {
        case Bug::IfInsteadOfWhile:
            return std::string("IfInsteadOfWhile");
        case Bug::PredicateOutsideMutex:
            return std::string("PredicateOutsideMutex");
        case Bug::OppositeLockOrder:
            return std::string("OppositeLockOrder");
        case Bug::None:
            break;
        }
        return std::string("None");
    });

}  // namespace
