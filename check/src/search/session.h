// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A session: one call of explore, with its options, the execution under way,
// the schedule so far and what each search keeps between executions.
//
// Exactly one modelled thread runs at a time, and the state below is touched
// only by the thread whose turn it is (or by the exploring thread, between
// executions); the hand-offs of the turn order every access, so none of it
// needs a lock.

#ifndef ZYLO_CHECK_SRC_SEARCH_SESSION_H
#define ZYLO_CHECK_SRC_SEARCH_SESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/execution.h"
#include "report/symbols.h"
#include "search/decisions.h"
#include "search/footprint.h"
#include "threads/baton.h"
#include "zylo_check.h"

namespace zylo::check::engine {

class Strategy;

// What left schedules out of a search: each rule that did, so that the
// verdict names every one.
struct Cuts {
    bool preemptions = false;       // the preemption bound
    bool spurious = false;          // the spurious wake-ups an execution may have
    bool repeatedTimeouts = false;  // a timeout again where nothing changed
    bool yields = false;            // a yielding thread going on while another could
    bool waits = false;             // a waiting loop going round while another could go on

    bool any() const {
        return preemptions || spurious || repeatedTimeouts || yields || waits;
    }
    void add(const Cuts& other) {
        preemptions = preemptions || other.preemptions;
        spurious = spurious || other.spurious;
        repeatedTimeouts = repeatedTimeouts || other.repeatedTimeouts;
        yields = yields || other.yields;
        waits = waits || other.waits;
    }
};

struct Session {
    Options options;
    const std::function<void()>* body = nullptr;
    Execution execution;
    std::vector<Choice> choices;
    size_t depth = 0;  // decisions made in this execution
    bool replaying = false;
    // The last execution stalled: a thread of it is stuck outside the model,
    // so nothing more runs in this process.
    bool stalled = false;
    Cuts cut;                // what left schedules out so far
    bool sawMemory = false;  // code built for the check ran in an execution
    int bound = 0;           // the preemption bound in force
    // Choices below this many are a subtree's fixed prefix: the next
    // schedule never moves one of them (parallel.cpp).
    size_t floor = 0;
    // The reduced search's state (search/reduce.cpp).
    Reduction reduction;
    // A wake's candidates and the waiters it wakes (model/cond.cpp), kept
    // for the next wake's use.
    std::vector<int> early;
    std::vector<int> woken;
    // Executions run that the reduced search only finished, as equivalent to
    // ones explored: they count against the budget.
    long redundantExecutions = 0;
    // The search that answers each decision past the schedule's choices.
    Strategy* strategy = nullptr;
    // The options of the turn being decided, for the search's answer.
    const std::vector<Option>* turnOptions = nullptr;
    std::vector<Option> turn;  // afterCall's list of them, kept for the next turn's use
    // The threads that a rule kept from going on at the turn being decided:
    // a yielding thread, a thread whose time would pass again where nothing
    // changed.
    std::vector<int> heldOff;
    Signature current;                    // the call being made, for decisions
    const void* currentObject = nullptr;  // its object, named stably only when needed
    // The carriers of this execution's threads (threads/).
    Handoff handoff;
    // The exploring thread's platform name, read as the exploration starts:
    // each execution's body starts with it.
    std::string explorerName;
    // A fault signal on the running modelled thread, as its handler noted it
    // for the exploring thread (crash.cpp): the signal (0: none), its code
    // and address, the program counter it interrupted, and the thread.
    struct Fault {
        int signal = 0;
        int code = 0;
        const void* address = nullptr;
        const void* pc = nullptr;
        bool overflow = false;  // the address lies just below the thread's stack
        int thread = kNobody;
    } fault;
    // What the handler writes before the schedule, made before the
    // executions since a handler may not allocate: "zylo::check: <name>: ",
    // and the token up to its schedule.
    std::string faultLine;
    std::string tokenHash;  // the check's name hash, for a token written in a fault handler
    // The modules read so far for the names of code and data in reports.
    std::shared_ptr<symbols::Modules> symbols;
};

// The session the calling thread works for: a modelled thread's, or the
// exploring thread's while it explores.
Session& session();
Execution& execution();

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_SESSION_H
