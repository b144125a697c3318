// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The entry point: one execution after another, the verdict, the summary
// line, the replay of one token, and the calls the code under check makes.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "token.h"

namespace zylo::check {
namespace engine {
namespace {

constexpr const char* kReplayVariable = "ZYLO_CHECK_REPLAY";

// Sessions whose threads may still hold pointers into them: kept, and
// reachable to the end of the program (never destroyed, so not at exit
// either, when a leak checker looks).
std::vector<std::unique_ptr<Session>>& keptSessions() {
    static auto* kept = new std::vector<std::unique_ptr<Session>>;
    return *kept;
}

// The token of the execution the session ran last (token.cpp).
std::string tokenOf(const Session& s) {
    return makeToken(s);
}

void resetRun(Run& r) {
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
    r.step = 0;
    r.preemptions = 0;
    r.spuriousWakes = 0;
    r.now = 0;
    r.running = 0;
    r.failed = false;
    r.failure = Failure::None;
    r.message.clear();
}

// What an execution left behind: threads neither joined nor released, and
// platform objects made by an init and never destroyed.
void checkLeaks(Run& r) {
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
        if (entry.second.alive && !entry.second.implicit) alive.push_back(&entry.second);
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

}  // namespace

// Runs one execution; false when it stalled.
bool runOnce(Session& s) {
    Run& r = s.run;
    resetRun(r);
    s.depth = 0;
    s.workers.clear();
    reduce::startExecution(s);
    Thread body;
    body.id = kThreadIdBase;
    r.threads.push_back(body);
    startThread(s, 0);
    handTurn(kNobody, 0);
    if (!awaitExecution(s)) {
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
                        std::to_string(s.options.stallSeconds) + " s since " + last +
                        ": it blocks in a call the checker does not take over (a semaphore, a "
                        "pipe, a timed mutex lock), or spins without one");
        abandonWorkers(s);
        return false;
    }
    if (!r.failed) checkLeaks(r);
    if (!r.failed && !s.replaying && s.depth < s.choices.size()) {
        const Choice& missing = s.choices[s.depth];
        noteFailure(Failure::NotDeterministic,
                    "not deterministic: the execution ended after " + std::to_string(s.depth) +
                        " decisions, where before it went on at step " +
                        std::to_string(missing.step) + " with " + threadName(missing.at.thread) +
                        " calling " + callName(missing.at.call));
    }
    if (r.failed) abandonWorkers(s);
    return true;
}

namespace {

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << seconds << " s";
    return text.str();
}

std::string summaryOf(const Session& s, const Result& result) {
    const std::string counts = " (" + std::to_string(result.executions) + " executions, " +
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
            return line + "passed, complete up to " + std::to_string(result.completeUpTo) +
                   " preemptions; the budget ran out at " +
                   std::to_string(result.completeUpTo + 1) + counts;
        }
        return line + "passed, every execution within the bounds explored; cut by " + result.cutBy +
               counts;
    case Verdict::Sampled:
        return line + "passed " + std::to_string(result.executions) + " random runs" + counts +
               "; " + chanceText(s.options, result);
    case Verdict::BudgetExhausted:
        return line + "NOT PASSED: the budget ran out after " + std::to_string(result.executions) +
               " executions, " + secondsText(result.seconds) + ", with executions left to explore";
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

}  // namespace

bool overBudget(const Options& options, long executions, double seconds) {
    return (options.maxExecutions > 0 && executions >= options.maxExecutions) ||
           (options.maxSeconds > 0 && seconds >= options.maxSeconds);
}

namespace {

// What ZYLO_CHECK_REPLAY says to this check (token.cpp); a token of its own
// puts its choices and bound into the session.
Reading replayToken(Session& s) {
    // Read on the exploring thread before any modelled thread runs.
    const char* replay = std::getenv(kReplayVariable);  // NOLINT(concurrency-mt-unsafe)
    return readToken(replay != nullptr ? replay : "", s);
}

// Runs one execution after another, depth first, within the bound in force,
// until one fails, none is left, or the budget runs out.
Ending exploreBound(Session& s, Result& result, const Clock& clock) {
    if (splits(s)) return exploreSplit(s, result, clock);
    const bool reduced = reduce::on(s);
    for (;;) {
        const bool finished = runOnce(s);
        if (!finished || s.run.failed) {
            ++result.executions;
            return finished ? Ending::Failed : Ending::Stalled;
        }
        if (reduced && s.redundant) {
            ++s.redundantRuns;
        } else {
            ++result.executions;
        }
        if (s.replaying) return Ending::Explored;
        reduce::analyse(s);
        if (!(reduced ? reduce::advance(s) : advance(s.choices, s.floor))) return Ending::Explored;
        if (overBudget(s.options, result.executions + s.redundantRuns, clock.seconds()))
            return Ending::Budget;
    }
}

// Explores with the options' preemption bound, or with 0, 1, 2, ... for
// kIncreasing until a bound cuts nothing; the random search on its own.
Ending exploreAll(Session& s, Result& result) {
    const Clock clock;
    Ending ending = Ending::Explored;
    exploreWith(&s);
    {
        // A split search pins each of its processes on its own.
        std::optional<OneProcessor> processor;
        if (!splits(s)) processor.emplace();
        if (s.options.search == Search::Random && !s.replaying) {
            ending = exploreRandom(s, result, clock);
        } else if (s.options.preemptions != kIncreasing || s.replaying) {
            ending = exploreBound(s, result, clock);
        } else {
            for (s.bound = 0;; ++s.bound) {
                if (s.bound > 0 &&
                    overBudget(s.options, result.executions + s.redundantRuns, clock.seconds())) {
                    ending = Ending::Budget;
                    break;
                }
                s.choices.clear();
                s.changedAt = kNone;
                s.cutByPreemptions = false;
                s.cutBySpurious = false;
                ending = exploreBound(s, result, clock);
                if (ending != Ending::Explored || !s.cutByPreemptions) break;
                result.completeUpTo = s.bound;
            }
            if (ending != Ending::Budget) result.completeUpTo = kUnbounded;
        }
    }
    exploreWith(nullptr);
    result.seconds = clock.seconds();
    return ending;
}

// The verdict, the report and the summary line of an exploration.
void conclude(Session& s, Ending ending, Result& result) {
    exploreWith(&s);
    if (s.run.failed) {
        result.verdict = Verdict::Failed;
        result.failure = s.run.failure;
        result.message = s.run.message;
    } else if (ending == Ending::Budget) {
        result.verdict = result.completeUpTo != kUnbounded ? Verdict::CompleteWithinBounds
                                                           : Verdict::BudgetExhausted;
        if (result.completeUpTo != kUnbounded)
            result.cutBy = "preemptions " + std::to_string(result.completeUpTo);
    } else if (s.options.search == Search::Random && !s.replaying) {
        result.verdict = Verdict::Sampled;
    } else if (s.cutByPreemptions || s.cutBySpurious) {
        result.verdict = Verdict::CompleteWithinBounds;
        if (s.cutByPreemptions) result.cutBy = "preemptions " + std::to_string(s.bound);
        if (s.cutBySpurious) {
            result.cutBy += std::string(result.cutBy.empty() ? "" : ", ") + "spurious wake-ups " +
                            std::to_string(s.options.spuriousWakeups);
        }
    }
    if (s.run.failed || s.replaying) {
        result.token = tokenOf(s);
        result.report = trace(s, result.executions, result.token);
    }
    result.summary = summaryOf(s, result);
    exploreWith(nullptr);
}

}  // namespace
}  // namespace engine

