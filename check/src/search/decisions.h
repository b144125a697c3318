// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The decisions of an execution, as the schedule records them: their kind,
// the call they came at, the option chosen among how many.

#ifndef ZYLO_CHECK_SRC_SEARCH_DECISIONS_H
#define ZYLO_CHECK_SRC_SEARCH_DECISIONS_H

#include <memory>

#include "model/execution.h"
#include "search/footprint.h"

namespace zylo::check::engine {

// The kinds of decision, so that a replay can tell one from another.
enum class Decision {
    Turn,    // which thread runs next, or a timeout or spurious wake
    Wake,    // which waiter a signal or broadcast reaches first
    Input,   // choose()
    Reads,   // which store an atomic load reads
    Places,  // where a store goes in its atomic's modification order
};

// A call, as a decision remembers it for the replay's determinism check.
struct Signature {
    int thread = kNobody;
    int call = 0;
    int object = kNone;  // by kind and order of creation, not address
    bool operator==(const Signature& other) const {
        return thread == other.thread && call == other.call && object == other.object;
    }
};

// What a decision may do next: the running thread goes on, another runs, a
// waiter times out (or a sleeper's time comes) and runs, a waiter wakes
// spuriously and runs.
enum class Action { Continue, Switch, TimeOut, WakeSpuriously };

struct Option {
    Action action;
    int thread;
    // Taken only because no other thread can get anywhere: a yielding thread
    // that goes on, a thread whose time passes again where nothing changed.
    bool alone = false;
};

struct Choice {
    Decision kind = Decision::Turn;
    int chosen = 0;
    int count = 0;  // 0: taken from a token, not reached yet
    Signature at;
    int step = 0;
    std::unique_ptr<Node> node;  // the reduced search's, for a turn
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_DECISIONS_H
