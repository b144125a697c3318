// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Mutexes, signals, conditions and barriers, and the deadline of a timed wait.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "../log.h"
#include "zylo_common.h"

namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr long kNanosPerMilli = 1000000L;

struct SignalRecord {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signaled;  // 0 = clear; anything else = one pending set
};

struct BarrierRecord {
    int threshold;
    int arrived;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Counts completed rounds. An early arrival waits until it changes, which
    // is how it tells the wake that ends its own round from a spurious one:
    // `arrived` alone cannot, since the next round may already have begun.
    unsigned int round;
};

// The absolute realtime instant `timeoutMs` from now. A failed clock read
// leaves the zeroed record, a deadline long past: the wait then times out at
// once instead of waiting on a time that was never read.
timespec deadlineAfter(unsigned int timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * kNanosPerMilli;
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_nsec -= kNanosPerSecond;
        ++deadline.tv_sec;
    }
    return deadline;
}

// Deadlines are read from the realtime clock, so the condition variable must
// measure its timed waits on that same clock.
bool initRealtimeCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_REALTIME) == 0 &&
              pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

// Operations that take an object's own mutex report, once their work is done,
// whether the final unlock succeeded.
int unlockResult(pthread_mutex_t* mutex) {
    return pthread_mutex_unlock(mutex) == 0 ? 0 : 1;
}

// Waits on a clear signal, its mutex held, until a set is pending; false when
// a platform wait failed or timed out. A wake-up without a set (a broadcast,
// or a spurious one) waits again, and a timed waiter then gets a fresh
// deadline, read only when it must block. Kept out of line so that a wait
// that finds its set already pending pays for none of this: not the clock,
// nor the registers and stack the blocking path needs.
__attribute__((noinline)) bool blockUntilSet(SignalRecord* signal, unsigned int timeoutMs) {
    do {
        int waited = 0;
        if (timeoutMs == 0) {
            waited = pthread_cond_wait(&signal->cond, &signal->mutex);
        } else {
            timespec deadline = deadlineAfter(timeoutMs);
            waited = pthread_cond_timedwait(&signal->cond, &signal->mutex, &deadline);
        }
        if (waited != 0) return false;
    } while (signal->signaled == 0);
    return true;
}

pthread_mutex_t* asMutex(void* handle) {
    return static_cast<pthread_mutex_t*>(handle);
}

pthread_cond_t* asCond(void* handle) {
    return static_cast<pthread_cond_t*>(handle);
}

}  // namespace

// ---------------------------------------------------------------------------
// Mutex: the record is the platform mutex itself.
// ---------------------------------------------------------------------------

int zylMutexInit(void** handle) {
    if (handle == nullptr) return 1;
    auto* mutex = new pthread_mutex_t;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        delete mutex;
        return 1;
    }
    *handle = mutex;
    return 0;
}

int zylMutexDeInit(void* handle) {
    if (handle == nullptr) return 1;
    int destroyed = pthread_mutex_destroy(asMutex(handle));
    delete asMutex(handle);
    return destroyed == 0 ? 0 : 1;
}

int zylMutexLock(void* handle) {
    return handle != nullptr ? pthread_mutex_lock(asMutex(handle)) : EINVAL;
}

int zylMutexTryLock(void* handle) {
    return handle != nullptr ? pthread_mutex_trylock(asMutex(handle)) : EINVAL;
}

int zylMutexUnlock(void* handle) {
    return handle != nullptr ? pthread_mutex_unlock(asMutex(handle)) : EINVAL;
}

// ---------------------------------------------------------------------------
// Signal
// ---------------------------------------------------------------------------

int zylSignalInit(void** handle) {
    if (handle == nullptr) return 1;
    auto* signal = new SignalRecord;
    if (pthread_mutex_init(&signal->mutex, nullptr) != 0) {
        delete signal;
        return 1;
    }
    if (!initRealtimeCond(&signal->cond)) {
        pthread_mutex_destroy(&signal->mutex);
        delete signal;
        return 1;
    }
    signal->signaled = 0;
    *handle = signal;
    return 0;
}

int zylSignalWait(void* handle, unsigned int timeoutMs) {
    if (handle == nullptr) return 1;
    auto* signal = static_cast<SignalRecord*>(handle);
    if (pthread_mutex_lock(&signal->mutex) != 0) return 1;
    if (signal->signaled == 0 && !blockUntilSet(signal, timeoutMs)) {
        pthread_mutex_unlock(&signal->mutex);
        return 1;
    }
    signal->signaled = 0;
    return unlockResult(&signal->mutex);
}

int zylSignalSet(void* handle) {
    if (handle == nullptr) return 1;
    auto* signal = static_cast<SignalRecord*>(handle);
    if (pthread_mutex_lock(&signal->mutex) != 0) return 1;
    signal->signaled = 1;
    // The wake comes before the unlock, so that the setter is done with the
    // record before any waiter can consume the set: the waiter may free the
    // signal as soon as its wait returns.
    pthread_cond_signal(&signal->cond);
    return unlockResult(&signal->mutex);
}