const char* nameOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Complete:
        return "complete";
    case Verdict::CompleteWithinBounds:
        return "complete within bounds";
    case Verdict::BudgetExhausted:
        return "budget exhausted";
    case Verdict::Sampled:
        return "sampled";
    case Verdict::Failed:
        return "failed";
    }
    return "?";
}

const char* nameOf(Failure failure) {
    switch (failure) {
    case Failure::None:
        return "none";
    case Failure::Expectation:
        return "expectation failed";
    case Failure::Exception:
        return "uncaught exception";
    case Failure::Deadlock:
        return "deadlock";
    case Failure::CallBound:
        return "call bound exceeded";
    case Failure::Misuse:
        return "misuse";
    case Failure::Leak:
        return "leak";
    case Failure::Stalled:
        return "stalled outside the model";
    case Failure::NotDeterministic:
        return "not deterministic";
    case Failure::WrongToken:
        return "token does not fit";
    }
    return "?";
}

Result explore(const Options& options, const std::function<void()>& body) {
    using namespace engine;
    // The interposers and the traced library calls must be in the program.
    const volatile int linked = kInterposersLinked + kLibraryCallsLinked;
    static_cast<void>(linked);
    Result result;
    if (engine::modelled()) {
        result.verdict = Verdict::Failed;
        result.failure = Failure::Misuse;
        result.message = "explore was called from a modelled thread";
        return result;
    }
    auto owned = std::make_unique<Session>();
    Session& s = *owned;
    s.options = options;
    s.body = &body;
    s.bound = options.search == Search::Random     ? kUnbounded
              : options.preemptions == kIncreasing ? 0
                                                   : options.preemptions;
    const Reading token = replayToken(s);
    Ending ending = Ending::Explored;
    if (token.kind == Reading::Kind::Refused) {
        refuse(s, token, result);
    } else {
        s.replaying = token.kind == Reading::Kind::Replay;
        ending = exploreAll(s, result);
        if (s.replaying && ending != Ending::Stalled) holdToToken(s);
        conclude(s, ending, result);
        // Another check's token is noted in this check's summary line: it
        // qualifies the verdict there (explored, nothing replayed), it shows
        // where the summary does and nowhere else, and a caller that keeps
        // explore quiet still finds it in Result::summary.
        if (token.kind == Reading::Kind::Another) result.summary += "; " + token.message;
    }
    if (options.print) {
        std::string text = result.summary + "\n";
        if (!result.report.empty()) text += result.report;
        static_cast<void>(std::fputs(text.c_str(), stdout));
        static_cast<void>(std::fflush(stdout));
    }
    // Threads of a failed or stalled execution stay blocked (or stuck) where
    // they were, and may hold pointers into the session.
    if (ending == Ending::Stalled || s.run.failed) keptSessions().push_back(std::move(owned));
    return result;
}

