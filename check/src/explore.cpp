// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The entry point: the session of one exploration, its replay token, and
// the calls the code under check makes. The exploration itself is the
// driver's (drive.cpp).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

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

// A token starts with a hash of the check's name, so that a token given to a
// program with several checks replays the one it came from.
std::string nameHash(const std::string& name) {
    std::uint32_t hash = 2166136261U;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, hash >>= 4U)
        text[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 15U];
    return text;
}

}  // namespace

// A search whose preemption bound is not the options' (kIncreasing, the
// random search) writes the bound it ran with into the token: the decisions
// depend on it.
std::string tokenOf(const Session& s) {
    std::string bound;
    if (s.bound != s.options.preemptions) {
        bound = "P" + (s.bound == kUnbounded ? std::string("U") : std::to_string(s.bound)) + "-";
    }
    return nameHash(s.options.name) + "-" + bound + scheduleText(s);
}

namespace {

// The choices of ZYLO_CHECK_REPLAY's token, when it is one of this check's,
// and the preemption bound it ran with.
bool replayToken(Session& s) {
    // Read on the exploring thread before any modelled thread runs.
    const char* replay = std::getenv(kReplayVariable);  // NOLINT(concurrency-mt-unsafe)
    std::string token = replay != nullptr ? replay : "";
    const std::string prefix = nameHash(s.options.name) + "-";
    if (token.compare(0, prefix.size(), prefix) != 0) return false;
    token.erase(0, prefix.size());
    if (!token.empty() && token[0] == 'P') {
        const size_t dash = token.find('-');
        if (dash == std::string::npos || dash < 2) return false;
        const std::string bound = token.substr(1, dash - 1);
        if (bound == "U") {
            s.bound = kUnbounded;
        } else if (bound.find_first_not_of("0123456789") == std::string::npos && bound.size() < 6) {
            s.bound = std::stoi(bound);
        } else {
            return false;
        }
        token.erase(0, dash + 1);
    }
    return parseSchedule(token, s.choices);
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
    case Failure::Crash:
        return "crash";
    case Failure::Exit:
        return "exit";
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
    s.replaying = replayToken(s);
    const Ending ending = exploreAll(s, result);
    conclude(s, ending, result);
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
