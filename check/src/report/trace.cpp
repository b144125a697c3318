// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What happened in an execution, for people: the events as they are
// recorded (cheaply, with numbers), and the trace and reports rendered from
// them only when a failure or a replay is shown.
//
// A trace line is one step: the thread, the call as written (a library call
// with its handles' names, or a platform call with its object's), what
// happened and the virtual time. Platform calls made inside a library call
// are folded under it unless the options ask for them; those that block,
// wake or fail stay visible, since they explain what the thread is doing.
// Lines in a row that differ only in their steps (a spin) are one line with
// their range and count, and an object's static initializer is noted on its
// first use's line; a step that a message names keeps a line of its own.

#include "report/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "memory/memory.h"
#include "model/execution.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/rwlock.h"
#include "model/time.h"
#include "platform/calls.h"
#include "search/session.h"
#include "threads/turns.h"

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

std::string resultText(long value) {
    switch (value) {
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EBUSY:
        return "EBUSY";
    case EDEADLK:
        return "EDEADLK";
    case EINVAL:
        return "EINVAL";
    case ESRCH:
        return "ESRCH";
    default:
        return std::to_string(value);
    }
}

// Who holds a read-write lock that refused a writer.
std::string holders(const Event& event) {
    if (event.other != kNobody) return "held for writing by " + threadName(event.other);
    return "held for reading by " + std::to_string(event.value) +
           (event.value == 1 ? " reader" : " readers");
}

}  // namespace

std::string outcome(const Event& event) {
    auto other = [&] { return threadName(event.other); };
    switch (event.what) {
    case What::Made:
        return "made";
    case What::MadeImplicitly:
        return "made by its static initializer";
    case What::Destroyed:
        return "destroyed";
    case What::Acquired:
        return "acquired";
    case What::Blocked:
        return "blocks: held by " + other();
    case What::Released:
        return "released";
    case What::Busy:
        return "EBUSY: held by " + other();
    case What::Waits:
        return "waits, releasing " + objectName(event.object2);
    case What::Wakes:
        return "wakes " + other();
    case What::WakesNobody:
        return "wakes nobody: no waiter";
    case What::WakesAll:
        return "wakes every waiter (" + std::to_string(event.value) + ")";
    case What::TimesOut:
        return "times out";
    case What::WakesSpuriously:
        return "wakes spuriously";
    case What::Returns:
        if (event.object2 == nullptr) return "returns " + resultText(event.value);
        return "returns " + resultText(event.value) + ", holding " + objectName(event.object2);
    case What::Unknown:
        return "never initialised";
    case What::Dead:
        return "destroyed at step " + std::to_string(event.value);
    case What::Refused:
        return "not allowed";
    case What::Started:
        return "starts " + other();
    case What::Joins:
        return "blocks: " + other() + " has not ended";
    case What::Joined:
        return "joined " + other();
    case What::Detached:
        return "released " + other();
    case What::Exits:
        return "ends the thread";
    case What::Ends:
        return "the thread ends";
    case What::ReadsClock:
        return model::clockKind(static_cast<clockid_t>(event.value));
    case What::Sleeps:
        return event.value == kSleepsForEver ? "sleeps for ever"
                                             : "sleeps " + std::to_string(event.value) + " ms";
    case What::WakesUp:
        return "its sleep ends";
    case What::Yields:
        return "yields";
    case What::Log:
        return "\"" + execution().logs[static_cast<size_t>(event.value)] + "\"";
    case What::LibraryBegins:
        return "begins";
    case What::LibraryReturns:
        return "returns " + resultText(event.value);
    case What::Chooses:
        return "chooses " + std::to_string(event.value);
    case What::AtomicLoad:
        return "reads " + std::to_string(event.arguments[0]);
    case What::AtomicStore:
        return "writes " + std::to_string(event.arguments[0]);
    case What::AtomicUpdate:
        return "reads " + std::to_string(event.arguments[0]) + ", writes " +
               std::to_string(event.arguments[1]);
    case What::AcquiredInTime:
        return "acquired";
    case What::ReadAcquired:
        return "acquired for reading";
    case What::ReadReleased:
        return "released by a reader";
    case What::ReadBlocked:
        return "blocks: held for writing by " + other();
    case What::WriteBlocked:
        return "blocks: " + holders(event);
    case What::WriteBusy:
        return "EBUSY: " + holders(event);
    case What::OnceRuns:
        return "runs the routine";
    case What::OnceDone:
        return "run already";
    case What::OnceBlocked:
        return "blocks: " + other() + " runs the routine";
    case What::OnceFinished:
        return "the routine returned";
    case What::OnceAbandoned:
        return "the routine ended by an exception";
    case What::FutexWaits:
        return "waits";
    case What::FutexAgain:
        return "EAGAIN: the word holds " + std::to_string(event.arguments[0]);
    case What::FutexWakes:
        return "wakes " + std::to_string(event.value);
    case What::FutexWakesNobody:
        return "wakes nobody: no waiter";
    case What::SemTaken:
        return "taken";
    case What::SemBusy:
        return "EAGAIN: its value is 0";
    case What::SemBlocked:
        return "blocks: its value is 0";
    case What::SemPosted:
        return "posted: its value is " + std::to_string(event.value);
    case What::SemRead:
        return "reads " + std::to_string(event.value);
    case What::BarrierWaits:
        return "waits for " + std::to_string(event.value) + " more";
    case What::BarrierOpens:
        return "the last to come: lets the others out";
    case What::AtomicFence:
    case What::Runs:
    case What::Violation:
        break;
    }
    return "";
}

