// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace's lines before they are laid out (trace_lines.cpp makes and folds
// them; trace.cpp lays them out).

#ifndef ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H
#define ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H

#include <string>
#include <vector>

#include "model/execution.h"

namespace zylo::check::engine {

// A line of the trace before it is laid out: a step (or a library call)
// in its columns, or a line of its own (a switch, the failure). A run of
// lines folded into one keeps its first line's columns, its steps' range
// and how many lines it stands for. A run of rounds of two to four lines
// is a heading (`round` above 0) with its steps' range and its number of
// rounds, followed by the first round's lines.
struct Line {
    std::string whole;  // a switch's or the failure's line: no columns
    int step = 0;       // 0: none (a library call's line)
    int lastStep = 0;
    long long times = 1;  // a folded run: its rounds
    int round = 0;        // a heading: how many lines after it are its round
    std::string time;
    std::string thread;
    std::string call;
    std::string outcome;
    const void* object = nullptr;  // the object its call acts on
    std::string notes;             // what a folded line adds to its outcome
    int madeFor = kNone;           // a static initializer's line: the line of its first use
    int threadNumber = kNobody;    // Event::thread of a line in columns
    // The events the line stands for, first to last (a heading: its whole
    // run), and of a folded run the last of its first round: the timeline
    // draws that round and folds the rest.
    size_t firstEvent = 0;
    size_t lastEvent = 0;
    size_t roundEnd = 0;
};

// The trace's lines of `events`, with the platform calls or without, made
// and folded in this order: the lines, the steps that keep a line of their
// own (those the failure and the lines name), the static initializers'
// lines folded into their first uses', and the runs of a spin or of a
// round of up to four calls folded into one line or one heading each.
std::vector<Line> traceLines(const std::vector<Event>& events, bool platformCalls);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_TRACE_LINES_H
