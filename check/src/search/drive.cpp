// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The one exploration driver. Every search (plain, reduced, random, the
// replay of a token) is a Strategy that answers the decisions past its
// schedule and finds the next schedule; everything else is here, written
// once for all of them: one execution and what ends it early (a stall, a
// crash, the leaks at its end, a body that is not deterministic), the
// crash watch over the whole exploration (crash.cpp), the loop that counts
// executions against the budget, the preemption bounds one after another,
// and the verdict with its summary line. The split search (parallel.cpp)
// runs the same loop on each subtree in its processes.

#include "search/drive.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "report/timeline.h"
#include "report/token.h"
#include "report/trace.h"
#include "search/decisions.h"
#include "search/parallel.h"
#include "search/reduce.h"
#include "search/session.h"
#include "search/strategy.h"
#include "threads/crash.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

void resetExecution(Execution& r) {
    r.threads.clear();
    r.objects.clear();
    r.handles.clear();
    r.labels.clear();
    r.logs.clear();
    r.events.clear();
    r.mutexes = 0;
    r.conds = 0;
    for (int& count : r.familyCounts)
        count = 0;
    for (int& count : r.kindCounts)
        count = 0;
    r.step = 0;
    r.preemptions = 0;
    r.spuriousWakes = 0;
    r.now = 0;
    r.running = 0;
    r.failed = false;
    r.failure = Failure::None;
    r.message.clear();
    r.details.clear();
    r.blocks.clear();
    r.allocations.clear();
    r.races = Races{};
    r.atomics = Atomics{};
}

// What an execution left behind: threads neither joined nor released, and
// platform objects made by an init and never destroyed, unless the options
// leave those out.
void checkLeaks(const Options& options, Execution& r) {
    std::string leaks;
    int count = 0;
    for (size_t i = 1; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        if (thread.joined || thread.detached) continue;
        leaks += (count++ > 0 ? "; " : "") + threadName(static_cast<int>(i)) +
                 " (started at step " + std::to_string(thread.madeAt) + " by " +
                 threadName(thread.madeBy) + ") was neither joined nor released";
    }
    std::vector<const Object*> alive;
    for (const auto& entry : r.objects) {
        if (options.objectLeaks && entry.second.alive && !entry.second.implicit)
            alive.push_back(&entry.second);
    }
    for (int step = 0; step <= r.step && !alive.empty(); ++step) {
        for (const auto& entry : r.objects) {
            const Object& object = entry.second;
            if (!object.alive || object.implicit || object.madeAt != step) continue;
            leaks += (count++ > 0 ? "; " : "") + objectName(entry.first) + " (made at step " +
                     std::to_string(object.madeAt) + " by " + threadName(object.madeBy) +
                     ") was never destroyed";
        }
    }
    if (count > 0) noteFailure(Failure::Leak, "leak at the end of the execution: " + leaks);
}

// The arguments of the threads a failed execution leaves unfinished. A
// thread that never ran still owns its argument (a std::thread's state),
// and the next execution forgets the run; like the threads' workers they
// stay reachable, so that a leak checker does not take them for leaks.
void keepArguments(const Execution& r) {
    static auto* kept = new std::vector<void*>;
    for (const Thread& thread : r.threads) {
        if (thread.state != State::Done && thread.arg != nullptr) kept->push_back(thread.arg);
    }
}

void noteStall(Session& s) {
    const Execution& r = s.execution;
    const int stuck = r.running;
    std::string last = "its start";
    for (auto event = r.events.rbegin(); event != r.events.rend(); ++event) {
        if (event->thread == stuck && event->step != 0) {
            last = "step " + std::to_string(event->step) + ", " + callName(event->call);
            break;
        }
    }
    noteFailure(Failure::Stalled,
                threadName(stuck) + " made no modelled call for " +
                    secondsGiven(s.options.stallSeconds) + " since " + last +
                    ": it blocks in a call the checker does not take over (a pipe, a "
                    "socket, a named semaphore), or spins without one");
}

// The stall watch running and the body on a worker of its own, or the
// execution failed before it began: the platform has no thread or memory
// left for them. Nothing is taken then, and nothing is left to set aside.
bool startBody(Session& s) {
    const int unwatched = watchStalls(s);
    if (unwatched != 0) {
        noteFailure(Failure::OutOfResources, cannotWatch(unwatched));
        return false;
    }
    const int unstarted = startThread(s, 0);
    if (unstarted != 0) noteFailure(Failure::OutOfResources, cannotStart(s, 0, unstarted));
    return unstarted == 0;
}

}  // namespace

