// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A one-shot hand-off on zylSignal*, and the body of its checks
// (handoff_test.cpp).
//
// The main thread starts a worker that computes a value and sets a signal
// once; the main thread waits for it with a time limit of 100 ms. When the
// wait returns 0 the value is there, and the signal may be freed at once,
// even while the worker is still inside zylSignalSet (the header allows it).
// When the wait times out the set may still come, so the worker is joined
// before the signal is freed. The checker lets the timed wait time out in
// some executions and not in others, so both paths are explored.

#ifndef ZYLO_EXAMPLES_CHECK_HANDOFF_H
#define ZYLO_EXAMPLES_CHECK_HANDOFF_H

#include "outcome_hook.h"
#include "zylo_check.h"
#include "zylo_common.h"

namespace handoff {

namespace check = zylo::check;

enum class Bug {
    None,
    FreedAfterTimeout,  // the signal is freed after a timed-out wait, before the join
    NeverJoined,        // the worker is neither joined nor released
};

struct HandOff {
    void* done = nullptr;
    int value = 0;  // written by the worker before its set
};

inline int worker(void* raw) {
    auto* handOff = static_cast<HandOff*>(raw);
    handOff->value = 42;
    zylSignalSet(handOff->done);
    return 0;
}

inline void handOff(Bug bug) {
    HandOff handOff;
    zylSignalInit(&handOff.done);
    check::label(handOff.done, "done");
    void* thread = nullptr;
    zylThreadCreate(worker, &handOff, &thread);
    check::label(thread, "worker");
    const int waited = zylSignalWait(handOff.done, 100);
    // The wait's result, for outcomes_test.cpp's comparison of searches; a no-op here.
    outcome_hook::observe(waited);
    if (waited == 0) {
        check::expect(handOff.value == 42, "the wait returned 0 before the value was written");
        zylSignalDeInit(handOff.done);
        if (bug != Bug::NeverJoined) zylThreadJoin(thread, nullptr);
        return;
    }
    if (bug == Bug::FreedAfterTimeout) zylSignalDeInit(handOff.done);
    if (bug != Bug::NeverJoined) zylThreadJoin(thread, nullptr);
    if (bug != Bug::FreedAfterTimeout) zylSignalDeInit(handOff.done);
}

}  // namespace handoff

#endif  // ZYLO_EXAMPLES_CHECK_HANDOFF_H