std::string callText(const Event& event) {
    if (event.what == What::LibraryBegins || event.what == What::LibraryReturns) {
        return libraryCallText(event);
    }
    std::string text = callName(event.call);
    const bool memory = event.call <= kAtomicLoadCall && event.call >= kAtomicFenceCall;
    if (event.object != nullptr)
        text += "(" +
                (memory ? memory::nameOf(event.object, event.place) : objectName(event.object)) +
                ")";
    return text;
}

std::string timeText(long long nanos) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(nanos) / 1e9 << " s";
    return text.str();
}

// Platform calls inside a library call that stay visible when folded.
bool explains(const Event& event) {
    switch (event.what) {
    case What::Blocked:
    case What::ReadBlocked:
    case What::WriteBlocked:
    case What::OnceBlocked:
    case What::FutexWaits:
    case What::SemBlocked:
    case What::BarrierWaits:
    case What::Waits:
    case What::TimesOut:
    case What::WakesSpuriously:
    case What::Unknown:
    case What::Dead:
    case What::Refused:
    case What::Log:
    case What::Joins:
    case What::Sleeps:
        return true;
    default:
        return false;
    }
}

namespace {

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

// The steps that `text` names ("step 12", "after step 3").
void addStepsNamed(const std::string& text, std::set<int>& steps) {
    const std::string word = "step ";
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t digits = at + word.size();
        if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0)
            steps.insert(static_cast<int>(std::strtol(text.c_str() + digits, nullptr, 10)));
    }
}

// The steps that the failure's message and report name.
std::set<int> stepsNamedByFailure() {
    std::set<int> steps;
    addStepsNamed(execution().message, steps);
    addStepsNamed(execution().details, steps);
    return steps;
}