bool execute(Session& s) {
    Execution& r = s.execution;
    resetExecution(r);
    s.depth = 0;
    s.handoff.workers.clear();
    reduce::startExecution(s);
    Thread body;
    body.id = kThreadIdBase;
    body.platformName = s.explorerName;
    r.threads.push_back(body);
    if (!startBody(s)) return true;
    handTurn(kNobody, 0);
    s.stalled = !awaitExecution(s);
    if (s.stalled) {
        noteStall(s);
        keepArguments(r);
        abandonWorkers(s);
        return false;
    }
    if (s.fault.signal != 0) noteFault(s);
    if (!r.failed) checkLeaks(s.options, r);
    if (!r.failed && !s.replaying && s.depth < s.choices.size()) {
        const Choice& missing = s.choices[s.depth];
        noteFailure(Failure::NotDeterministic,
                    "not deterministic: the execution ended after " +
                        counted(static_cast<long long>(s.depth), "decision", "decisions") +
                        ", where before it went on at step " + std::to_string(missing.step) +
                        " with " + threadName(missing.at.thread) + " calling " +
                        callName(missing.at.call));
    }
    if (r.failed) {
        keepArguments(r);
        abandonWorkers(s);
    }
    return true;
}

bool overBudget(const Options& options, long executions, double seconds) {
    return (options.maxExecutions > 0 && executions >= options.maxExecutions) ||
           (options.maxSeconds > 0 && seconds >= options.maxSeconds);
}

namespace {

// A line on standard error every few seconds of a search that has run for
// more than two: the executions so far, the rate and the bound in force.
// On a terminal each line overwrites the last, and the last is cleared
// when the search ends; elsewhere (a CI log) they are lines of their own.
class Progress {
  public:
    Progress(const Session& s, const Clock& clock)
        : s_(s),
          clock_(clock),
          on_(s.options.progress && !s.replaying),
          terminal_(on_ && isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (shown_ && terminal_) write("\r\033[K");
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    Progress(Progress&&) = delete;
    Progress& operator=(Progress&&) = delete;

    void after(long executions) {
        if (!on_) return;
        const double seconds = clock_.seconds();
        if (seconds < next_) return;
        next_ = seconds + kEvery;
        std::ostringstream line;
        line << (terminal_ ? "\r\033[K" : "") << "zylo::check: " << s_.options.name << ": "
             << executions << (executions == 1 ? " execution" : " executions") << " in "
             << std::fixed << std::setprecision(0) << seconds << " s ("
             << static_cast<long>(static_cast<double>(executions) / seconds) << " a second), "
             << (s_.bound == kUnbounded ? std::string("no preemption bound")
                                        : "preemption bound " + std::to_string(s_.bound))
             << (terminal_ ? "" : "\n");
        write(line.str());
        shown_ = true;
    }

  private:
    static constexpr double kFirst = 2;  // seconds before the first line
    static constexpr double kEvery = 5;  // and between lines

    static void write(const std::string& text) {
        static_cast<void>(std::fputs(text.c_str(), stderr));
        static_cast<void>(std::fflush(stderr));
    }

    const Session& s_;
    const Clock& clock_;
    const bool on_;
    const bool terminal_;
    double next_ = kFirst;
    bool shown_ = false;
};

}  // namespace

// The budget is checked before each execution but the first: one that
// passed with no schedule left ends the search as explored, whatever the
// budget.
Verdict drive(Session& s, Strategy& search, Tally& tally, const Clock& clock) {
    if (!search.start(s)) return Verdict::Complete;
    Progress progress(s, clock);
    for (long executions = 1;; ++executions) {
        search.prepare(s);
        const bool finished = execute(s);
        search.observe(s);
        progress.after(executions);
        // A failing execution counts, even one the search would only finish.
        tally.count(!finished || s.execution.failed || search.counts(s));
        if (!finished) return Verdict::Failed;
        if (s.execution.failed) return Verdict::Failed;
        if (!search.next(s)) return Verdict::Complete;
        if (tally.exhausted(s.options, clock.seconds())) return Verdict::BudgetExhausted;
    }
}

std::unique_ptr<Strategy> searchFor(const Session& s) {
    if (s.replaying) return replaySearch();
    if (s.options.search == Search::Random) return randomSearch(s.options);
    return reduce::on(s) ? reducedSearch() : plainSearch();
}

namespace {

// The exploring thread's own name, which each execution's body starts with.
std::string explorerName() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
    return name;
}

// One process's count: the result's executions, and those the reduced
// search only finished, both against the budget.
class Alone final : public Tally {
  public:
    Alone(Session& s, Result& result) : s_(s), result_(result) {}

