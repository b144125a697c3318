// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A buffer shared by reference counting, and the body of its checks
// (instrumented_test.cpp). Built for the check: the count's operations are
// steps, the buffer's reads and its delete are checked for races.
//
// Each holder reads the buffer and then drops its reference; the one that
// drops the last deletes it. Adding a reference needs no order (the adder
// already holds one). Dropping one must order the holder's reads before the
// delete: each drop is a release, and the last dropper's acquire fence takes
// every earlier drop's release, since the drops are one release sequence of
// read-modify-writes. Without the fence, or with relaxed drops, the delete
// races with the other holder's reads, though it always comes after them in
// the count.

#ifndef ZYLO_EXAMPLES_CHECK_REF_COUNT_H
#define ZYLO_EXAMPLES_CHECK_REF_COUNT_H

#include <atomic>
#include <thread>

#include "zylo_check.h"

namespace ref_count {

namespace check = zylo::check;

enum class Bug {
    None,
    NoAcquireFence,  // the last dropper deletes without the acquire fence
    RelaxedDrop,     // references are dropped with relaxed decrements
};

class SharedBuffer {
  public:
    SharedBuffer(int size, Bug bug) : bug_(bug), size_(size) {
        check::label(this, "buffer");
    }

    int size() const {
        return size_;
    }

    void retain() {
        refs_.fetch_add(1, std::memory_order_relaxed);
    }

    void drop() {
        const std::memory_order order =
            bug_ == Bug::RelaxedDrop ? std::memory_order_relaxed : std::memory_order_release;
        if (refs_.fetch_sub(1, order) != 1) return;
        if (bug_ == Bug::None) std::atomic_thread_fence(std::memory_order_acquire);
        delete this;
    }

  private:
    const Bug bug_;
    const int size_;
    std::atomic<int> refs_{1};
};

// The main thread makes the buffer and shares it with a worker; both read
// it and drop their reference, in either order.
inline void twoHolders(Bug bug) {
    auto* buffer = new SharedBuffer(4096, bug);
    buffer->retain();
    std::thread worker([buffer] {
        check::nameThread("worker");
        check::expect(buffer->size() == 4096, "the worker read a wrong size");
        buffer->drop();
    });
    check::expect(buffer->size() == 4096, "the main thread read a wrong size");
    buffer->drop();
    worker.join();
}

}  // namespace ref_count

#endif  // ZYLO_EXAMPLES_CHECK_REF_COUNT_H
