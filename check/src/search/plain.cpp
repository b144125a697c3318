// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The plain search: every schedule within the bounds, depth first. A new
// decision takes option 0, so the first execution runs each thread as far
// as it can before another; after each execution the deepest choice with
// options left moves on by one and the choices after it are dropped
// (advance, schedule.cpp). Equivalent schedules are all explored: the
// measure the reduced search is held to.

#include <memory>

#include "search/decisions.h"
#include "search/schedule.h"
#include "search/session.h"
#include "search/strategy.h"

namespace zylo::check::engine {
namespace {

class Plain final : public Strategy {
  public:
    int pick(Session& /*s*/, Choice& /*choice*/) override {
        return 0;
    }

    bool next(Session& s) override {
        return advance(s.choices, s.floor);
    }
};

}  // namespace

std::unique_ptr<Strategy> plainSearch() {
    return std::make_unique<Plain>();
}

}  // namespace zylo::check::engine