    void count(bool counted) override {
        ++(counted ? result_.executions : s_.redundantExecutions);
    }

    bool exhausted(const Options& options, double seconds) const override {
        return overBudget(options, result_.executions + s_.redundantExecutions, seconds);
    }

  private:
    Session& s_;
    Result& result_;
};

// The search of the options within the bound in force, in this process or
// split among processes.
Verdict exploreBound(Session& s, Result& result, Tally& tally, const Clock& clock) {
    const std::unique_ptr<Strategy> search = searchFor(s);
    s.strategy = search.get();
    prepareFaultLine(s);
    const Verdict verdict =
        splits(s) ? exploreSplit(s, *search, result, clock) : drive(s, *search, tally, clock);
    search->finish(result);
    s.strategy = nullptr;
    return verdict;
}

// kIncreasing: the bounds 0, 1, 2, ... each explored completely before the
// next, until one cuts nothing, one fails, or the budget runs out.
Verdict exploreIncreasing(Session& s, Result& result, Tally& tally, const Clock& clock) {
    Verdict verdict = Verdict::Complete;
    for (s.bound = 0;; ++s.bound) {
        if (s.bound > 0 && tally.exhausted(s.options, clock.seconds())) {
            verdict = Verdict::BudgetExhausted;
            break;
        }
        s.choices.clear();
        s.reduction.changedAt = kNone;
        s.cut = Cuts{};
        verdict = exploreBound(s, result, tally, clock);
        if (verdict != Verdict::Complete || !s.cut.preemptions) break;
        result.completeUpTo = s.bound;
    }
    if (verdict != Verdict::BudgetExhausted) result.completeUpTo = kUnbounded;
    return verdict;
}

}  // namespace

Verdict exploreAll(Session& s, Result& result) {
    const Clock clock;
    Verdict verdict = Verdict::Complete;
    exploreWith(&s);
    s.explorerName = explorerName();
    {
        // A split search pins each of its processes on its own.
        std::optional<OneProcessor> processor;
        if (!splits(s)) processor.emplace();
        const CrashWatch watch(s);
        const CarryHere carried;
        Alone tally(s, result);
        const bool increasing = s.options.preemptions == kIncreasing && !s.replaying &&
                                s.options.search != Search::Random;
        verdict = increasing ? exploreIncreasing(s, result, tally, clock)
                             : exploreBound(s, result, tally, clock);
    }
    exploreWith(nullptr);
    result.seconds = clock.seconds();
    return verdict;
}

namespace {

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << seconds << " s";
    return text.str();
}

// The budget that ran out, as the summary line names it: its executions,
// or its time.
std::string budgetText(const Session& s, const Result& result) {
    const Options& options = s.options;
    if (overBudget(options, result.executions + s.redundantExecutions, 0))
        return "the budget of " + counted(options.maxExecutions, "execution", "executions");
    if (overBudget(options, 0, result.seconds))
        return "the budget of " + secondsGiven(options.maxSeconds);
    return "the budget";
}

// The executions the budget counted, as the summary line gives them: those
// explored, and those the reduced search only finished.
std::string spentText(const Session& s, const Result& result) {
    std::string text = counted(result.executions, "execution explored", "executions explored");
    if (s.redundantExecutions > 0)
        text += " and " + counted(s.redundantExecutions, "finished as an equivalent one",
                                  "finished as equivalent ones");
    return text;
}

