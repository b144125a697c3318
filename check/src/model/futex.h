// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The futex system call in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_FUTEX_H
#define ZYLO_CHECK_SRC_MODEL_FUTEX_H

#include <time.h>

namespace zylo::check::engine {

namespace model {

// The futex system call: FUTEX_WAIT, FUTEX_WAKE,
// FUTEX_WAIT_BITSET and FUTEX_WAKE_BITSET, private or not, with their
// arguments as the call takes them. Returns what the call returns, or -1
// with `error` set.
long futex(int* word, int op, int value, const timespec* timeout, int value3, int& error);
// A futex waiter's time comes, or its wake lets it out (for schedule.cpp).
void futexTimesOut(int index);
void futexReturns(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_FUTEX_H
