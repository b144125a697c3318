// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search as a strategy of the driver: one schedule of each class
// of equivalent ones. The work is reduce.cpp's; this is how the driver
// reaches it. A new turn decision gets its node there and takes an option
// it owes, or none when every option is asleep: then the execution is only
// finished, and not counted. After an execution that passed, its races
// become options owed at earlier decisions, and the next schedule is the
// deepest one owed.

#include <memory>

#include "model/execution.h"
#include "search/decisions.h"
#include "search/reduce.h"
#include "search/session.h"
#include "search/strategy.h"

namespace zylo::check::engine {
namespace {

class Reduced final : public Strategy {
  public:
    int pick(Session& s, Choice& choice) override {
        if (choice.kind != Decision::Turn || !reduce::on(s)) return 0;
        choice.node = reduce::newNode(s);
        const int chosen = reduce::reach(s, *s.turnOptions, *choice.node);
        if (chosen == kNone) {
            // Every way on is asleep: whatever follows is equivalent to an
            // execution explored already.
            reduce::markRedundant(s);
        }
        return chosen;
    }

    bool counts(const Session& s) const override {
        return !s.reduction.redundant;
    }

    bool next(Session& s) override {
        reduce::analyse(s);
        return reduce::advance(s);
    }
};

}  // namespace

std::unique_ptr<Strategy> reducedSearch() {
    return std::make_unique<Reduced>();
}

}  // namespace zylo::check::engine
