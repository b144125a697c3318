// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace's lines made from the events, and their folding. Platform calls
// made inside a library call are folded under it unless the options ask for
// them; those that block, wake or fail stay visible, since they explain what
// the thread is doing. Lines in a row that differ only in their steps (a
// spin) are one line with their range and count, and an object's static
// initializer is noted on its first use's line; a step that a message names
// keeps a line of its own.

#include "report/trace_lines.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "report/trace.h"
#include "search/session.h"

namespace zylo::check::engine {
namespace {

bool shown(const Event& event, const Shown& show) {
    return event.depth == 0 || show.platformCalls || explains(event) ||
           (event.step != 0 && show.named.count(event.step) > 0);
}

Line stepLine(const Event& event, const std::string& call, const std::string& outcome) {
    Line line;
    line.step = event.step;
    line.lastStep = event.step;
    line.time = timeText(event.time);
    line.thread = threadName(event.thread);
    line.call = call;
    line.outcome = outcome;
    line.object = event.object;
    return line;
}

// The event at or after `i` that a library call beginning there returns
// with, when nothing between them is shown: the call is then one line.
size_t returnOf(const std::vector<Event>& events, size_t i, const Shown& show) {
    size_t next = i + 1;
    while (next < events.size() && events[next].depth > 0 && !shown(events[next], show) &&
           events[next].what != What::Runs && events[next].what != What::Violation) {
        ++next;
    }
    const bool returns = next < events.size() && events[next].what == What::LibraryReturns &&
                         events[next].thread == events[i].thread;
    return returns ? next : i;
}

// The event after a static initializer's (at `i`) that first uses its
// object: the same thread's next step on it, past other objects made by
// their initializers for the same call; kNone when the thread does
// something else first.
size_t firstUse(const std::vector<Event>& events, size_t i) {
    const Event& made = events[i];
    for (size_t next = i + 1; next < events.size(); ++next) {
        const Event& event = events[next];
        if (event.thread != made.thread || event.step == 0) continue;
        if (event.object == made.object || event.object2 == made.object) return next;
        if (event.what != What::MadeImplicitly) break;
    }
    return static_cast<size_t>(kNone);
}

// The steps that `text` names ("step 12", "after step 3").
void addStepsNamed(const std::string& text, std::set<int>& steps) {
    const std::string word = "step ";
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t digits = at + word.size();
        if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0)
            steps.insert(static_cast<int>(std::strtol(text.c_str() + digits, nullptr, 10)));
    }
}

bool sameButStep(const Line& a, const Line& b) {
    return a.whole.empty() && b.whole.empty() && a.time == b.time && a.thread == b.thread &&
           a.call == b.call && a.outcome == b.outcome && a.notes == b.notes;
}

}  // namespace

// The events as lines, a static initializer's with the line of its
// object's first use.
std::vector<Line> linesOf(const std::vector<Event>& events, const Shown& show) {
    constexpr auto kNoLine = static_cast<size_t>(kNone);
    std::vector<Line> lines;
    std::vector<size_t> lineOf(events.size(), kNoLine);
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (event.what == What::Runs) {
            Line line;
            line.whole = "        --- " + threadName(event.thread) + " runs";
            if (event.other != kNobody)
                line.whole += " (preempting " + threadName(event.other) + ")";
            lines.push_back(line);
            continue;
        }
        if (event.what == What::Violation) {
            Line line;
            line.whole = "        !!! " + execution().message;
            lines.push_back(line);
            continue;
        }
        if (!shown(event, show)) continue;
        if (event.what == What::LibraryBegins) {
            const size_t end = returnOf(events, i, show);
            if (end != i) {
                lineOf[i] = lineOf[end] = lines.size();
                lines.push_back(
                    stepLine(events[end], libraryCallText(event), outcome(events[end])));
                i = end;
                continue;
            }
        }
        const std::string indent = event.depth > 0 ? "  " : "";
        lineOf[i] = lines.size();
        lines.push_back(stepLine(event, indent + callText(event), outcome(event)));
    }
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].what != What::MadeImplicitly || lineOf[i] == kNoLine) continue;
        const size_t use = firstUse(events, i);
        if (use != kNoLine && lineOf[use] != kNoLine)
            lines[lineOf[i]].madeFor = static_cast<int>(lineOf[use]);
    }
    return lines;
}

// The steps that the failure's message and report name.
std::set<int> stepsNamedByFailure() {
    std::set<int> steps;
    addStepsNamed(execution().message, steps);
    addStepsNamed(execution().details, steps);
    return steps;
}

// Those (`byFailure`) and the steps the trace's lines name: each keeps a
// line of its own, so that the reader finds it.
std::set<int> namedSteps(const std::vector<Line>& lines, std::set<int> byFailure) {
    std::set<int> steps = std::move(byFailure);
    for (const Line& line : lines) {
        addStepsNamed(line.call, steps);
        addStepsNamed(line.outcome, steps);
    }
    return steps;
}

// An object made by its static initializer is made by the call that first
// uses it: its line goes into that call's line, which names the object
// unless the call does.
void foldInitializers(std::vector<Line>& lines, const std::set<int>& named) {
    std::vector<Line> kept;
    for (Line& line : lines) {
        if (line.madeFor == kNone || named.count(line.step) > 0) continue;
        Line& use = lines[static_cast<size_t>(line.madeFor)];
        const std::string note =
            (use.object == line.object ? std::string() : objectName(line.object) + " ") +
            "made by its static initializer";
        use.notes += (use.notes.empty() ? "" : "; ") + note;
    }
    for (Line& line : lines) {
        if (line.madeFor == kNone || named.count(line.step) > 0) kept.push_back(std::move(line));
    }
    lines = std::move(kept);
}

// Lines in a row that differ only in their steps (a thread spinning on a
// call) become one line with their range and their number, from three on:
// two lines read as well as one that says so. A line whose step is named
// elsewhere stays on its own, and ends the run before it.
std::vector<Line> foldRuns(const std::vector<Line>& lines, const std::set<int>& named) {
    std::vector<Line> folded;
    auto alone = [&named](const Line& line) {
        return line.step != 0 && named.count(line.step) > 0;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t end = i + 1;
        while (!alone(lines[i]) && end < lines.size() && sameButStep(lines[i], lines[end]) &&
               !alone(lines[end])) {
            ++end;
        }
        Line line = lines[i];
        if (end - i >= 3) {
            line.lastStep = lines[end - 1].step;
            line.times = static_cast<long long>(end - i);
            i = end - 1;
        }
        folded.push_back(std::move(line));
    }
    return folded;
}

}  // namespace zylo::check::engine
