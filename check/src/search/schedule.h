// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The decisions of an execution as it runs: the calls counted, the options
// at each decision, the choice made; the schedule as a token's text.

#ifndef ZYLO_CHECK_SRC_SEARCH_SCHEDULE_H
#define ZYLO_CHECK_SRC_SEARCH_SCHEDULE_H

#include <cstddef>
#include <string>
#include <vector>

#include "search/decisions.h"

namespace zylo::check::engine {

struct Session;

// Whether thread `t` can run and get somewhere: not blocked, and not stopped
// before a lock or join that would block.
bool progresses(const Session& s, int t);
// Counts a modelled call of the calling thread against its bound and notes it
// for the decisions that follow.
void countCall(int call, const void* object);
// Counts a library call's start or a log line of the calling thread against
// the call bound, as countCall does a modelled call: a loop of them ends.
void countEvent();
// The decision after the calling thread's call took effect, blocked it, or
// ended it.
void afterCall();
// A choice among `count` options of a decision of `kind`.
int decide(Decision kind, int count);
// The schedule so far, as a replay token's choices (token.cpp).
std::string scheduleText(const Session& s);
bool parseSchedule(const std::string& text, std::vector<Choice>& choices);
// Moves the schedule on to the next one, depth first, leaving the first
// `floor` choices as they are; false when none is left.
bool advance(std::vector<Choice>& choices, size_t floor = 0);
// Before a blocking call takes effect: the decision there, with the mutex the
// call locks or the thread it joins (or neither) noted for it.
void beforeBlocking(const void* mutex, int joins);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_SCHEDULE_H
