// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search's own work: what each step touched, which steps race,
// the schedules still owed, sleeping options.

#ifndef ZYLO_CHECK_SRC_SEARCH_REDUCE_H
#define ZYLO_CHECK_SRC_SEARCH_REDUCE_H

#include <memory>
#include <vector>

#include "search/decisions.h"
#include "search/footprint.h"

namespace zylo::check::engine {

struct Session;

namespace reduce {

// Whether the reduced search is in force (not in a replay).
bool on(const Session& s);
// Whether a thread stopped before a lock or join that would block waits
// there: in both exhaustive searches and their replays, so that they have
// the same decisions and a schedule costs the same preemptions in each (a
// lock that blocked and was let through later would have no decision after
// it). The random search lets such a thread block in its call.
bool holdsBack(const Session& s);
// Whether thread `index`, stopped before a lock or a join, cannot go on yet.
bool disabled(const Execution& r, int index);
// Turns such threads into blocked ones, for a deadlock's report.
void blockPending(Execution& r);
// The step being taken, or kNone outside the reduced search.
int currentStep(const Session& s);
// A new execution begins; its first step is the body's.
void startExecution(Session& s);
// The step that led to a decision ends: what it touched, and which sleeping
// options it wakes.
void endStep(Session& s);
// The chosen option's step begins (`choice`: its decision, or kNone).
void beginStep(Session& s, const Option& option, int choice);
// At a turn decision the search has not reached before: its node, and the
// option to take, or kNone when every option is asleep.
int reach(Session& s, const std::vector<Option>& options, Node& node);
// At a turn decision with `only` for its one option: when that option is
// asleep, whatever follows is equivalent to an execution explored already.
void passAlone(Session& s, const Option& only);
// From here on the execution is equivalent to one explored already: it is
// only finished, and its steps from here are not analysed.
void markRedundant(Session& s);
// A plain access of memory by the running step: a touch of its footprint.
void touchMemory(Session& s, int key, Access access);
// At a turn decision of the schedule so far: the options asleep after it.
void revisit(Session& s, const Choice& choice);
// Whether a thread other than `thread` did, in the events from `from` on,
// something to `object` (the clock, when null) that does not commute with
// a timeout there.
bool touchedSince(const Execution& r, size_t from, int thread, const void* object);
// After an execution: the races it had, as options owed at earlier decisions.
void analyse(Session& s);
// Moves the schedule on to the next one owed; false when none is left.
bool advance(Session& s);
// A node for a new decision: one the search has left, or a new one.
std::unique_ptr<Node> newNode(Session& s);

}  // namespace reduce

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_REDUCE_H
