// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed platform calls and the arming interface behind fault.h.
//
// Each interposed call counts itself on the calling thread, then asks take()
// whether an armed fault hits it. Without one it forwards to the real call,
// found once through the dynamic loader as the next definition after this
// program's own (the C library's, or a sanitizer runtime's, which forwards in
// turn). Under a sanitizer the chain is: this layer, the sanitizer's
// interceptor, the C library.

#include "fault.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <new>
#include <ostream>

#include "platform/calls.h"

namespace fault {
namespace {

// Counts and faults are kept for every call of the table; operator delete
// is interposed to count, never to fail.
constexpr int kArmableCount = zylo::check::calls::kCallCount;

int indexOf(Call call) {
    return static_cast<int>(call);
}

using zylo::check::calls::real;

// ---------------------------------------------------------------------------
// Per-thread tallies
// ---------------------------------------------------------------------------

struct Tally {
    long calls[kArmableCount]{};
    const void* lastObject[kArmableCount]{};
    Live live;
    timespec clockRead{};
    timespec deadline{};
    int condClock = kNoAttribute;
};

thread_local Tally tally;

// Heap blocks alive over every thread. Constant-initialised, so it is ready
// before the first operator new of the program.
std::atomic<long> heapBlocksAllThreads{0};

void note(Call call, const void* object) {
    ++tally.calls[indexOf(call)];
    tally.lastObject[indexOf(call)] = object;
}

// Passes a real call's result on, counting the object it made or destroyed.
int counted(int result, long Live::*field, long change) {
    if (result == 0) tally.live.*field += change;
    return result;
}

// ---------------------------------------------------------------------------
// Armed faults. The table is guarded by a spin lock rather than a mutex: a
// mutex would be one of the calls it guards.
// ---------------------------------------------------------------------------

struct Armed {
    bool active;
    Fault fault;
    pthread_t owner;
    int remaining;
    int hits;
};

Armed armed[kArmableCount];
std::atomic<int> activeFaults{0};
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;

class TableGuard {
  public:
    TableGuard() {
        while (tableLock.test_and_set(std::memory_order_acquire))
            sched_yield();
    }
    ~TableGuard() {
        tableLock.clear(std::memory_order_release);
    }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
};

// take reports whether a fault hits this call, and which. `sysconfName` is
// the query of a sysconf call.
bool take(Call call, const void* object, Fault* hit, int sysconfName = kAnyName) {
    if (activeFaults.load(std::memory_order_acquire) == 0) return false;
    TableGuard guard;
    Armed& slot = armed[indexOf(call)];
    if (!slot.active) return false;
    bool matches = slot.fault.object != nullptr ? slot.fault.object == object
                                                : pthread_equal(slot.owner, pthread_self()) != 0;
    if (!matches) return false;
    if (slot.fault.sysconfName != kAnyName && slot.fault.sysconfName != sysconfName) return false;
    ++slot.hits;
    *hit = slot.fault;
    if (slot.remaining != kAlways && --slot.remaining == 0) {
        slot.active = false;
        activeFaults.fetch_sub(1, std::memory_order_release);
    }
    return true;
}

// Counts the call, then makes it through `realCall` or lets the fault armed
// for it fail it.
template <typename RealCall>
int intercept(Call call, const void* object, RealCall realCall) {
    note(call, object);
    Fault hit;
    if (!take(call, object, &hit) || hit.effect == Effect::Pass) return realCall();
    if (hit.effect == Effect::FailAfterCall) realCall();
    return static_cast<int>(hit.result);
}

// A condition wait that returns with nobody having woken it: the mutex is
// released and taken again, as a real wait would, so other threads can move.
template <typename RealCall>
int interceptWait(Call call, pthread_cond_t* cond, pthread_mutex_t* mutex, RealCall realCall) {
    note(call, cond);
    Fault hit;
    if (!take(call, cond, &hit) || hit.effect == Effect::Pass) return realCall();
    if (hit.effect != Effect::WakeEarly) {
        if (hit.effect == Effect::FailAfterCall) realCall();
        return static_cast<int>(hit.result);
    }
    real(Call::MutexUnlock, pthread_mutex_unlock)(mutex);
    timespec pause{0, 200L * 1000};
    nanosleep(&pause, nullptr);
    real(Call::MutexLock, pthread_mutex_lock)(mutex);
    return 0;
}

}  // namespace

void arm(const Fault& fault) {
    TableGuard guard;
    Armed& slot = armed[indexOf(fault.call)];
    if (!slot.active) activeFaults.fetch_add(1, std::memory_order_release);
    slot = Armed{true, fault, pthread_self(), fault.times, 0};
}

void disarmAll() {
    TableGuard guard;
    for (Armed& slot : armed)
        slot.active = false;
    activeFaults.store(0, std::memory_order_release);
}

int hits(Call call) {
    TableGuard guard;
    return armed[indexOf(call)].hits;
}

Live live() {
    return tally.live;
}

void PrintTo(const Live& alive, std::ostream* out) {
    *out << "{mutexes " << alive.mutexes << ", conds " << alive.conds << ", condattrs "
         << alive.condattrs << ", heap blocks " << alive.heapBlocks << "}";
}

long liveHeapBlocksAllThreads() {
    return heapBlocksAllThreads.load(std::memory_order_acquire);
}

long calls(Call call) {
    return tally.calls[indexOf(call)];
}

const void* lastObject(Call call) {
    return tally.lastObject[indexOf(call)];
}

timespec lastClockRead() {
    return tally.clockRead;
}

timespec lastDeadline() {
    return tally.deadline;
}

int lastCondClock() {
    return tally.condClock;
}

}  // namespace fault