// Those and the steps the trace's lines name: each keeps a line of its own,
// so that the reader finds it.
std::set<int> namedSteps(const std::vector<Line>& lines) {
    std::set<int> steps = stepsNamedByFailure();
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

bool sameButStep(const Line& a, const Line& b) {
    return a.whole.empty() && b.whole.empty() && a.time == b.time && a.thread == b.thread &&
           a.call == b.call && a.outcome == b.outcome && a.notes == b.notes;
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

// The trace's heading and its lines, the step column as wide as its widest
// range.
std::string render(const std::vector<Event>& events, bool platformCalls) {
    Shown show;
    show.platformCalls = platformCalls;
    show.named = stepsNamedByFailure();
    std::vector<Line> lines = linesOf(events, show);
    const std::set<int> named = namedSteps(lines);
    foldInitializers(lines, named);
    lines = foldRuns(lines, named);
    int stepWidth = 5;
    int threadWidth = 10;
    int callWidth = 40;
    for (const Line& line : lines) {
        if (!line.whole.empty()) continue;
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
            continue;
        }
        text +=
            columns(stepText(line), line.time, line.thread, line.call) + outcomeText(line) + "\n";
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

// Steps a thread that polls takes between two looks, at the clock or at an
// atomic: clock reads, yields and loads (a load that is not a spin ends a
// poll of the clock where it is taken), and the scheduler's own events. Any
// other step ends a poll of either: a load after a lock is a look of its
// own, not a spin, though it read what the load before the lock read.
bool keepsPolling(What what) {
    return what == What::ReadsClock || what == What::Yields || what == What::AtomicLoad ||
           what == What::Runs || what == What::Chooses;
}

}  // namespace

Event& recordFor(int thread, What what, int call, const void* object) {
    Execution& r = execution();
    // Made in place: an event is a few cache lines.
    Event& event = r.events.emplace_back();
    event.what = what;
    const bool step = what != What::Runs && what != What::LibraryBegins &&
                      what != What::LibraryReturns && what != What::Chooses;
    event.step = step ? ++r.step : 0;
    event.thread = thread;
    event.call = call;
    event.object = object;
    event.time = r.now;
    event.depth = thread != kNobody ? r.thread(thread).libraryDepth : 0;
    if (thread != kNobody && !keepsPolling(what)) {
        Thread& self = r.thread(thread);
        self.polls = 0;
        self.spinKey = kNone;
    }
    return event;
}

Event& record(What what, int call, const void* object) {
    return recordFor(me(), what, call, object);
}

std::string callName(int call) {
    if (call == kEndOfThread) return "(end)";
    if (call == kChooseCall) return "zylo::check::choose";
    if (call == kAtomicLoadCall) return "atomic load";
    if (call == kAtomicStoreCall) return "atomic store";
    if (call == kAtomicUpdateCall) return "atomic update";
    if (call == kAtomicFenceCall) return "atomic fence";
    if (call >= kLibraryCallBase) return libraryCallName(call);
    if (call == calls::kCallCount) return "__android_log_print";
    return calls::symbolOf(static_cast<calls::Call>(call));
}

std::string afterStep(int step) {
    return step == 0 ? "before step 1" : "after step " + std::to_string(step);
}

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

namespace {

// The thread that the blocked `thread` waits for, or kNobody.
int holderFor(const Thread& thread) {
    switch (thread.state) {
    case State::Locking:
    case State::Reacquiring:
    case State::OnceWaiting:
        return execution().objects.at(thread.mutex).owner;
    case State::ReadLocking:
    case State::WriteLocking:
        return model::rwlockHolder(thread.mutex);
    case State::Ready:
    case State::Waiting:
    case State::Joining:
    case State::Sleeping:
    case State::Done:
    case State::FutexWaiting:
    case State::Woken:
    case State::SemWaiting:
    case State::BarrierWaiting:
        break;
    }
    return kNobody;
}

}  // namespace

std::string deadlockReport() {
    Execution& r = execution();
    std::string text = "deadlock: no thread can go on, and no timeout is left to choose;";
    auto held = [&](const void* mutex) {
        const Object& taken = r.objects.at(mutex);
        return objectName(mutex) + " (held by " + threadName(taken.owner) + ")";
    };
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        const std::string name = " " + threadName(static_cast<int>(i));
        switch (thread.state) {
        case State::Locking:
            text += name + " waits to lock " + held(thread.mutex) + ";";
            break;
        case State::Waiting:
            text += name + " waits on " + objectName(thread.cond) +
                    (thread.timed ? " until its deadline, then for " + held(thread.mutex)
                                  : " with no time limit, and no thread is left to wake it") +
                    ";";
            break;
        case State::Reacquiring:
            text += name + " is woken and waits for " + held(thread.mutex) + ";";
            break;
        case State::Joining:
            text += name + " joins " + threadName(thread.target) + ";";
            break;
        case State::ReadLocking:
        case State::WriteLocking:
            text += name + " waits to lock " + objectName(thread.mutex) +
                    (thread.state == State::ReadLocking ? " for reading" : " for writing") +
                    " (held by " + threadName(model::rwlockHolder(thread.mutex)) + ");";
            break;
        case State::OnceWaiting:
            text += name + " waits for " + objectName(thread.mutex) + ", whose routine " +
                    threadName(model::onceRunner(thread.mutex)) + " runs;";
            break;
        case State::FutexWaiting:
        case State::SemWaiting:
            text += name + " waits on " + objectName(thread.mutex) +
                    " with no time limit, and no thread is left to wake it;";
            break;
        case State::BarrierWaiting:
            text +=
                name + " waits at " + objectName(thread.mutex) + " for threads that never come;";
            break;
        case State::Ready:
        case State::Sleeping:
        case State::Done:
        case State::Woken:
            break;
        }
    }
    // Mutexes taken in opposite orders: follow who waits for whom.
    for (size_t i = 0; i < r.threads.size(); ++i) {
        std::string cycle;
        int at = static_cast<int>(i);
        for (size_t hops = 0; hops <= r.threads.size(); ++hops) {
            const Thread& thread = r.thread(at);
            const int owner = holderFor(thread);
            if (owner == kNobody) break;
            cycle += " " + threadName(at) + " waits for " + objectName(thread.mutex) + ", which " +
                     threadName(owner) + " holds;";
            at = owner;
            if (at == static_cast<int>(i)) {
                text += " the cycle:" + cycle;
                text.pop_back();
                return text;
            }
        }
    }
    text.pop_back();
    return text;
}

}  // namespace zylo::check::engine
