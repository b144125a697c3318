// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace's lines made from the events, and their folding. Platform calls
// made inside a library call are folded under it unless the options ask for
// them; those that block, wake or fail stay visible, since they explain what
// the thread is doing. A run of lines in a row that differ only in their
// steps (a spin) is one line with its range and count; a run of a round of
// two to four lines that comes again and again (a poll of two loads, two
// threads handing the turn to each other) is a heading with the run's range
// and count over the round's lines, shown once; a round holds up to four
// calls, and the switches between them. An object's static
// initializer is noted on its first use's line; a step that a message names
// keeps a line of its own.

#include "report/trace_lines.h"

#include <cctype>
#include <cstddef>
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

// What the trace shows of the events: with the platform calls or without,
// and the steps the failure's message and report name, which it shows even
// inside a library call, so that the reader finds each.
struct Shown {
    bool platformCalls = false;
    std::set<int> named;
};

bool shown(const Event& event, const Shown& show) {
    return event.depth == 0 || show.platformCalls || explains(event) ||
           (event.step != 0 && show.named.count(event.step) > 0);
}

Line stepLine(const Event& event, const std::string& call, const std::string& outcome) {
    Line line;
    line.threadNumber = event.thread;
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

// The events as lines, a static initializer's with the line of its
// object's first use.
std::vector<Line> linesOf(const std::vector<Event>& events, const Shown& show) {
    constexpr auto kNoLine = static_cast<size_t>(kNone);
    std::vector<Line> lines;
    std::vector<size_t> lineOf(events.size(), kNoLine);
    auto wholeLine = [&lines](size_t i, std::string text) {
        Line line;
        line.whole = std::move(text);
        line.firstEvent = line.lastEvent = i;
        lines.push_back(std::move(line));
    };
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (event.what == What::Runs) {
            std::string text = "        --- " + threadName(event.thread) + " runs";
            if (event.other != kNobody) text += " (preempting " + threadName(event.other) + ")";
            wholeLine(i, std::move(text));
            continue;
        }
        if (event.what == What::Violation) {
            wholeLine(i, "        !!! " + execution().message);
            continue;
        }
        if (!shown(event, show)) continue;
        size_t end = i;
        std::string call = (event.depth > 0 ? "  " : "") + callText(event);
        if (event.what == What::LibraryBegins) {
            end = returnOf(events, i, show);
            if (end != i) call = libraryCallText(event);
        }
        lineOf[i] = lineOf[end] = lines.size();
        lines.push_back(stepLine(events[end], call, outcome(events[end])));
        lines.back().firstEvent = i;
        lines.back().lastEvent = end;
        i = end;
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

// The most calls a round of a run holds: enough for a poll of a few calls,
// or for a few threads taking turns. The switches between the threads come
// on top, one before each call at most.
constexpr size_t kMostCallsInARound = 4;
// The rounds a run needs to be folded: two read as well as one that says so.
constexpr size_t kFewestRounds = 3;

// Two lines that read the same but for their steps: two switches to the
// same thread, or the same call of the same thread with the same outcome at
// the same time.
bool alike(const Line& a, const Line& b) {
    if (!a.whole.empty() || !b.whole.empty()) return a.whole == b.whole;
    return a.time == b.time && a.thread == b.thread && a.call == b.call && a.outcome == b.outcome &&
           a.notes == b.notes;
}

// A run of lines: `rounds` rounds of `length` lines each.
struct Run {
    size_t length = 1;
    size_t rounds = 1;
};

// Where the runs of a trace's lines are.
class Runs {
  public:
    Runs(const std::vector<Line>& lines, const std::set<int>& named)
        : lines_(lines), named_(named) {}

    // The run at `first`: of the rounds of up to `longest` lines and four
    // calls that come three times or more in a row from there, the one that
    // covers the most lines, the shortest of those that cover as many (a
    // spin's one line rather than two of it). One round of one line when
    // there is none.
    Run at(size_t first, size_t longest) const {
        Run best;
        for (size_t length = 1; length <= longest; ++length) {
            const size_t calls = callsIn(first, length);
            if (calls == 0 || calls > kMostCallsInARound) continue;
            const size_t rounds = roundsAt(first, length);
            if (rounds >= kFewestRounds && rounds * length > best.rounds * best.length)
                best = {length, rounds};
        }
        return best;
    }

  private:
    // A line whose step is named elsewhere stays on its own, and ends the
    // run before it.
    bool alone(const Line& line) const {
        return line.step != 0 && named_.count(line.step) > 0;
    }

    // How many times the round of `length` lines at `first` comes in a row.
    size_t roundsAt(size_t first, size_t length) const {
        size_t same = 0;
        while (first + length + same < lines_.size() && !alone(lines_[first + same]) &&
               !alone(lines_[first + length + same]) &&
               alike(lines_[first + same], lines_[first + length + same])) {
            ++same;
        }
        return 1 + same / length;
    }

    // The lines in columns (calls, not switches) of a round.
    size_t callsIn(size_t first, size_t length) const {
        size_t calls = 0;
        for (size_t i = first; i < first + length && i < lines_.size(); ++i)
            calls += lines_[i].whole.empty() ? 1U : 0U;
        return calls;
    }

    const std::vector<Line>& lines_;
    const std::set<int>& named_;
};

// The steps of lines [first, end): the first and the last of them.
void stepsOf(const std::vector<Line>& lines, size_t first, size_t end, Line& into) {
    into.step = into.lastStep = 0;
    for (size_t i = first; i < end; ++i) {
        if (lines[i].step == 0) continue;
        if (into.step == 0) into.step = lines[i].step;
        into.lastStep = lines[i].lastStep;
    }
}

// The line that stands for the run `run` at `first`: for a round of one
// line that line, else a heading, with the run's steps and rounds and the
// events it stands for.
Line runLine(const std::vector<Line>& lines, size_t first, Run run) {
    const size_t end = first + run.length * run.rounds;
    Line line = run.length == 1 ? lines[first] : Line();
    stepsOf(lines, first, end, line);
    line.times = static_cast<long long>(run.rounds);
    line.firstEvent = lines[first].firstEvent;
    line.lastEvent = lines[end - 1].lastEvent;
    line.roundEnd = lines[first + run.length - 1].lastEvent;
    return line;
}

// The lines of the round of `length` at `first`, three alike ones or more in
// a row folded into one (three tries of a round of four).
std::vector<Line> roundLines(const std::vector<Line>& lines, size_t first, size_t length,
                             const std::set<int>& named) {
    const auto from = lines.begin() + static_cast<std::ptrdiff_t>(first);
    const std::vector<Line> round(from, from + static_cast<std::ptrdiff_t>(length));
    const Runs runs(round, named);
    std::vector<Line> folded;
    for (size_t at = 0; at < round.size();) {
        const Run run = runs.at(at, 1);
        folded.push_back(run.rounds < kFewestRounds ? round[at] : runLine(round, at, run));
        at += run.rounds < kFewestRounds ? 1 : run.rounds;
    }
    return folded;
}

// Runs of alike lines, or of alike rounds of up to four calls (and the
// switches between them), three or more in a row: each one line, or a
// heading over the first round's lines. A line whose step is named
// elsewhere stays on its own.
std::vector<Line> foldRuns(const std::vector<Line>& lines, const std::set<int>& named) {
    const Runs runs(lines, named);
    std::vector<Line> folded;
    for (size_t first = 0; first < lines.size();) {
        const Run run = runs.at(first, 2 * kMostCallsInARound);
        if (run.rounds < kFewestRounds) {
            folded.push_back(lines[first++]);
            continue;
        }
        folded.push_back(runLine(lines, first, run));
        if (run.length > 1) {
            const std::vector<Line> round = roundLines(lines, first, run.length, named);
            folded.back().round = static_cast<int>(round.size());
            folded.insert(folded.end(), round.begin(), round.end());
        }
        first += run.length * run.rounds;
    }
    return folded;
}

}  // namespace

std::vector<Line> traceLines(const std::vector<Event>& events, bool platformCalls) {
    Shown show;
    show.platformCalls = platformCalls;
    show.named = stepsNamedByFailure();
    std::vector<Line> lines = linesOf(events, show);
    const std::set<int> named = namedSteps(lines, show.named);
    foldInitializers(lines, named);
    return foldRuns(lines, named);
}

}  // namespace zylo::check::engine