void expect(bool holds, const char* message) {
    if (holds) return;
    if (!engine::modelled()) {
        const std::string line = std::string("zylo::check: expect outside a check: ") + message;
        static_cast<void>(std::fputs((line + "\n").c_str(), stderr));
        return;
    }
    const engine::Inside inside;
    engine::fail(Failure::Expectation, message);
}

void expect(bool holds, const std::string& message) {
    expect(holds, message.c_str());
}

int choose(int count) {
    if (!engine::modelled() || count <= 1) return 0;
    const engine::Inside inside;
    engine::countCall(engine::kChooseCall, nullptr);
    const int chosen = engine::decide(engine::Decision::Input, count);
    engine::record(engine::What::Chooses, engine::kChooseCall).value = chosen;
    return chosen;
}

void label(const void* object, const std::string& name) {
    if (!engine::modelled()) return;
    const engine::Inside inside;
    engine::run().labels[object] = name;
}

void nameThread(const std::string& name) {
    if (!engine::modelled()) return;
    const engine::Inside inside;
    engine::run().thread(engine::me()).name = name;
}

int logLines() {
    if (!engine::modelled()) return 0;
    return engine::run().thread(engine::me()).logLines;
}

bool modelled() {
    return engine::modelled();
}

}  // namespace zylo::check
