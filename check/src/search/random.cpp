// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The random search: probabilistic concurrency testing with priorities.
//
// Each run gives every thread a random priority when it is made, and draws
// depth - 1 change points among the steps 1..k, where a step is a turn
// decision and k the most any run has had so far. At each turn the thread
// of highest priority among those that can go on runs; at the i-th change
// point that thread's priority drops to i, below every priority given at a
// thread's start, and the turn goes to the highest again. A bug that needs
// `depth` steps in a given order is then hit by one run with probability at
// least 1 / (threads * k^(depth - 1)): the right thread must have the
// highest priority (1 / threads), and each change point must fall on its
// step (1 / k each). The first run, with k unknown, has no change points.
//
// A timed waiter whose mutex is free, and a sleeper whose time may come,
// can go on by timing out: they take part with their priority like a ready
// thread, so a timeout happens when the waiter outranks every thread that
// could still signal it. Spurious wake-ups are never taken here: they would
// change the program's path at points the bound does not count; the other
// searches explore them. Which waiter a wake-up reaches, and choose(), are
// drawn uniformly.
//
// The generator is a splitmix64 of the library's own, so the same seed gives
// the same runs everywhere. Every pick is recorded as a choice, so a failing
// run's token replays it without the generator.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "search/decisions.h"
#include "search/session.h"
#include "search/strategy.h"

namespace zylo::check::engine {
namespace {

struct Random {
    std::uint64_t state = 0;
    std::vector<std::uint64_t> priorities;  // by thread index
    std::vector<long> changePoints;         // the i-th drops a priority to i + 1
    long turns = 0;                         // turn decisions in this run
    long steps = 0;                         // the most turn decisions of a run
    int threads = 0;                        // the most threads of a run

    std::uint64_t next() {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31U);
    }

    // A number from 0 up to count - 1, each equally likely: draws below the
    // largest multiple of count are used, the rest drawn again.
    std::uint64_t below(std::uint64_t count) {
        const std::uint64_t limit = -count % count;
        std::uint64_t value = next();
        while (value < limit)
            value = next();
        return value % count;
    }
};

// Priorities given at a thread's start lie above this; a change point
// lowers one to its number, 1 up to depth - 1.
constexpr std::uint64_t kStartPriorities = 1ULL << 62U;

void startRun(Random& random, int depth) {
    random.priorities.clear();
    random.changePoints.clear();
    random.turns = 0;
    if (random.steps == 0) return;
    for (int i = 1; i < depth; ++i) {
        const auto step = random.below(static_cast<std::uint64_t>(random.steps));
        random.changePoints.push_back(static_cast<long>(step) + 1);
    }
}

// A thread made since the last decision gets a random priority of its own:
// a uniform rank among the threads' start priorities.
void givePriorities(Random& random, size_t threads) {
    while (random.priorities.size() < threads) {
        std::uint64_t priority = 0;
        do {
            priority = kStartPriorities + (random.next() >> 2U);
        } while (std::find(random.priorities.begin(), random.priorities.end(), priority) !=
                 random.priorities.end());
        random.priorities.push_back(priority);
    }
}

// The option of the thread with the highest priority. Spurious wake-ups
// take no part.
int highest(const Random& random, const std::vector<Option>& options) {
    int best = kNone;
    for (int i = 0; i < static_cast<int>(options.size()); ++i) {
        const Option& option = options[static_cast<size_t>(i)];
        if (option.action == Action::WakeSpuriously) continue;
        if (best == kNone ||
            random.priorities[static_cast<size_t>(option.thread)] >
                random.priorities[static_cast<size_t>(options[static_cast<size_t>(best)].thread)]) {
            best = i;
        }
    }
    return best;
}

int pickTurn(Session& s, Random& random) {
    const std::vector<Option>& options = *s.turnOptions;
    givePriorities(random, s.execution.threads.size());
    const long step = ++random.turns;
    int chosen = highest(random, options);
    for (size_t i = 0; i < random.changePoints.size(); ++i) {
        if (random.changePoints[i] != step) continue;
        const int thread = options[static_cast<size_t>(chosen)].thread;
        random.priorities[static_cast<size_t>(thread)] = i + 1;
        chosen = highest(random, options);
    }
    return chosen;
}

double chancePerRun(int threads, long steps, int depth) {
    const double k = static_cast<double>(steps > 0 ? steps : 1);
    return 1.0 / (std::max(threads, 1) * std::pow(k, depth - 1));
}

// 1 - (1 - p)^runs, without losing a small p to rounding.
double chanceOver(double perRun, long runs) {
    return -std::expm1(static_cast<double>(runs) * std::log1p(-perRun));
}

std::string percent(double chance) {
    std::ostringstream text;
    text << std::setprecision(3) << chance * 100 << '%';
    return text.str();
}

// The driver's strategy: a fresh run of priorities before each execution,
// Options::runs of them.
class RandomRuns final : public Strategy {
  public:
    explicit RandomRuns(const Options& options)
        : depth_(std::max(options.depth, 1)), runs_(options.runs) {
        random_.state = options.seed;
    }

    bool start(Session& /*s*/) override {
        return runs_ > 0;
    }

    void prepare(Session& s) override {
        s.choices.clear();
        startRun(random_, depth_);
    }

    int pick(Session& s, Choice& choice) override {
        if (choice.kind == Decision::Turn) return pickTurn(s, random_);
        return static_cast<int>(random_.below(static_cast<std::uint64_t>(choice.count)));
    }

    void observe(const Session& s) override {
        random_.steps = std::max(random_.steps, random_.turns);
        random_.threads = std::max(random_.threads, static_cast<int>(s.execution.threads.size()));
    }

    bool next(Session& /*s*/) override {
        return ++run_ < runs_;
    }

    void finish(Result& result) const override {
        result.threads = random_.threads;
        result.steps = random_.steps;
        result.chancePerRun = chancePerRun(random_.threads, random_.steps, depth_);
        result.chance = chanceOver(result.chancePerRun, result.executions);
    }

  private:
    Random random_;
    int depth_;
    long runs_;
    long run_ = 0;
};

}  // namespace

std::unique_ptr<Strategy> randomSearch(const Options& options) {
    return std::make_unique<RandomRuns>(options);
}

std::string chanceText(const Options& options, const Result& result) {
    const int depth = std::max(options.depth, 1);
    std::string text;
    if (result.verdict == Verdict::Failed) {
        text = "found at run " + std::to_string(result.executions) + " of " +
               std::to_string(options.runs) + ", ";
    }
    text += "seed " + std::to_string(options.seed) + ", " +
            counted(result.threads, "thread", "threads") + ", " +
            counted(result.steps, "step", "steps") + ", depth " + std::to_string(depth) +
            ": a bug of that depth is hit with at least 1/(" + std::to_string(result.threads) +
            "*" + std::to_string(result.steps) + "^" + std::to_string(depth - 1) +
            ") = " + percent(result.chancePerRun) + " per run, " + percent(result.chance) +
            " over " + counted(result.executions, "run", "runs");
    return text;
}

}  // namespace zylo::check::engine
