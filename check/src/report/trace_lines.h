// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace's lines before they are laid out (trace_lines.cpp makes and folds
// them; trace.cpp lays them out).

#ifndef ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H
#define ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H

#include <set>
#include <string>
#include <vector>

#include "model/execution.h"

namespace zylo::check::engine {

// A line of the trace before it is laid out: a step (or a library call)
// in its columns, or a line of its own (a switch, the failure). A run of
// lines folded into one keeps its first line's columns, its steps' range
// and how many lines it stands for.
struct Line {
    std::string whole;  // a switch's or the failure's line: no columns
    int step = 0;       // 0: none (a library call's line)
    int lastStep = 0;
    long long times = 1;
    std::string time;
    std::string thread;
    std::string call;
    std::string outcome;
    const void* object = nullptr;  // the object its call acts on
    std::string notes;             // what a folded line adds to its outcome
    int madeFor = kNone;           // a static initializer's line: the line of its first use
};

// What the trace shows of the events: with the platform calls or without,
// and the steps the failure's message and report name, which it shows even
// inside a library call, so that the reader finds each.
struct Shown {
    bool platformCalls = false;
    std::set<int> named;
};

// Made and folded by trace_lines.cpp, in this order: the lines, the steps
// that keep a line of their own, the static initializers' lines folded into
// their first uses', and the runs of a spin folded into one line each.
std::vector<Line> linesOf(const std::vector<Event>& events, const Shown& show);
std::set<int> stepsNamedByFailure();
std::set<int> namedSteps(const std::vector<Line>& lines, std::set<int> byFailure);
void foldInitializers(std::vector<Line>& lines, const std::set<int>& named);
std::vector<Line> foldRuns(const std::vector<Line>& lines, const std::set<int>& named);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H
