// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay of a token (ZYLO_CHECK_REPLAY): one execution with the token's
// choices, whichever search made them; a decision past them takes option 0,
// as the token was cut after its last choice that was not 0. No next one.

#include <memory>

#include "search/decisions.h"
#include "search/strategy.h"

namespace zylo::check::engine {
namespace {

class Replay final : public Strategy {
  public:
    int pick(Session& /*s*/, Choice& /*choice*/) override {
        return 0;
    }

    bool next(Session& /*s*/) override {
        return false;
    }
};

}  // namespace

std::unique_ptr<Strategy> replaySearch() {
    return std::make_unique<Replay>();
}

}  // namespace zylo::check::engine
