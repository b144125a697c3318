// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Condition variables in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_COND_H
#define ZYLO_CHECK_SRC_MODEL_COND_H

#include <time.h>

namespace zylo::check::engine {

namespace model {

int condInit(const void* cond, clockid_t clock);
int condDestroy(const void* cond);
// `deadline` is null for a wait without a time limit; it is on `clock`.
int condWait(const void* condAddress, const void* mutexAddress, const timespec* deadline,
             clockid_t clock, int call);
int condSignal(const void* address);
int condBroadcast(const void* address);
// A waiter leaves its condition's queue by timing out or waking spuriously
// (for schedule.cpp).
void timeOut(int index);
void wakeSpuriously(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_COND_H
