// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The library calls of one execution, each with the interval it ran in, and
// the search for an order of them that fits an object's sequential rules.
//
// A call takes effect at one moment between its first and last stamp (under
// its object's mutex, in this library). One call precedes another when it
// ended before the other began; calls that overlap may take effect in either
// order. The results fit the object when some order that keeps every
// precedence lets the object, applied call by call, give each result seen.

#ifndef ZYLO_TESTS_INTERLEAVE_HISTORY_H
#define ZYLO_TESTS_INTERLEAVE_HISTORY_H

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "outcome.h"

namespace interleave {

struct Call {
    int thread = 0;
    int kind = 0;
    int result = 0;
    long begin = 0;
    long end = 0;
};

// The calls of one execution, stamped. Under the checker one thread runs at
// a time and plain memory is seen in program order, so a counter bumped
// around a call bounds the moment its effect took place exactly.
class History {
  public:
    // record makes `function`'s call for `thread`, stamps it, observes its
    // kind and result as part of the execution's outcome (the stamps are
    // not: they follow plain memory), and returns its result.
    template <typename Function>
    int record(int thread, int kind, Function&& function) {
        Call call;
        call.thread = thread;
        call.kind = kind;
        call.begin = ++stamps_;
        call.result = function();
        call.end = ++stamps_;
        calls_.push_back(call);
        observe(thread, call.kind, call.result);
        return call.result;
    }

    const std::vector<Call>& calls() const {
        return calls_;
    }

  private:
    std::vector<Call> calls_;
    long stamps_ = 0;
};

// fits tells whether the calls can be put in an order that keeps every
// precedence and that `apply` accepts, starting from `initial`. apply(state,
// call) returns false when the call cannot give its result in `state`, and
// otherwise moves `state` on. At most 63 calls.
template <typename Apply>
bool fits(const std::vector<Call>& calls, int initial, Apply apply) {
    const size_t count = calls.size();
    if (count > 63) return false;
    std::set<std::pair<std::uint64_t, int>> dead;  // (calls placed, state) that lead nowhere
    struct Search {
        const std::vector<Call>& calls;
        Apply& apply;
        std::set<std::pair<std::uint64_t, int>>& dead;

        bool from(std::uint64_t placed, int state) {
            if (placed == (std::uint64_t{1} << calls.size()) - 1) return true;
            if (dead.count({placed, state}) != 0) return false;
            for (size_t i = 0; i < calls.size(); ++i) {
                if ((placed & (std::uint64_t{1} << i)) != 0) continue;
                bool first = true;  // no unplaced call ended before this one began
                for (size_t j = 0; j < calls.size() && first; ++j) {
                    first = (placed & (std::uint64_t{1} << j)) != 0 || j == i ||
                            calls[j].end >= calls[i].begin;
                }
                int next = state;
                if (first && apply(next, calls[i]) &&
                    from(placed | (std::uint64_t{1} << i), next)) {
                    return true;
                }
            }
            dead.insert({placed, state});
            return false;
        }
    };
    Search search{calls, apply, dead};
    return search.from(0, initial);
}

}  // namespace interleave

#endif  // ZYLO_TESTS_INTERLEAVE_HISTORY_H
