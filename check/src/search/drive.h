// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The one exploration driver: executions against the budget, the preemption
// bounds in turn, the verdict.

#ifndef ZYLO_CHECK_SRC_SEARCH_DRIVE_H
#define ZYLO_CHECK_SRC_SEARCH_DRIVE_H

#include "zylo_check.h"

namespace zylo::check::engine {

struct Session;
class Strategy;
class Tally;
class Clock;

// Runs one execution with the session's choices; false (and
// Session::stalled) when it stalled.
bool execute(Session& s);
// Whether the options' budget is spent.
bool overBudget(const Options& options, long executions, double seconds);
// Runs `search`'s executions one after another until one fails or stalls,
// none is left, or `tally` says stop. The searches' verdict so far:
// Complete (explored; conclude tells whether within bounds or sampled),
// Failed (a stall included) or BudgetExhausted.
Verdict drive(Session& s, Strategy& search, Tally& tally, const Clock& clock);
// The whole exploration: the search of the options, under each preemption
// bound in turn for kIncreasing, split among processes for Options::workers.
Verdict exploreAll(Session& s, Result& result);
// The verdict, the report and the summary line of an exploration whose
// searches ended as `verdict` says.
void conclude(Session& s, Verdict verdict, Result& result);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_DRIVE_H
