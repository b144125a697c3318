// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Peterson's lock for two threads, guarding a plain counter, and the body of
// its checks (instrumented_test.cpp). Built for the check: the lock's loads
// and stores are steps, each load may read an older store where the C++
// memory model lets it, and the counter is checked for races.
//
// A thread that wants in sets its flag, gives the other thread the turn, and
// waits while the other wants in and has the turn. That works only if a
// thread's load of the other's flag cannot miss the other's earlier store of
// it, which sequentially consistent accesses guarantee. With release stores
// and acquire loads the loads may read the flags' old values (store
// buffering: each thread's store is not yet seen by the other's load), both
// threads go in, and their increments of the counter race.

#ifndef ZYLO_EXAMPLES_CHECK_PETERSON_H
#define ZYLO_EXAMPLES_CHECK_PETERSON_H

#include <atomic>
#include <thread>

#include "zylo_check.h"

namespace peterson {

namespace check = zylo::check;

enum class Bug {
    None,
    AcquireRelease,  // release stores and acquire loads in place of seq_cst
};

class PetersonLock {
  public:
    explicit PetersonLock(Bug bug)
        : store_(bug == Bug::AcquireRelease ? std::memory_order_release
                                            : std::memory_order_seq_cst),
          load_(bug == Bug::AcquireRelease ? std::memory_order_acquire
                                           : std::memory_order_seq_cst) {
        check::label(&wants_[0], "wants[0]");
        check::label(&wants_[1], "wants[1]");
        check::label(&turn_, "turn");
    }

    // `self` is 0 or 1, one for each of the two threads.
    void lock(int self) {
        const int other = 1 - self;
        wants_[self].store(true, store_);
        turn_.store(other, store_);
        while (wants_[other].load(load_) && turn_.load(load_) == other) {
        }
    }

    void unlock(int self) {
        wants_[self].store(false, store_);
    }

  private:
    const std::memory_order store_;
    const std::memory_order load_;
    std::atomic<bool> wants_[2] = {{false}, {false}};
    std::atomic<int> turn_{0};
};

// Two threads each count one visit under the lock: both must be counted.
inline void twoThreadsCount(Bug bug) {
    PetersonLock lock(bug);
    int visits = 0;
    check::label(&visits, "visits");
    auto visit = [&lock, &visits](int self) {
        lock.lock(self);
        ++visits;
        lock.unlock(self);
    };
    std::thread other([&visit] {
        check::nameThread("other");
        visit(1);
    });
    visit(0);
    other.join();
    check::expect(visits == 2, "a visit was lost");
}

}  // namespace peterson

#endif  // ZYLO_EXAMPLES_CHECK_PETERSON_H
