// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What one execution of a scenario came to: each thread's library-call
// results in program order, and whatever the scenario's own thread saw in
// tearDown. The outcomes of an exploration are compared between the plain and
// the reduced search. Plain globals: one modelled thread runs at a time.

#ifndef ZYLO_TESTS_INTERLEAVE_OUTCOME_H
#define ZYLO_TESTS_INTERLEAVE_OUTCOME_H

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace interleave {
namespace outcome {

// The current execution's lines: line 0 for the scenario's own thread
// (thread -1: setUp, tearDown), line i + 1 for scenario thread i.
inline std::vector<std::string> lines;
// Where closed outcomes go; none outside a comparison.
inline std::set<std::string>* collected = nullptr;

}  // namespace outcome

// observe appends what `thread` saw to its line of the current execution.
template <typename... Args>
void observe(int thread, const Args&... what) {
    // Thread -1 (setUp, tearDown) is line 0: the unsigned sum wraps to it.
    const size_t line = static_cast<size_t>(thread) + 1;
    if (outcome::lines.size() <= line) outcome::lines.resize(line + 1);
    std::ostringstream stream;
    ((stream << what << ' '), ...);
    outcome::lines[line] += stream.str() + "; ";
}

// Ends the current execution: its outcome, every line in thread order, goes
// to the collected set, if any.
inline void closeOutcome() {
    if (outcome::collected != nullptr) {
        std::string text;
        for (size_t line = 0; line < outcome::lines.size(); ++line)
            text +=
                std::to_string(static_cast<long>(line) - 1) + ": " + outcome::lines[line] + "| ";
        outcome::collected->insert(text);
    }
    outcome::lines.clear();
}

}  // namespace interleave

#endif  // ZYLO_TESTS_INTERLEAVE_OUTCOME_H
