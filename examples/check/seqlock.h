// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A position guarded by a sequence lock, and the body of its checks
// (instrumented_test.cpp). Built for the check: the count's and the
// coordinates' loads and stores are steps, and each load may read an older
// store where the C++ memory model lets it.
//
// The writer makes the count odd, writes both coordinates and makes the count
// even again; a reader reads the count, the coordinates and the count again,
// and takes the coordinates only where both counts are the same even number.
// The coordinates are relaxed atomics, since a reader reads them while the
// writer may be writing them. The writer's release fence after its first
// store of the count keeps the coordinates' stores after it for a reader that
// sees them; the reader's acquire fence before its second load of the count
// keeps that load after the coordinates'. Without the fences the reader can
// see a new coordinate and an old one between two equal counts, on Arm
// hardware as in the model.

#ifndef ZYLO_EXAMPLES_CHECK_SEQLOCK_H
#define ZYLO_EXAMPLES_CHECK_SEQLOCK_H

#include <atomic>
#include <thread>

#include "zylo_check.h"

namespace seqlock {

namespace check = zylo::check;

enum class Bug {
    None,
    NoFences,  // neither the writer's release fence nor the reader's acquire fence
};

struct Position {
    int x = 0;
    int y = 0;
};

class SeqlockedPosition {
  public:
    explicit SeqlockedPosition(Bug bug) : bug_(bug) {
        check::label(&count_, "count");
        check::label(&x_, "x");
        check::label(&y_, "y");
    }

    // One writer at a time.
    void write(Position position) {
        const unsigned count = count_.load(std::memory_order_relaxed);
        count_.store(count + 1, std::memory_order_relaxed);
        if (bug_ != Bug::NoFences) std::atomic_thread_fence(std::memory_order_release);
        x_.store(position.x, std::memory_order_relaxed);
        y_.store(position.y, std::memory_order_relaxed);
        count_.store(count + 2, std::memory_order_release);
    }

    // The position, where no write overlapped the reads; false otherwise.
    bool tryRead(Position& position) const {
        const unsigned before = count_.load(std::memory_order_acquire);
        const Position seen{x_.load(std::memory_order_relaxed), y_.load(std::memory_order_relaxed)};
        if (bug_ != Bug::NoFences) std::atomic_thread_fence(std::memory_order_acquire);
        const unsigned after = count_.load(std::memory_order_relaxed);
        if (before != after || before % 2 != 0) return false;
        position = seen;
        return true;
    }

  private:
    const Bug bug_;
    std::atomic<unsigned> count_{0};
    std::atomic<int> x_{0};
    std::atomic<int> y_{0};
};

// A writer moves the position along the diagonal while the main thread reads
// it once: a read taken must be a point of the diagonal.
inline void readerBesideWriter(Bug bug) {
    SeqlockedPosition position(bug);
    std::thread writer([&position] {
        check::nameThread("writer");
        position.write({1, 1});
    });
    Position seen;
    if (position.tryRead(seen)) check::expect(seen.x == seen.y, "a torn position was taken");
    writer.join();
}

}  // namespace seqlock

#endif  // ZYLO_EXAMPLES_CHECK_SEQLOCK_H