int zylSignalBroadcast(void* handle) {
    if (handle == nullptr) return 1;
    auto* signal = static_cast<SignalRecord*>(handle);
    if (pthread_mutex_lock(&signal->mutex) != 0) return 1;
    pthread_cond_broadcast(&signal->cond);
    return unlockResult(&signal->mutex);
}

int zylSignalDeInit(void* handle) {
    if (handle == nullptr) return 1;
    auto* signal = static_cast<SignalRecord*>(handle);
    // Both destroys are tried, so a refusal of the first leaks nothing more.
    int mutexDestroyed = pthread_mutex_destroy(&signal->mutex);
    int condDestroyed = pthread_cond_destroy(&signal->cond);
    delete signal;
    return mutexDestroyed == 0 && condDestroyed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Condition: the record is the platform condition variable itself.
// ---------------------------------------------------------------------------

int zylConditionInit(void** handle) {
    if (handle == nullptr) return 1;
    auto* cond = new pthread_cond_t;
    if (!initRealtimeCond(cond)) {
        delete cond;
        return 1;
    }
    *handle = cond;
    return 0;
}

int zylConditionWait(void* cond, void* mutex, unsigned int timeoutMs) {
    if (cond == nullptr || mutex == nullptr) {
        ZYL_LOG(zylo::kLogError, "zylConditionWait - Error: NULL handle");
        return 1;
    }
    if (timeoutMs == 0) {
        if (pthread_cond_wait(asCond(cond), asMutex(mutex)) == 0) return 0;
        ZYL_LOG(zylo::kLogError, "zylConditionWait - Error: pthread_cond_wait");
        return 1;
    }
    timespec deadline = deadlineAfter(timeoutMs);
    int waited = pthread_cond_timedwait(asCond(cond), asMutex(mutex), &deadline);
    // The log shows the timeout as the signed 32-bit number it is printed as.
    int shownTimeout = static_cast<int>(timeoutMs);
    switch (waited) {
    case 0:
        return 0;
    case ETIMEDOUT:
        ZYL_LOG(zylo::kLogInfo, "zylConditionWait - Timeout %d", shownTimeout);
        return 2;
    default:
        ZYL_LOG(zylo::kLogInfo, "zylConditionWait - Error: errno %d, wait time %d", waited,
                shownTimeout);
        return 1;
    }
}

int zylConditionSet(void* cond) {
    if (cond == nullptr) return 1;
    pthread_cond_signal(asCond(cond));
    return 0;
}

int zylConditionBroadcast(void* cond) {
    if (cond == nullptr) return 1;
    pthread_cond_broadcast(asCond(cond));
    return 0;
}

int zylConditionDeInit(void* cond) {
    if (cond == nullptr) return 1;
    int destroyed = pthread_cond_destroy(asCond(cond));
    delete asCond(cond);
    return destroyed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Barrier
// ---------------------------------------------------------------------------

int zylBarrierInit(void** handle, int count) {
    if (handle == nullptr || count < 1) return 1;
    auto* barrier = new BarrierRecord;
    if (pthread_mutex_init(&barrier->mutex, nullptr) != 0) {
        delete barrier;
        return 1;
    }
    if (pthread_cond_init(&barrier->cond, nullptr) != 0) {
        pthread_mutex_destroy(&barrier->mutex);
        delete barrier;
        return 1;
    }
    barrier->threshold = count;
    barrier->arrived = 0;
    barrier->round = 0;
    *handle = barrier;
    return 0;
}

int zylBarrierWaitForThreads(void* handle) {
    if (handle == nullptr) return 1;
    auto* barrier = static_cast<BarrierRecord*>(handle);
    if (pthread_mutex_lock(&barrier->mutex) != 0) return 1;
    if (++barrier->arrived >= barrier->threshold) {
        barrier->arrived = 0;
        ++barrier->round;
        pthread_cond_broadcast(&barrier->cond);
        return unlockResult(&barrier->mutex);
    }
    const unsigned int myRound = barrier->round;
    while (barrier->round == myRound) {
        // A failed wait would fail again at once; rather than spin on it, the
        // caller withdraws its arrival and reports the failure.
        if (pthread_cond_wait(&barrier->cond, &barrier->mutex) != 0 && barrier->round == myRound) {
            --barrier->arrived;
            pthread_mutex_unlock(&barrier->mutex);
            return 1;
        }
    }
    return unlockResult(&barrier->mutex);
}

int zylBarrierDeInit(void* handle) {
    if (handle == nullptr) return 0;
    auto* barrier = static_cast<BarrierRecord*>(handle);
    pthread_mutex_destroy(&barrier->mutex);
    pthread_cond_destroy(&barrier->cond);
    delete barrier;
    return 0;
}
