// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The entry point: the session of one exploration, its replay token, and
// the calls the code under check makes. The exploration itself is the
// driver's (search/drive.cpp). The checker's parts, one folder per concern,
// each with its interface in headers beside its sources (docs/checker.md
// follows one execution through them):
//
//   search/     which executions run: the session (session.h), the one
//               driver (drive), the searches behind one interface
//               (strategy.h: plain, reduced, random, replay), the decisions
//               of an execution (schedule, decisions.h), the reduced
//               search's own work (reduce: its sleep sets and owed options;
//               touches: its touch table; happens_before: its races;
//               footprint.h), the split among forked processes (parallel;
//               its parts: parallel_prefixes, _child, _records, _account;
//               parallel_common.h: what they share)
//   threads/    how an execution runs: whose turn it is (turns), the
//               workers that lend their stacks (workers), the exploring
//               thread that carries them and the stall watch (carrier), the
//               hand-off between real threads (baton), the switch of
//               contexts in user space (context), a crash on a modelled
//               thread (crash)
//   platform/   where the code under check meets the checker: the calls
//               taken over, one file per family (interpose_locks, _sync,
//               _threads, _time, _exit, _refused; interpose.h: what they
//               share), their table (calls), the library's own calls as the
//               user wrote them (library)
//   model/      what each call does: the state of one execution
//               (execution.h), platform objects (objects), and one model per
//               family (mutex, cond, rwlock, once, futex, semaphore,
//               barrier, thread, time)
//   memory/     what code built for the check shows between calls: the
//               instrumentation (instrument), stable names of memory
//               (memory), the heap (allocate), data races (races)
//   report/     what the user reads: the events as recorded and how each
//               reads (events), the trace (trace, its lines and their
//               folding: trace_lines), the deadlock report (deadlock), the
//               replay token (token), the timeline file for trace viewers
//               (timeline), names of code and data (symbols, over the
//               readers of a module's file: elf, lines, image.h)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/linked.h"
#include "report/token.h"
#include "report/trace.h"
#include "search/decisions.h"
#include "search/drive.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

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

}  // namespace

// The token of the execution the session ran last (token.cpp).
std::string tokenOf(const Session& s) {
    return makeToken(s);
}

namespace {

// What ZYLO_CHECK_REPLAY says to this check (token.cpp); a token of its own
// puts its choices and bound into the session.
Reading replayToken(Session& s) {
    // Read on the exploring thread before any modelled thread runs.
    const char* replay = std::getenv(kReplayVariable);  // NOLINT(concurrency-mt-unsafe)
    return readToken(replay != nullptr ? replay : "", s);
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
    case Failure::Crash:
        return "crash";
    case Failure::Exit:
        return "exit";
    case Failure::DataRace:
        return "data race";
    case Failure::NotModelled:
        return "not modelled";
    case Failure::Livelock:
        return "livelock";
    case Failure::OutOfResources:
        return "out of resources";
    }
    return "?";
}

Result explore(const Options& options, const std::function<void()>& body) {
    using namespace engine;
    // The interposers and the traced library calls must be in the program.
    const volatile int linked = kInterposersLinked + kExitInterposersLinked +
                                kLockInterposersLinked + kRefusingInterposersLinked +
                                kSyncInterposersLinked + kThreadInterposersLinked +
                                kTimeInterposersLinked + kLibraryCallsLinked;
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
    Verdict verdict = Verdict::Complete;
    if (token.kind == Reading::Kind::Refused) {
        refuse(s, token, result);
    } else {
        s.replaying = token.kind == Reading::Kind::Replay;
        verdict = exploreAll(s, result);
        if (s.replaying && !s.stalled) holdToToken(s);
        conclude(s, verdict, result);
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
    if (s.stalled || s.execution.failed) keptSessions().push_back(std::move(owned));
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
    engine::execution().labels[object] = name;
}

void nameThread(const std::string& name) {
    if (!engine::modelled()) return;
    const engine::Inside inside;
    engine::execution().thread(engine::me()).name = name;
}

int logLines() {
    if (!engine::modelled()) return 0;
    return engine::execution().thread(engine::me()).logLines;
}

bool modelled() {
    return engine::modelled();
}

}  // namespace zylo::check
