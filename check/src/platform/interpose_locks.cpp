// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed lock calls: mutexes, read-write locks, spin locks, and the
// condition variables that wait with a mutex.

#include <pthread.h>
#include <time.h>

#include "model/cond.h"
#include "model/execution.h"
#include "model/mutex.h"
#include "model/objects.h"
#include "model/rwlock.h"
#include "platform/calls.h"
#include "platform/interpose.h"
#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kLockInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace model = zylo::check::engine::model;
using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::Inside;
using zylo::check::engine::modelled;
using zylo::check::engine::modelledFrom;
using zylo::check::engine::MutexType;
using zylo::check::engine::model::LockWait;

MutexType typeOf(const pthread_mutexattr_t* attr) {
    int type = PTHREAD_MUTEX_DEFAULT;
    if (attr != nullptr) pthread_mutexattr_gettype(attr, &type);
    switch (type) {
    case PTHREAD_MUTEX_RECURSIVE:
        return MutexType::Recursive;
    case PTHREAD_MUTEX_ERRORCHECK:
        return MutexType::ErrorCheck;
    default:
        return MutexType::Normal;
    }
}

constexpr int kTimedlock = static_cast<int>(Call::MutexTimedlock);
constexpr int kClocklock = static_cast<int>(Call::MutexClocklock);
constexpr int kTimedwait = static_cast<int>(Call::CondTimedwait);
constexpr int kClockwait = static_cast<int>(Call::CondClockwait);

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) noexcept {
    if (!modelled()) return real(Call::MutexInit, pthread_mutex_init)(mutex, attr);
    const Inside inside;
    return model::mutexInit(mutex, typeOf(attr));
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept {
    if (!modelled()) return real(Call::MutexDestroy, pthread_mutex_destroy)(mutex);
    const Inside inside;
    return model::mutexDestroy(mutex);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::MutexLock, pthread_mutex_lock)(mutex);
    const Inside inside;
    return model::mutexLock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::MutexTrylock, pthread_mutex_trylock)(mutex);
    const Inside inside;
    return model::mutexTrylock(mutex);
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::MutexUnlock, pthread_mutex_unlock)(mutex);
    const Inside inside;
    return model::mutexUnlock(mutex);
}

// On the realtime clock, as the platform's is.
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::MutexTimedlock, pthread_mutex_timedlock)(mutex, abstime);
    const Inside inside;
    return model::mutexTimedlock(mutex, abstime, CLOCK_REALTIME, kTimedlock);
}

// What the C++ runtime's timed mutexes call for a deadline on the steady clock.
int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clockid,
                            const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::MutexClocklock, pthread_mutex_clocklock)(mutex, clockid, abstime);
    const Inside inside;
    return model::mutexTimedlock(mutex, abstime, clockid, kClocklock);
}

int pthread_rwlock_init(pthread_rwlock_t* rwlock, const pthread_rwlockattr_t* attr) noexcept {
    if (!modelled()) return real(Call::RwlockInit, pthread_rwlock_init)(rwlock, attr);
    const Inside inside;
    return model::rwlockInit(rwlock);
}

int pthread_rwlock_destroy(pthread_rwlock_t* rwlock) noexcept {
    if (!modelled()) return real(Call::RwlockDestroy, pthread_rwlock_destroy)(rwlock);
    const Inside inside;
    return model::rwlockDestroy(rwlock);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* rwlock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockRdlock, pthread_rwlock_rdlock)(rwlock);
    const Inside inside;
    return model::rwlockLock(rwlock, false, LockWait::Blocking, nullptr, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockRdlock));
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* rwlock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockTryrdlock, pthread_rwlock_tryrdlock)(rwlock);
    const Inside inside;
    return model::rwlockLock(rwlock, false, LockWait::Try, nullptr, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockTryrdlock));
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* rwlock, const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockTimedrdlock, pthread_rwlock_timedrdlock)(rwlock, abstime);
    const Inside inside;
    return model::rwlockLock(rwlock, false, LockWait::Timed, abstime, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockTimedrdlock));
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* rwlock, clockid_t clockid,
                               const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0))) {
        return real(Call::RwlockClockrdlock, pthread_rwlock_clockrdlock)(rwlock, clockid, abstime);
    }
    const Inside inside;
    return model::rwlockLock(rwlock, false, LockWait::Timed, abstime, clockid,
                             static_cast<int>(Call::RwlockClockrdlock));
}

