// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Small utilities shared by the test programs.

#ifndef ZYLO_TESTS_TEST_THREADS_H
#define ZYLO_TESTS_TEST_THREADS_H

#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Gives other threads time to reach a blocking call. Tests use it only to make
// a fault likely to show, never as the condition they assert on.
inline void settle() {
    std::this_thread::sleep_for(milliseconds(100));
}

#endif  // ZYLO_TESTS_TEST_THREADS_H
