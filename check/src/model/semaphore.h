// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Semaphores in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_SEMAPHORE_H
#define ZYLO_CHECK_SRC_MODEL_SEMAPHORE_H

#include <time.h>

#include "model/objects.h"

namespace zylo::check::engine {

namespace model {

// Semaphores. Each returns 0 or the error number
// the call sets errno to.
int semInit(const void* sem, unsigned value);
int semDestroy(const void* sem);
int semWait(const void* address, LockWait wait, const timespec* deadline, clockid_t clock,
            int call);
int semPost(const void* address);
int semGetvalue(const void* address, int* value);
// Whether a waiter on `sem` can be let through, and the letting (for
// schedule.cpp).
bool semOpen(const void* sem);
void grantSem(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_SEMAPHORE_H
