// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The driver's executions split among forked processes.

#ifndef ZYLO_CHECK_SRC_SEARCH_PARALLEL_H
#define ZYLO_CHECK_SRC_SEARCH_PARALLEL_H

#include "zylo_check.h"

namespace zylo::check::engine {

struct Session;
class Strategy;
class Clock;

// Whether the search is split among processes (Options::workers).
bool splits(const Session& s);
// Explores the tree of executions within the bound in force as subtrees in
// forked processes, each driven by `search`, with the executions and the
// verdict one process would find with the same split.
Verdict exploreSplit(Session& s, Strategy& search, Result& result, const Clock& clock);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_PARALLEL_H