std::string summaryOf(const Session& s, const Result& result) {
    const std::string counts = " (" + counted(result.executions, "execution", "executions") + ", " +
                               secondsText(result.seconds) + ")";
    std::string line = "zylo::check: " + s.options.name + ": ";
    if (s.replaying) {
        line +=
            std::string("replayed one execution: ") +
            (result.verdict == Verdict::Failed ? "failed, " + std::string(nameOf(result.failure))
                                               : "passed");
        return line;
    }
    switch (result.verdict) {
    case Verdict::Complete:
        return line + "passed, every execution explored" + counts;
    case Verdict::CompleteWithinBounds:
        if (result.completeUpTo != kUnbounded) {
            // Under a preemption bound no execution is only finished (sleep
            // sets are off), so the count given is all the budget counted.
            return line + "passed, complete up to " +
                   counted(result.completeUpTo, "preemption", "preemptions") + "; " +
                   budgetText(s, result) + " ran out at " +
                   counted(result.completeUpTo + 1, "preemption", "preemptions") + counts;
        }
        return line + "passed, every execution within the bounds explored; cut by " + result.cutBy +
               counts;
    case Verdict::Sampled:
        return line + "passed " + counted(result.executions, "random run", "random runs") + counts +
               "; " + chanceText(s.options, result);
    case Verdict::BudgetExhausted:
        return line + "NOT PASSED: " + budgetText(s, result) + " ran out after " +
               spentText(s, result) + ", " + secondsText(result.seconds) +
               ", with executions left to explore";
    case Verdict::Failed:
        return line + "FAILED, " + nameOf(result.failure) + ", at execution " +
               std::to_string(result.executions) +
               (s.options.preemptions == kIncreasing
                    ? " with the preemption bound at " + std::to_string(s.bound)
                    : std::string()) +
               counts +
               (s.options.search == Search::Random ? "; " + chanceText(s.options, result)
                                                   : std::string());
    }
    return line;
}

// What no search of this checker sees, which a pass does not cover: for code
// not built for the check, everything between modelled calls; for code built
// for it, what its instrumentation does not report and what the memory
// model leaves out.
constexpr const char* kNotSeen = "plain data and atomics between modelled calls";
constexpr const char* kNotSeenBuilt =
    "load buffering (a load that reads a store made after it), memcpy, memset and memmove, code "
    "not built for the check";
constexpr const char* kNotSeenSequential =
    "atomics' outcomes weaker than sequentially consistent, memcpy, memset and memmove, code "
    "not built for the check";

// The rules that left schedules out, as the verdict names them.
std::string cutText(const Session& s) {
    std::vector<std::string> cuts;
    if (s.cut.preemptions) cuts.push_back("preemptions " + std::to_string(s.bound));
    if (s.cut.spurious)
        cuts.push_back("spurious wake-ups " + std::to_string(s.options.spuriousWakeups));
    if (s.cut.repeatedTimeouts) cuts.push_back("no timeout twice where nothing changed");
    if (s.cut.yields) cuts.push_back("a yield lets another thread run");
    if (s.cut.waits) cuts.push_back("a waiting loop lets the other threads run");
    std::string text;
    for (const std::string& cut : cuts)
        text += (text.empty() ? "" : ", ") + cut;
    return text;
}

}  // namespace

void conclude(Session& s, Verdict verdict, Result& result) {
    exploreWith(&s);
    if (s.execution.failed) {
        result.verdict = Verdict::Failed;
        result.failure = s.execution.failure;
        result.message = s.execution.message;
    } else if (verdict == Verdict::BudgetExhausted) {
        result.verdict = result.completeUpTo != kUnbounded ? Verdict::CompleteWithinBounds
                                                           : Verdict::BudgetExhausted;
        if (result.completeUpTo != kUnbounded)
            result.cutBy = "preemptions " + std::to_string(result.completeUpTo);
    } else if (s.options.search == Search::Random && !s.replaying) {
        result.verdict = Verdict::Sampled;
    } else if (s.cut.any()) {
        result.verdict = Verdict::CompleteWithinBounds;
        result.cutBy = cutText(s);
    }
    if (s.execution.failed || s.replaying) {
        result.token = tokenOf(s);
        result.report = trace(s, result.executions, result.token);
        result.report += writeTimeline(s, result.token);
    }
    if (result.passed()) {
        const bool weak = s.options.memory == MemoryModel::Cxx;
        result.notSeen = !s.sawMemory ? kNotSeen : weak ? kNotSeenBuilt : kNotSeenSequential;
    }
    result.summary = summaryOf(s, result);
    if (!threadsCarried()) result.summary += "; threads: operating-system threads";
    if (!result.notSeen.empty()) result.summary += "; not seen: " + result.notSeen;
    if (result.passed() && !s.options.objectLeaks)
        result.summary += "; not checked: platform objects never destroyed";
    exploreWith(nullptr);
}

}  // namespace zylo::check::engine
