// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the reduced search's files share (reduce.cpp, touches.cpp,
// happens_before.cpp): the conflicts of accesses, and the calls one makes
// into another. Internal to search/.

#ifndef ZYLO_CHECK_SRC_SEARCH_REDUCE_COMMON_H
#define ZYLO_CHECK_SRC_SEARCH_REDUCE_COMMON_H

#include <cstddef>
#include <vector>

#include "model/execution.h"
#include "search/footprint.h"

namespace zylo::check::engine {

struct Session;

namespace reduce {

// Keys of what the model's own rules of scheduling read and write, so that a
// step that such a rule allowed is ordered against every step that changed
// what the rule read: which threads can get anywhere (a yielding thread goes
// on, and a thread's time passes again where nothing changed, only when no
// other thread can), and the spurious wake-ups an execution has left.
constexpr int kProgressKey = -6;
constexpr int kSpuriousKey = -7;
constexpr int kYieldsKey = -8;
// What the sequentially consistent atomics and fences have seen, which each
// of them takes in and adds to (memory/atomics.cpp).
constexpr int kSequentialKey = -9;

// Whether two accesses of one object do not commute. Inline: the analysis
// asks it in its innermost loops.
inline bool conflict(Access a, Access b) {
    switch (a) {
    case Access::Write:
        return true;
    case Access::Read:
        return b == Access::Write || b == Access::Advance;
    case Access::Acquire:
        return b == Access::Write || b == Access::Acquire || b == Access::Probe ||
               b == Access::Await;
    case Access::Release:
        return b == Access::Write || b == Access::Probe;
    case Access::Probe:
        return b == Access::Write || b == Access::Acquire || b == Access::Release;
    case Access::Advance:
        return b == Access::Write || b == Access::Read;
    case Access::Await:
        return b == Access::Write || b == Access::Acquire;
    }
    return true;
}

// What one event of the trace did, as touches of `footprint` (touches.cpp).
void touchesOf(const Execution& r, const Event& event, Footprint& footprint);
// A thread that its step left stopped before a lock of a mutex another
// holds: it awaits the mutex (touches.cpp).
void touchesOfPending(const Execution& r, int thread, Footprint& footprint);

// Whether two steps' touches conflict anywhere.
bool conflicting(const Footprint& a, const Footprint& b);

// The happens-before analysis (happens_before.cpp): readies it for `steps`
// steps of `threads` threads; orders step i, noting its races with the
// steps before it when i >= from; and, after the last step, the threads
// that can start the reversal of race (j, i).
void startOrder(Order& order, size_t threads, size_t steps);
void orderStep(Session& s, size_t i, size_t from);
const std::vector<int>& initials(Session& s, size_t j, size_t i);
// After the last step, for a bounded search: the steps of other threads that
// step i depends on and that do not happen before its thread's step before
// it (happens_before.cpp).
const std::vector<int>& dependents(Session& s, size_t i);

}  // namespace reduce

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_REDUCE_COMMON_H
