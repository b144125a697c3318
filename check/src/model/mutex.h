// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Mutexes and spin locks in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_MUTEX_H
#define ZYLO_CHECK_SRC_MODEL_MUTEX_H

#include <time.h>

#include "model/execution.h"

namespace zylo::check::engine {

namespace model {

int mutexInit(const void* mutex, MutexType type);
int mutexDestroy(const void* mutex);
int mutexLock(const void* address);
int mutexTrylock(const void* address);
int mutexUnlock(const void* address);
// A timed lock of a mutex (pthread_mutex_timedlock, _clocklock): as a lock,
// or, blocked, ETIMEDOUT once its deadline on `clock` has come.
int mutexTimedlock(const void* address, const timespec* deadline, clockid_t clock, int call);
// Lets a blocked locker or a woken waiter through with its mutex (for
// schedule.cpp).
void grantMutex(int index);
// Blocks thread `index` in a lock of `mutex`.
void blockLocker(int index, const void* mutex);
bool mutexFree(const void* mutex);
// A blocked timed lock (of any kind of lock) times out (for schedule.cpp).
void lockTimesOut(int index);
// Spin locks, as mutexes that wait for ever on a relock.
int spinInit(const void* lock);
int spinDestroy(const void* lock);
int spinLock(const void* lock);
int spinTrylock(const void* lock);
int spinUnlock(const void* lock);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_MUTEX_H
