// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of a mutex: alive or not, its holder, and (for a recursive one)
// how often the holder took it. A lock of a held mutex blocks; once it is
// free, each blocked thread is a separate choice of the schedule. For a
// default mutex, a relock by its holder, an unlock by another thread and a
// destroy while held are undefined, and fail the execution; an error-checking
// mutex gives its error numbers instead, and a recursive one counts.
//
// A timed lock of a held mutex blocks too, with a deadline: while the mutex
// is held it may time out at any decision (schedule.cpp), on the virtual
// clock, and once it is free it may be granted instead, as a lock is.

#include "model/mutex.h"

#include <errno.h>

#include <algorithm>

#include "model/execution.h"
#include "model/objects.h"
#include "model/time.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kLock = static_cast<int>(Call::MutexLock);
constexpr int kTrylock = static_cast<int>(Call::MutexTrylock);
constexpr int kUnlock = static_cast<int>(Call::MutexUnlock);

Object& mutexAt(const void* address, int call) {
    return *use(address, Kind::Mutex, call);
}

void take(Object& mutex, int index) {
    mutex.owner = index;
    mutex.depth = 1;
}

// Blocks thread `index` in `call`, a lock of `mutex`, with no time limit.
void block(int index, const void* mutex, int call) {
    recordFor(index, What::Blocked, call, mutex).other = execution().objects.at(mutex).owner;
    Thread& thread = execution().thread(index);
    thread.state = State::Locking;
    thread.mutex = mutex;
    thread.call = call;
    thread.timed = false;
}

// A lock of a mutex the calling thread holds already: a recursive one is
// held once more, an error-checking one refuses with EDEADLK, and on any
// other the thread would wait for itself (`why`), which fails the execution.
int relock(Object& mutex, const void* address, int call, const char* why) {
    if (mutex.type == MutexType::Recursive) {
        ++mutex.depth;
        record(What::Acquired, call, address);
        afterCall();
        return 0;
    }
    refuse(call, address);
    if (mutex.type == MutexType::ErrorCheck) {
        afterCall();
        return EDEADLK;
    }
    fail(Failure::Misuse,
         threadName(me()) + " locks " + objectName(address) + ", which it holds already: " + why);
}

// A lock, try lock and unlock of a mutex or a spin lock, made as `call`.
int lockAs(const void* address, Kind kind, int call) {
    countCall(call, address);
    beforeBlocking(address, kNobody);
    Object& mutex = *use(address, kind, call);
    const int self = me();
    if (mutex.owner == self)
        return relock(
            mutex, address, call,
            kind == Kind::Mutex ? "a default mutex waits for ever" : "a spin lock spins for ever");
    if (mutex.owner == kNobody) {
        take(mutex, self);
        record(What::Acquired, call, address);
        afterCall();
        return 0;
    }
    block(self, address, call);
    afterCall();
    return execution().thread(self).result;
}

int trylockAs(const void* address, Kind kind, int call) {
    countCall(call, address);
    Object& mutex = *use(address, kind, call);
    const int self = me();
    int result = 0;
    if (mutex.owner == kNobody) {
        take(mutex, self);
        // A spin lock's try is told apart: its successes do not commute
        // with a release (touches.cpp knows the mutex's by its call).
        record(kind == Kind::Mutex ? What::Acquired : What::AcquiredInTime, call, address);
    } else if (mutex.owner == self && mutex.type == MutexType::Recursive) {
        ++mutex.depth;
        record(What::Acquired, call, address);
    } else {
        record(What::Busy, call, address).other = mutex.owner;
        result = EBUSY;
    }
    afterCall();
    return result;
}

int unlockAs(const void* address, Kind kind, int call) {
    countCall(call, address);
    Object& mutex = *use(address, kind, call);
    const int self = me();
    if (mutex.owner != self) {
        refuse(call, address);
        if (mutex.type != MutexType::Normal) {
            afterCall();
            return EPERM;
        }
        fail(Failure::Misuse,
             threadName(self) + " unlocks " + objectName(address) + ", which " +
                 (mutex.owner == kNobody ? std::string("nobody") : threadName(mutex.owner)) +
                 " holds");
    }
    if (--mutex.depth == 0) mutex.owner = kNobody;
    record(What::Released, call, address);
    afterCall();
    return 0;
}

}  // namespace

