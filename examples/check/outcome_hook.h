// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What one execution of an example's body came to, for outcomes_test.cpp,
// which compares the checker's two exhaustive searches on the examples: a
// body hands its results to observe() where it checks them. observe does
// nothing unless that comparison installed a collector, so the examples
// behave the same with or without it.

#ifndef ZYLO_EXAMPLES_CHECK_OUTCOME_HOOK_H
#define ZYLO_EXAMPLES_CHECK_OUTCOME_HOOK_H

#include <cstddef>
#include <string>

namespace outcome_hook {

// The current execution's outcome, installed by the comparison; none
// otherwise. A plain global: one modelled thread runs at a time.
inline std::string* collector = nullptr;

inline void append(int value) {
    *collector += std::to_string(value) + ' ';
}

template <typename T, std::size_t N>
void append(const T (&values)[N]) {
    *collector += "[ ";
    for (const T& value : values)
        append(value);
    *collector += "] ";
}

// observe appends `values` (numbers, or arrays of them) to the current
// execution's outcome, if a collector is installed.
template <typename... Values>
void observe(const Values&... values) {
    if (collector == nullptr) return;
    (append(values), ...);
    *collector += "| ";
}

}  // namespace outcome_hook

#endif  // ZYLO_EXAMPLES_CHECK_OUTCOME_HOOK_H