// ---------------------------------------------------------------------------
// The interposed calls, as the platform declares them (its parameter names
// included, which the static analysis compares with its headers').
// ---------------------------------------------------------------------------

using fault::Call;
using fault::counted;
using fault::Effect;
using fault::Live;
using fault::real;

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) noexcept {
    return fault::intercept(Call::MutexInit, mutex, [&] {
        return counted(real(Call::MutexInit, pthread_mutex_init)(mutex, attr), &Live::mutexes, 1);
    });
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept {
    return fault::intercept(Call::MutexDestroy, mutex, [&] {
        return counted(real(Call::MutexDestroy, pthread_mutex_destroy)(mutex), &Live::mutexes, -1);
    });
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    return fault::intercept(Call::MutexLock, mutex,
                            [&] { return real(Call::MutexLock, pthread_mutex_lock)(mutex); });
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    return fault::intercept(Call::MutexTrylock, mutex,
                            [&] { return real(Call::MutexTrylock, pthread_mutex_trylock)(mutex); });
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept {
    return fault::intercept(Call::MutexUnlock, mutex,
                            [&] { return real(Call::MutexUnlock, pthread_mutex_unlock)(mutex); });
}

int pthread_condattr_init(pthread_condattr_t* attr) noexcept {
    return fault::intercept(Call::CondattrInit, attr, [&] {
        return counted(real(Call::CondattrInit, pthread_condattr_init)(attr), &Live::condattrs, 1);
    });
}

int pthread_condattr_setclock(pthread_condattr_t* attr, clockid_t clock_id) noexcept {
    return fault::intercept(Call::CondattrSetclock, attr, [&] {
        return real(Call::CondattrSetclock, pthread_condattr_setclock)(attr, clock_id);
    });
}

int pthread_condattr_destroy(pthread_condattr_t* attr) noexcept {
    return fault::intercept(Call::CondattrDestroy, attr, [&] {
        return counted(real(Call::CondattrDestroy, pthread_condattr_destroy)(attr),
                       &Live::condattrs, -1);
    });
}

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) noexcept {
    clockid_t clock = fault::kNoAttribute;
    if (attr != nullptr) pthread_condattr_getclock(attr, &clock);
    fault::tally.condClock = clock;
    return fault::intercept(Call::CondInit, cond, [&] {
        return counted(real(Call::CondInit, pthread_cond_init)(cond, attr), &Live::conds, 1);
    });
}

int pthread_cond_destroy(pthread_cond_t* cond) noexcept {
    return fault::intercept(Call::CondDestroy, cond, [&] {
        return counted(real(Call::CondDestroy, pthread_cond_destroy)(cond), &Live::conds, -1);
    });
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    return fault::interceptWait(Call::CondWait, cond, mutex, [&] {
        return real(Call::CondWait, pthread_cond_wait)(cond, mutex);
    });
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* abstime) {
    fault::tally.deadline = *abstime;
    return fault::interceptWait(Call::CondTimedwait, cond, mutex, [&] {
        return real(Call::CondTimedwait, pthread_cond_timedwait)(cond, mutex, abstime);
    });
}

int clock_gettime(clockid_t clock_id, timespec* tp) noexcept {
    fault::note(Call::ClockGettime, nullptr);
    auto realRead = [&] { return real(Call::ClockGettime, clock_gettime)(clock_id, tp); };
    fault::Fault hit;
    int result = 0;
    if (!fault::take(Call::ClockGettime, nullptr, &hit) || hit.effect == Effect::Pass) {
        result = realRead();
    } else if (hit.effect == Effect::SetNanoseconds) {
        result = realRead();
        tp->tv_nsec = hit.result;
    } else {
        if (hit.effect == Effect::FailAfterCall) realRead();
        errno = static_cast<int>(hit.result);
        result = -1;
    }
    if (result == 0) fault::tally.clockRead = *tp;
    return result;
}

int gettimeofday(timeval* tv, void* tz) noexcept {
    fault::note(Call::Gettimeofday, nullptr);
    fault::Fault hit;
    if (!fault::take(Call::Gettimeofday, nullptr, &hit) || hit.effect == Effect::Pass) {
        return real(Call::Gettimeofday, gettimeofday)(tv, tz);
    }
    if (hit.effect == Effect::FailAfterCall) real(Call::Gettimeofday, gettimeofday)(tv, tz);
    errno = static_cast<int>(hit.result);
    return -1;
}

long sysconf(int name) noexcept {
    fault::note(Call::Sysconf, nullptr);
    fault::Fault hit;
    if (!fault::take(Call::Sysconf, nullptr, &hit, name) || hit.effect == Effect::Pass) {
        return real(Call::Sysconf, sysconf)(name);
    }
    return hit.result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) noexcept {
    return fault::intercept(Call::ThreadCreate, nullptr, [&] {
        return real(Call::ThreadCreate, pthread_create)(thread, attr, routine, arg);
    });
}

int pthread_join(pthread_t th, void** thread_return) {
    // A fault is armed on a thread by the handle the library gave out, which
    // is the identifier carried in a pointer.
    const void* handle = reinterpret_cast<const void*>(th);  // NOLINT(performance-no-int-to-ptr)
    return fault::intercept(Call::ThreadJoin, handle, [&] {
        return real(Call::ThreadJoin, pthread_join)(th, thread_return);
    });
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Global operator new and delete
// ---------------------------------------------------------------------------

namespace {

using NewFunction = void*(std::size_t);
using DeleteFunction = void(void*) noexcept;
using SizedDeleteFunction = void(void*, std::size_t) noexcept;

// The real sized delete may give the block back through the unsized one,
// which then lands here again; the flag keeps it from being counted twice.
thread_local bool insideDelete = false;

void countDelete(void* block) {
    if (block == nullptr || insideDelete) return;
    --fault::tally.live.heapBlocks;
    fault::heapBlocksAllThreads.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void* operator new(std::size_t size) {
    fault::note(Call::OperatorNew, nullptr);
    fault::Fault hit;
    if (fault::take(Call::OperatorNew, nullptr, &hit) && hit.effect != Effect::Pass) {
        throw std::bad_alloc();
    }
    void* block = reinterpret_cast<NewFunction*>(zylo::check::calls::real(Call::OperatorNew))(size);
    ++fault::tally.live.heapBlocks;
    fault::heapBlocksAllThreads.fetch_add(1, std::memory_order_acq_rel);
    return block;
}

// The nothrow form is replaceable on its own, and a sanitizer's runtime does
// not route it through the throwing one: replaced here too, so that it is
// counted and can be made to fail like the other.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept {
    countDelete(block);
    reinterpret_cast<DeleteFunction*>(zylo::check::calls::real(Call::OperatorDelete))(block);
}

void operator delete(void* block, std::size_t size) noexcept {
    countDelete(block);
    insideDelete = true;
    reinterpret_cast<SizedDeleteFunction*>(zylo::check::calls::real(Call::OperatorDeleteSized))(
        block, size);
    insideDelete = false;
}