int pthread_rwlock_wrlock(pthread_rwlock_t* rwlock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockWrlock, pthread_rwlock_wrlock)(rwlock);
    const Inside inside;
    return model::rwlockLock(rwlock, true, LockWait::Blocking, nullptr, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockWrlock));
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* rwlock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockTrywrlock, pthread_rwlock_trywrlock)(rwlock);
    const Inside inside;
    return model::rwlockLock(rwlock, true, LockWait::Try, nullptr, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockTrywrlock));
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* rwlock, const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockTimedwrlock, pthread_rwlock_timedwrlock)(rwlock, abstime);
    const Inside inside;
    return model::rwlockLock(rwlock, true, LockWait::Timed, abstime, CLOCK_REALTIME,
                             static_cast<int>(Call::RwlockTimedwrlock));
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* rwlock, clockid_t clockid,
                               const timespec* abstime) noexcept {
    if (!modelledFrom(__builtin_return_address(0))) {
        return real(Call::RwlockClockwrlock, pthread_rwlock_clockwrlock)(rwlock, clockid, abstime);
    }
    const Inside inside;
    return model::rwlockLock(rwlock, true, LockWait::Timed, abstime, clockid,
                             static_cast<int>(Call::RwlockClockwrlock));
}

int pthread_rwlock_unlock(pthread_rwlock_t* rwlock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::RwlockUnlock, pthread_rwlock_unlock)(rwlock);
    const Inside inside;
    return model::rwlockUnlock(rwlock);
}
// Spin locks: the volatile int the platform declares them as.
int pthread_spin_init(pthread_spinlock_t* lock, int pshared) noexcept {
    if (!modelled()) return real(Call::SpinInit, pthread_spin_init)(lock, pshared);
    const Inside inside;
    return model::spinInit(const_cast<int*>(lock));
}

int pthread_spin_destroy(pthread_spinlock_t* lock) noexcept {
    if (!modelled()) return real(Call::SpinDestroy, pthread_spin_destroy)(lock);
    const Inside inside;
    return model::spinDestroy(const_cast<int*>(lock));
}

int pthread_spin_lock(pthread_spinlock_t* lock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::SpinLock, pthread_spin_lock)(lock);
    const Inside inside;
    return model::spinLock(const_cast<int*>(lock));
}

int pthread_spin_trylock(pthread_spinlock_t* lock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::SpinTrylock, pthread_spin_trylock)(lock);
    const Inside inside;
    return model::spinTrylock(const_cast<int*>(lock));
}

int pthread_spin_unlock(pthread_spinlock_t* lock) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::SpinUnlock, pthread_spin_unlock)(lock);
    const Inside inside;
    return model::spinUnlock(const_cast<int*>(lock));
}

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) noexcept {
    if (!modelled()) return real(Call::CondInit, pthread_cond_init)(cond, attr);
    const Inside inside;
    clockid_t clock = CLOCK_REALTIME;
    if (attr != nullptr) pthread_condattr_getclock(attr, &clock);
    return model::condInit(cond, clock);
}

int pthread_cond_destroy(pthread_cond_t* cond) noexcept {
    if (!modelled()) return real(Call::CondDestroy, pthread_cond_destroy)(cond);
    const Inside inside;
    return model::condDestroy(cond);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::CondWait, pthread_cond_wait)(cond, mutex);
    const Inside inside;
    return model::condWait(cond, mutex, nullptr, -1, static_cast<int>(Call::CondWait));
}

// Measured on the clock the condition variable was made with.
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* abstime) {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::CondTimedwait, pthread_cond_timedwait)(cond, mutex, abstime);
    const Inside inside;
    return model::condWait(cond, mutex, abstime, -1, kTimedwait);
}

// What the C++ runtimes' timed waits on the steady clock call.
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock_id,
                           const timespec* abstime) {
    if (!modelledFrom(__builtin_return_address(0))) {
        return real(Call::CondClockwait, pthread_cond_clockwait)(cond, mutex, clock_id, abstime);
    }
    const Inside inside;
    return model::condWait(cond, mutex, abstime, clock_id, kClockwait);
}

int pthread_cond_signal(pthread_cond_t* cond) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::CondSignal, pthread_cond_signal)(cond);
    const Inside inside;
    return model::condSignal(cond);
}

int pthread_cond_broadcast(pthread_cond_t* cond) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::CondBroadcast, pthread_cond_broadcast)(cond);
    const Inside inside;
    return model::condBroadcast(cond);
}

}  // extern "C"
