// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// run.h - a generated program run under zylo::check, and what it reached.

#ifndef ZYLO_FUZZ_RUN_H
#define ZYLO_FUZZ_RUN_H

#include <set>
#include <string>

#include "program.h"
#include "zylo_check.h"

namespace fuzz {

// What one exploration found: its result and the outcomes of the executions
// that finished. An outcome is every thread's log, in thread order, and the
// objects' final state.
struct Explored {
    zylo::check::Result result;
    std::set<std::string> outcomes;
};

// explore runs `program` as the body of zylo::check::explore with `options`.
// With options.workers the executions run in forked processes, so each
// outcome travels back through a file rather than memory.
Explored explore(const Program& program, const zylo::check::Options& options);

}  // namespace fuzz

#endif  // ZYLO_FUZZ_RUN_H
