// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Read-write locks in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_RWLOCK_H
#define ZYLO_CHECK_SRC_MODEL_RWLOCK_H

#include <time.h>

#include "model/objects.h"

namespace zylo::check::engine {

namespace model {

int rwlockInit(const void* lock);
int rwlockDestroy(const void* lock);
// A read or write lock that waits as `wait` says, until `deadline` on
// `clock` when timed.
int rwlockLock(const void* address, bool write, LockWait wait, const timespec* deadline,
               clockid_t clock, int call);
int rwlockUnlock(const void* address);
// Whether a blocked reader or writer of `lock` can be let through, and the
// letting (for schedule.cpp).
bool rwlockGrantable(const void* lock, bool write);
void grantRwlock(int index);
// Who holds `lock`: its writer, or its first reader; kNobody when free.
int rwlockHolder(const void* lock);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_RWLOCK_H
