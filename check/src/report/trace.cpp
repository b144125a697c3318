// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace as the report shows it, rendered from the recorded events only
// when a failure or a replay is shown: the failure, the execution's counts,
// its lines in columns, and the token with the command that replays it.
//
// A trace line is one step: the thread, the call as written (a library call
// with its handles' names, or a platform call with its object's), what
// happened and the virtual time (trace_lines.cpp makes the lines and folds
// them).

#include "report/trace.h"

#include <algorithm>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "report/trace_lines.h"
#include "search/session.h"

namespace zylo::check::engine {
namespace {

// `text` in a column of `width`, padded on the right (or, for a negative
// width, on the left).
std::string column(const std::string& text, int width) {
    const size_t size = static_cast<size_t>(width < 0 ? -width : width);
    if (text.size() >= size) return text;
    const std::string padding(size - text.size(), ' ');
    return width < 0 ? padding + text : text + padding;
}

std::string stepText(const Line& line) {
    if (line.step == 0) return std::string();
    if (line.lastStep == line.step) return std::to_string(line.step);
    return std::to_string(line.step) + "-" + std::to_string(line.lastStep);
}

std::string outcomeText(const Line& line) {
    std::string text = line.outcome;
    if (!line.notes.empty()) text += " (" + line.notes + ")";
    if (line.times > 1) text += " (" + counted(line.times, "time", "times") + ")";
    return text;
}

// A folded run's heading: its steps' range, and how many times the round
// of lines under it came in a row.
std::string headingText(const Line& line) {
    std::string text = "        *** ";
    if (line.step != 0) text += "steps " + stepText(line) + ": ";
    return text + "the " + counted(line.round, "line", "lines") + " below, " +
           counted(line.times, "time", "times");
}

// The trace's heading and its lines, the step column as wide as its widest
// range.
std::string render(const std::vector<Event>& events, bool platformCalls) {
    const std::vector<Line> lines = traceLines(events, platformCalls);
    int stepWidth = 5;
    int threadWidth = 10;
    int callWidth = 40;
    for (const Line& line : lines) {
        if (!line.whole.empty() || line.round > 0) continue;
        stepWidth = std::max(stepWidth, static_cast<int>(stepText(line).size()));
        threadWidth = std::max(threadWidth, static_cast<int>(line.thread.size()));
        callWidth = std::max(callWidth, static_cast<int>(line.call.size()));
    }
    auto columns = [=](const std::string& step, const std::string& time, const std::string& thread,
                       const std::string& call) {
        return "  " + column(step, -stepWidth) + "  " + column(time, -9) + "  " +
               column(thread, threadWidth) + "  " + column(call, callWidth) + "  ";
    };
    std::string text = columns("step", "time", "thread", "call") + "outcome\n";
    for (const Line& line : lines) {
        if (!line.whole.empty()) {
            text += line.whole + "\n";
        } else if (line.round > 0) {
            text += headingText(line) + "\n";
        } else {
            text += columns(stepText(line), line.time, line.thread, line.call) + outcomeText(line) +
                    "\n";
        }
    }
    return text;
}

// The command line the program was started with, as a shell reads it.
std::string commandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    size_t start = 0;
    while (start < raw.size()) {
        size_t stop = raw.find('\0', start);
        if (stop == std::string::npos) stop = raw.size();
        const std::string word = raw.substr(start, stop - start);
        const bool plain = word.find_first_of(" \t'\"$*?[]()&;|<>\\`") == std::string::npos;
        if (!text.empty()) text += " ";
        text += plain ? word : "'" + word + "'";
        start = stop + 1;
    }
    return text;
}

}  // namespace

std::string trace(const Session& s, long execution, const std::string& token) {
    const Execution& r = s.execution;
    std::string text = r.failed ? r.message + "\n" + r.details : std::string();
    text += "execution " + std::to_string(execution) + ", " +
            counted(r.preemptions, "preemption", "preemptions") + ", " +
            counted(r.spuriousWakes, "spurious wake-up", "spurious wake-ups") + "\n";
    text += render(r.events, s.options.platformCalls);
    text += "token: " + token + "\n";
    text +=
        "replay this execution alone:\n  ZYLO_CHECK_REPLAY=" + token + " " + commandLine() + "\n";
    return text;
}

}  // namespace zylo::check::engine
