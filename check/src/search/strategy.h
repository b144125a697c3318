// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The searches behind the one driver: each answers the decisions past the
// schedule's choices and finds the next schedule.

#ifndef ZYLO_CHECK_SRC_SEARCH_STRATEGY_H
#define ZYLO_CHECK_SRC_SEARCH_STRATEGY_H

#include <chrono>
#include <memory>
#include <string>

#include "zylo_check.h"

namespace zylo::check::engine {

struct Session;
struct Choice;

// Real time since it was made.
class Clock {
  public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A search, as the driver runs it: it answers each decision an execution
// reaches past the schedule's choices, and after each execution that passed
// it moves the schedule on to the next one. It knows nothing of the budget,
// of failures or of the verdict; the driver knows nothing of how the next
// schedule is found.
class Strategy {
  public:
    Strategy() = default;
    virtual ~Strategy() = default;
    Strategy(const Strategy&) = delete;
    Strategy& operator=(const Strategy&) = delete;
    Strategy(Strategy&&) = delete;
    Strategy& operator=(Strategy&&) = delete;

    // Before the first execution; false when there is none to run.
    virtual bool start(Session& /*s*/) {
        return true;
    }
    // Before each execution, which follows Session::choices.
    virtual void prepare(Session& /*s*/) {}
    // On the running modelled thread, at a decision past the choices
    // (`choice` has its kind, count and call): the option to take, or kNone
    // when the execution is only to be finished, equivalent to one explored
    // already (the choice is then not kept).
    virtual int pick(Session& s, Choice& choice) = 0;
    // After each execution, failed or not.
    virtual void observe(const Session& /*s*/) {}
    // Whether the execution that just passed counts as one explored.
    virtual bool counts(const Session& /*s*/) const {
        return true;
    }
    // After an execution that passed: Session::choices becomes the next
    // schedule; false when none is left.
    virtual bool next(Session& s) = 0;
    // At the end: what the search adds to the result.
    virtual void finish(Result& /*result*/) const {}
};

// Every schedule within the bounds, depth first (plain.cpp).
std::unique_ptr<Strategy> plainSearch();
// One schedule of each class of equivalent ones (reduced.cpp).
std::unique_ptr<Strategy> reducedSearch();
// Options::runs executions with random priorities (random.cpp).
std::unique_ptr<Strategy> randomSearch(const Options& options);
// The one execution of a token's choices (replay.cpp).
std::unique_ptr<Strategy> replaySearch();
// The search the session's options and replay ask for.
std::unique_ptr<Strategy> searchFor(const Session& s);

// The summary line's account of a random search's chances.
std::string chanceText(const Options& options, const Result& result);

// Where the driver counts executions, and whether it may run another: one
// process's result, or a subtree's share of a split search (parallel.cpp).
class Tally {
  public:
    Tally() = default;
    virtual ~Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    Tally(Tally&&) = delete;
    Tally& operator=(Tally&&) = delete;

    // One execution more: explored (`counted`), or only finished.
    virtual void count(bool counted) = 0;
    // Whether the search stops before its next execution; when it does not,
    // that execution has its place in the budget (the processes of a split
    // search take theirs from one shared count, so that together they never
    // run past it).
    virtual bool exhausted(const Options& options, double seconds) const = 0;
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_STRATEGY_H