int mutexInit(const void* mutex, MutexType type) {
    return make(mutex, Kind::Mutex, static_cast<int>(Call::MutexInit), type, CLOCK_REALTIME);
}

int mutexDestroy(const void* mutex) {
    return end(mutex, Kind::Mutex, static_cast<int>(Call::MutexDestroy));
}

int mutexLock(const void* address) {
    return lockAs(address, Kind::Mutex, kLock);
}

int mutexTrylock(const void* address) {
    return trylockAs(address, Kind::Mutex, kTrylock);
}

int mutexUnlock(const void* address) {
    return unlockAs(address, Kind::Mutex, kUnlock);
}

int spinInit(const void* lock) {
    return make(lock, Kind::Spin, static_cast<int>(Call::SpinInit), MutexType::Normal,
                CLOCK_REALTIME);
}

int spinDestroy(const void* lock) {
    return end(lock, Kind::Spin, static_cast<int>(Call::SpinDestroy));
}

int spinLock(const void* lock) {
    return lockAs(lock, Kind::Spin, static_cast<int>(Call::SpinLock));
}

int spinTrylock(const void* lock) {
    return trylockAs(lock, Kind::Spin, static_cast<int>(Call::SpinTrylock));
}

int spinUnlock(const void* lock) {
    return unlockAs(lock, Kind::Spin, static_cast<int>(Call::SpinUnlock));
}

void blockLocker(int index, const void* mutex) {
    block(index, mutex, kLock);
}

int mutexTimedlock(const void* address, const timespec* deadline, clockid_t clock, int call) {
    countCall(call, address);
    // Not held back by the reduced search while the mutex is held, as a lock
    // is: blocking, then timing out, is a way on of its own.
    beforeBlocking(nullptr, kNobody);
    Object& mutex = mutexAt(address, call);
    const int self = me();
    if (!lockClock(clock)) {
        refuse(call, address);
        afterCall();
        return EINVAL;
    }
    if (mutex.owner == self)
        return relock(mutex, address, call, "a default mutex waits for itself until the deadline");
    if (mutex.owner == kNobody) {
        take(mutex, self);
        record(What::AcquiredInTime, call, address);
        afterCall();
        return 0;
    }
    // The platform reads the deadline only when the lock has to wait.
    if (!validTime(*deadline)) {
        refuse(call, address);
        afterCall();
        return EINVAL;
    }
    block(self, address, call);
    Thread& thread = execution().thread(self);
    thread.deadline = elapsedOf(clock, *deadline);
    // A deadline that never comes is a lock with no time limit.
    thread.timed = thread.deadline != kNever;
    afterCall();
    return execution().thread(self).result;
}

void lockTimesOut(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    r.now = std::max(r.now, thread.deadline);
    recordFor(index, What::TimesOut, thread.call, thread.mutex);
    thread.result = ETIMEDOUT;
    thread.state = State::Ready;
}

bool mutexFree(const void* mutex) {
    const Execution& r = execution();
    const auto* found = r.objects.find(mutex);
    return found != r.objects.end() && found->second.owner == kNobody;
}

void grantMutex(int index) {
    Thread& thread = execution().thread(index);
    take(execution().objects.at(thread.mutex), index);
    if (thread.state == State::Locking) {
        thread.result = 0;
        recordFor(index, What::Acquired, thread.call, thread.mutex);
    } else {
        thread.result = thread.wake == Wake::Timeout ? ETIMEDOUT : 0;
        Event& event = recordFor(index, What::Returns, thread.call, thread.cond);
        event.object2 = thread.mutex;
        event.value = thread.result;
        const bool woken = thread.wake == Wake::Signal || thread.wake == Wake::Broadcast;
        event.cause = woken ? thread.wokenAt : kNone;
    }
    thread.state = State::Ready;
}

}  // namespace zylo::check::engine::model
