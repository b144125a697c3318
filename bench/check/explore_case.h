// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the checker's benchmark programs share: one benchmark iteration is one
// exploration, and every case reports how fast the checker ran its
// executions and how many it counted. The executions counted are the same
// from one tree to the next as long as the search explores the same
// schedules, so a comparison of two trees shows, beside the rate, that both
// did the same work.
//
// Only the checker's public header is used, so that the same source builds
// against an older tree too.

#ifndef ZYLO_BENCH_CHECK_EXPLORE_CASE_H
#define ZYLO_BENCH_CHECK_EXPLORE_CASE_H

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "zylo_check.h"

namespace check_bench {

namespace check = zylo::check;

// What a case explores: every execution (a whole default exploration, which
// must pass), or only the first one (the budget stops the search after it,
// which must not have failed).
enum class Extent { Whole, FirstExecution };

// The options of every case: no time budget, so that the executions counted
// do not depend on the machine, and nothing printed.
inline check::Options optionsFor(const std::string& name) {
    check::Options options;
    options.name = name;
    options.maxSeconds = 0;
    options.print = false;
    return options;
}

// Whether an exploration ended as its extent requires.
inline bool endedWell(const check::Result& result, Extent extent) {
    if (extent == Extent::Whole) return result.passed();
    return result.failure == check::Failure::None && result.executions == 1;
}

// Explores `body` once per benchmark iteration. Counters: "executions/s",
// the executions of all iterations over their real time (the modelled
// threads are threads of their own, so the benchmark thread's CPU time would
// miss most of the work), and "executions", those of one exploration; its
// label is the check's name and the extent, which the report shows. An
// exploration that ended otherwise than its extent requires marks the case
// as failed, with the checker's summary line, and so does an exploration
// that counted otherwise than the one before it: the search repeats itself
// on the same body, and a rate over changing work would compare nothing.
inline void exploreEach(benchmark::State& state, check::Options options, Extent extent,
                        const std::function<void()>& body) {
    if (extent == Extent::FirstExecution) options.maxExecutions = 1;
    long total = 0;
    long perExploration = 0;
    for (auto _ : state) {
        const check::Result result = check::explore(options, body);
        if (!endedWell(result, extent)) {
            state.SkipWithError(result.summary.c_str());
            return;
        }
        if (perExploration != 0 && result.executions != perExploration) {
            state.SkipWithError((options.name + ": " + std::to_string(result.executions) +
                                 " executions, where the exploration before counted " +
                                 std::to_string(perExploration))
                                    .c_str());
            return;
        }
        total += result.executions;
        perExploration = result.executions;
    }
    state.SetLabel(options.name +
                   (extent == Extent::Whole ? ", every execution" : ", the first execution"));
    state.counters["executions/s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["executions"] = static_cast<double>(perExploration);
}

}  // namespace check_bench

#endif  // ZYLO_BENCH_CHECK_EXPLORE_CASE_H
