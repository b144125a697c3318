// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The platform calls the program takes over. The program that links the
// checker defines them, so the dynamic loader binds the library's calls, the
// C++ runtime's (std::thread, std::condition_variable) and the program's own
// here. A call from a modelled thread goes to the model; any other call goes
// on to the real one (calls.h).

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "model/barrier.h"
#include "model/cond.h"
#include "model/execution.h"
#include "model/futex.h"
#include "model/mutex.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/rwlock.h"
#include "model/semaphore.h"
#include "model/thread.h"
#include "model/time.h"
#include "platform/calls.h"
#include "platform/linked.h"
#include "threads/crash.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace model = zylo::check::engine::model;
using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::Inside;
using zylo::check::engine::modelled;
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

// The -1-and-errno form of an error number, for the calls that report so.
int failWith(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

// libc++abi guards the first initialisation of a function-local static with
// a mutex and a condition variable of its own; after the first time it takes
// neither. Left to the model, the first execution would make calls the next
// ones do not, so calls from inside that library go to the platform. (The
// GNU runtime guards with a futex, and needs no such care.)
struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

int findRuntime(dl_phdr_info* info, size_t /*size*/, void* raw) {
    auto* range = static_cast<Range*>(raw);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libc++abi.so") == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        range->begin = info->dlpi_addr + header.p_vaddr;
        range->end = range->begin + header.p_memsz;
        return 1;
    }
    return 0;
}

// Whether `caller`, the return address of an interposed call, lies in the
// C++ runtime's ABI library. Found once, without a function-local static:
// its guard would be the very call being asked about.
bool fromRuntime(const void* caller) {
    static std::atomic<bool> found{false};
    static std::atomic<std::uintptr_t> begin{0};
    static std::atomic<std::uintptr_t> end{0};
    if (!found.load(std::memory_order_acquire)) {
        Range range;
        dl_iterate_phdr(findRuntime, &range);
        begin.store(range.begin, std::memory_order_relaxed);
        end.store(range.end, std::memory_order_relaxed);
        found.store(true, std::memory_order_release);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= begin.load(std::memory_order_relaxed) &&
           address < end.load(std::memory_order_relaxed);
}

// Whether `address` lies in a library of the runtime itself (the C++
// runtime, its unwinder, the C library). Their once controls, kept in their
// own data, guard state of the whole process: the first execution would set
// it up and the next ones find it made, so calls on them go to the platform.
// (The control tells, not the caller, which a tail call would hide.)
bool inRuntimeLibrary(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    static const char* const kLibraries[] = {"libstdc++.so", "libgcc_s.so", "libc++.so",
                                             "libc++abi.so", "libc.so"};
    return std::any_of(std::begin(kLibraries), std::end(kLibraries), [&info](const char* name) {
        return std::strstr(info.dli_fname, name) != nullptr;
    });
}

// Whether a call made from `caller` goes to the model.
bool modelledFrom(const void* caller) {
    return modelled() && !fromRuntime(caller);
}

constexpr int kTimedlock = static_cast<int>(Call::MutexTimedlock);
constexpr int kClocklock = static_cast<int>(Call::MutexClocklock);
constexpr int kTimedwait = static_cast<int>(Call::CondTimedwait);
constexpr int kClockwait = static_cast<int>(Call::CondClockwait);
constexpr int kClockGettime = static_cast<int>(Call::ClockGettime);
constexpr int kGettimeofday = static_cast<int>(Call::Gettimeofday);
constexpr int kTime = static_cast<int>(Call::Time);
constexpr int kTimespecGet = static_cast<int>(Call::TimespecGet);
constexpr int kClock = static_cast<int>(Call::Clock);

// Whether a wait with `timeout` can block: any but a zero timeout.
bool blocks(const timespec* timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
}

bool blocks(const timeval* timeout) {
    return timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0;
}

// Whether a call made from `caller` that may block fails as not modelled.
bool refusedFrom(const void* caller, bool mayBlock) {
    return mayBlock && modelledFrom(caller);
}

[[noreturn]] void notModelledHere(Call call) {
    const Inside inside;
    zylo::check::engine::notModelled(static_cast<int>(call), "");
}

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

// The routine runs as the program's code, between the model's two parts of
// the call; an exception from it (or pthread_exit's unwinding) passes on
// through, as through the platform's.
int pthread_once(pthread_once_t* once_control, void (*init_routine)()) {
    if (!modelledFrom(__builtin_return_address(0)) || inRuntimeLibrary(once_control))
        return real(Call::Once, pthread_once)(once_control, init_routine);
    bool runs = false;
    {
        const Inside inside;
        runs = model::onceEnter(once_control);
    }
    if (!runs) return 0;
    try {
        init_routine();
    } catch (...) {
        const Inside inside;
        model::onceFinish(once_control, false);
        throw;
    }
    const Inside inside;
    model::onceFinish(once_control, true);
    return 0;
}

// The system call's C entry point, variadic as the C library declares it:
// the futex calls of a modelled thread (the C++ runtime's, under its
// futures, atomic waits, latches, barriers, semaphores and stop tokens) go
// to the model; every other number goes on to the real call with six
// arguments, as many as a system call takes. Those the caller did not pass
// are read from its frame, where AddressSanitizer may see a guard zone: not
// checked by it.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the platform's is reserved
__attribute__((no_sanitize("address"))) long syscall(long number, ...) noexcept {
    long args[6];
    va_list list;  // NOLINT(cppcoreguidelines-pro-type-vararg): the arguments of the call above
    va_start(list, number);
    for (long& arg : args)
        arg = va_arg(list, long);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    va_end(list);
    if (number != SYS_futex || !modelledFrom(__builtin_return_address(0))) {
        return real(Call::Syscall, syscall)(number, args[0], args[1], args[2], args[3], args[4],
                                            args[5]);
    }
    const Inside inside;
    int error = 0;
    // The word and the timeout come as the numbers a system call takes.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* word = reinterpret_cast<int*>(args[0]);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* timeout = reinterpret_cast<const timespec*>(args[3]);
    const long result = model::futex(word, static_cast<int>(args[1]), static_cast<int>(args[2]),
                                     timeout, static_cast<int>(args[5]), error);
    if (result == -1) errno = error;
    return result;
}

// Unnamed semaphores. A failure is -1 with errno set, as the platform's.
int sem_init(sem_t* sem, int pshared, unsigned int value) noexcept {
    if (!modelled()) return real(Call::SemInit, sem_init)(sem, pshared, value);
    const Inside inside;
    return failWith(model::semInit(sem, value));
}

int sem_destroy(sem_t* sem) noexcept {
    if (!modelled()) return real(Call::SemDestroy, sem_destroy)(sem);
    const Inside inside;
    return failWith(model::semDestroy(sem));
}

int sem_wait(sem_t* sem) {
    if (!modelledFrom(__builtin_return_address(0))) return real(Call::SemWait, sem_wait)(sem);
    const Inside inside;
    return failWith(model::semWait(sem, LockWait::Blocking, nullptr, CLOCK_REALTIME,
                                   static_cast<int>(Call::SemWait)));
}

int sem_trywait(sem_t* sem) noexcept {
    if (!modelledFrom(__builtin_return_address(0))) return real(Call::SemTrywait, sem_trywait)(sem);
    const Inside inside;
    return failWith(model::semWait(sem, LockWait::Try, nullptr, CLOCK_REALTIME,
                                   static_cast<int>(Call::SemTrywait)));
}

int sem_timedwait(sem_t* sem, const timespec* abstime) {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::SemTimedwait, sem_timedwait)(sem, abstime);
    const Inside inside;
    return failWith(model::semWait(sem, LockWait::Timed, abstime, CLOCK_REALTIME,
                                   static_cast<int>(Call::SemTimedwait)));
}

int sem_clockwait(sem_t* sem, clockid_t clock, const timespec* abstime) {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::SemClockwait, sem_clockwait)(sem, clock, abstime);
    const Inside inside;
    return failWith(
        model::semWait(sem, LockWait::Timed, abstime, clock, static_cast<int>(Call::SemClockwait)));
}

int sem_post(sem_t* sem) noexcept {
    if (!modelledFrom(__builtin_return_address(0))) return real(Call::SemPost, sem_post)(sem);
    const Inside inside;
    return failWith(model::semPost(sem));
}

int sem_getvalue(sem_t* sem, int* sval) noexcept {
    if (!modelled()) return real(Call::SemGetvalue, sem_getvalue)(sem, sval);
    const Inside inside;
    return failWith(model::semGetvalue(sem, sval));
}

int pthread_barrier_init(pthread_barrier_t* barrier, const pthread_barrierattr_t* attr,
                         unsigned int count) noexcept {
    if (!modelled()) return real(Call::BarrierInit, pthread_barrier_init)(barrier, attr, count);
    const Inside inside;
    return model::barrierInit(barrier, count);
}

int pthread_barrier_destroy(pthread_barrier_t* barrier) noexcept {
    if (!modelled()) return real(Call::BarrierDestroy, pthread_barrier_destroy)(barrier);
    const Inside inside;
    return model::barrierDestroy(barrier);
}

int pthread_barrier_wait(pthread_barrier_t* barrier) noexcept {
    if (!modelledFrom(__builtin_return_address(0)))
        return real(Call::BarrierWait, pthread_barrier_wait)(barrier);
    const Inside inside;
    return model::barrierWait(barrier);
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

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) noexcept {
    if (!modelled()) return real(Call::ThreadCreate, pthread_create)(thread, attr, routine, arg);
    const Inside inside;
    int state = PTHREAD_CREATE_JOINABLE;
    size_t stackSize = 0;
    if (attr != nullptr) {
        pthread_attr_getdetachstate(attr, &state);
        pthread_attr_getstacksize(attr, &stackSize);
    }
    return model::threadCreate(thread, routine, arg, state == PTHREAD_CREATE_DETACHED, stackSize);
}

int pthread_join(pthread_t th, void** thread_return) {
    if (!modelled()) return real(Call::ThreadJoin, pthread_join)(th, thread_return);
    const Inside inside;
    return model::threadJoin(th, thread_return);
}

int pthread_detach(pthread_t th) noexcept {
    if (!modelled()) return real(Call::ThreadDetach, pthread_detach)(th);
    const Inside inside;
    return model::threadDetach(th);
}

void pthread_exit(void* retval) {
    if (!modelled()) {
        real(Call::ThreadExit, pthread_exit)(retval);
        __builtin_unreachable();
    }
    const Inside inside;
    model::threadExit(retval);
}

// A carried thread's signal mask is the exploring thread's while it runs,
// so each change is noted, to be set again whenever the thread runs.
int pthread_sigmask(int how, const sigset_t* newmask, sigset_t* oldmask) noexcept {
    return zylo::check::engine::changeSignalMask(how, newmask, oldmask);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* oset) noexcept {
    const int error = zylo::check::engine::changeSignalMask(how, set, oset);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

pthread_t pthread_self() noexcept {
    if (!modelled()) return real(Call::ThreadSelf, pthread_self)();
    const Inside inside;
    return model::threadSelf();
}

int clock_gettime(clockid_t clock_id, timespec* tp) noexcept {
    if (!modelled()) return real(Call::ClockGettime, clock_gettime)(clock_id, tp);
    const Inside inside;
    return failWith(model::readClock(clock_id, tp, kClockGettime));
}

int gettimeofday(timeval* tv, void* tz) noexcept {
    if (!modelled()) return real(Call::Gettimeofday, gettimeofday)(tv, tz);
    const Inside inside;
    timespec now{};
    model::readClock(CLOCK_REALTIME, &now, kGettimeofday);
    *tv = timeval{now.tv_sec, now.tv_nsec / 1000};
    // As glibc does: a time zone asked for reads zero (UTC, no daylight saving).
    if (tz != nullptr) *static_cast<struct timezone*>(tz) = {};
    return 0;
}

time_t time(time_t* timer) noexcept {
    if (!modelled()) return real(Call::Time, time)(timer);
    const Inside inside;
    timespec now{};
    model::readClock(CLOCK_REALTIME, &now, kTime);
    if (timer != nullptr) *timer = now.tv_sec;
    return now.tv_sec;
}

// TIME_UTC and, where the C library has them, the bases of later C
// standards; any other base fails with 0, as on the platform.
int timespec_get(timespec* ts, int base) noexcept {
    if (!modelled()) return real(Call::TimespecGet, timespec_get)(ts, base);
    clockid_t clock = CLOCK_REALTIME;
    switch (base) {
    case TIME_UTC:
        break;
#ifdef TIME_MONOTONIC
    case TIME_MONOTONIC:
        clock = CLOCK_MONOTONIC;
        break;
#endif
#ifdef TIME_ACTIVE
    case TIME_ACTIVE:
        clock = CLOCK_PROCESS_CPUTIME_ID;
        break;
#endif
#ifdef TIME_THREAD_ACTIVE
    case TIME_THREAD_ACTIVE:
        clock = CLOCK_THREAD_CPUTIME_ID;
        break;
#endif
    default:
        return 0;
    }
    const Inside inside;
    model::readClock(clock, ts, kTimespecGet);
    return base;
}

// The processor time used, which in the model stands still.
clock_t clock() noexcept {
    if (!modelled()) return real(Call::Clock, clock)();
    const Inside inside;
    timespec used{};
    model::readClock(CLOCK_PROCESS_CPUTIME_ID, &used, kClock);
    return static_cast<clock_t>(model::nanosOf(used) /
                                (zylo::check::engine::kNanosPerSecond / CLOCKS_PER_SEC));
}

unsigned int sleep(unsigned int seconds) {
    if (!modelled()) return real(Call::Sleep, sleep)(seconds);
    const Inside inside;
    model::sleepFor(static_cast<long long>(seconds) * zylo::check::engine::kNanosPerSecond,
                    static_cast<int>(Call::Sleep));
    return 0;
}

int usleep(useconds_t useconds) {
    if (!modelled()) return real(Call::Usleep, usleep)(useconds);
    const Inside inside;
    return model::sleepFor(static_cast<long long>(useconds) * 1000, static_cast<int>(Call::Usleep));
}

// On the realtime clock, as the platform's is.
int nanosleep(const timespec* requested_time, timespec* remaining) {
    if (!modelled()) return real(Call::Nanosleep, nanosleep)(requested_time, remaining);
    const Inside inside;
    return failWith(model::clockSleep(CLOCK_REALTIME, 0, requested_time, remaining,
                                      static_cast<int>(Call::Nanosleep)));
}

int clock_nanosleep(clockid_t clock_id, int flags, const timespec* req, timespec* rem) {
    if (!modelled()) return real(Call::ClockNanosleep, clock_nanosleep)(clock_id, flags, req, rem);
    const Inside inside;
    return model::clockSleep(clock_id, flags, req, rem, static_cast<int>(Call::ClockNanosleep));
}

int sched_yield() noexcept {
    if (!modelled()) return real(Call::SchedYield, sched_yield)();
    const Inside inside;
    return model::yield();
}

long sysconf(int name) noexcept {
    if (modelled() && (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)) {
        return model::processors();
    }
    return real(Call::Sysconf, sysconf)(name);
}

int get_nprocs() noexcept {
    if (modelled()) return static_cast<int>(model::processors());
    return real(Call::GetNprocs, get_nprocs)();
}

int get_nprocs_conf() noexcept {
    if (modelled()) return static_cast<int>(model::processors());
    return real(Call::GetNprocsConf, get_nprocs_conf)();
}

// The platform log, under its own reserved name and C-style variadic as the
// platform declares it. A modelled thread's lines go to the trace; any
// other's go on to the platform log's plain write.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;  // NOLINT(cppcoreguidelines-pro-type-vararg): the arguments of the call above
    va_start(args, format);
    // A longer line is cut to the buffer; the library's lines are short.
    static_cast<void>(std::vsnprintf(text, sizeof text, format, args));
    va_end(args);
    if (modelled()) {
        const Inside inside;
        model::log(priority, tag, text);
        return 1;
    }
    using Write = int(int, const char*, const char*);
    static auto* write = reinterpret_cast<Write*>(dlsym(RTLD_NEXT, "__android_log_write"));
    if (write != nullptr) return write(priority, tag, text);
    const std::string line = std::to_string(priority) + " " + tag + ": " + text + "\n";
    static_cast<void>(std::fputs(line.c_str(), stderr));
    return 1;
}

}  // extern "C"

// Verdict the process. On a modelled thread exit, _exit, _Exit and quick_exit
// fail the execution (Failure::Exit) and abort fails it as a crash: the
// thread never runs again, and explore reports it. On any other thread they
// go on to the real call, and while an exploration runs a status of 0
// becomes 1, since the exploration does not finish (crash.cpp).
namespace {

using zylo::check::engine::abortInside;
using zylo::check::engine::exitInside;
using zylo::check::engine::exitOutside;

}  // namespace

extern "C" {

void exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("exit", status);
    }
    real(Call::Exit, exit)(exitOutside("exit", status));
    __builtin_unreachable();
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the platform's name
void _exit(int status) {
    if (modelled()) {
        const Inside inside;
        exitInside("_exit", status);
    }
    real(Call::ExitUnderscore, _exit)(exitOutside("_exit", status));
    __builtin_unreachable();
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the platform's name
void _Exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("_Exit", status);
    }
    real(Call::ExitCapital, _Exit)(exitOutside("_Exit", status));
    __builtin_unreachable();
}

void quick_exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("quick_exit", status);
    }
    real(Call::QuickExit, quick_exit)(exitOutside("quick_exit", status));
    __builtin_unreachable();
}

void abort() noexcept {
    if (modelled()) {
        const Inside inside;
        abortInside();
    }
    real(Call::Abort, abort)();
    __builtin_unreachable();
}

// Calls that can block and that the model does not take over. From a
// modelled thread each fails at once, naming itself, where it would
// otherwise leave the thread blocked outside the model until the stall
// timeout; a poll that cannot block (a zero timeout) goes to the platform.

int poll(pollfd* fds, nfds_t nfds, int timeout) {
    if (refusedFrom(__builtin_return_address(0), timeout != 0)) notModelledHere(Call::Poll);
    return real(Call::Poll, poll)(fds, nfds, timeout);
}

int ppoll(pollfd* fds, nfds_t nfds, const timespec* timeout, const sigset_t* ss) {
    if (refusedFrom(__builtin_return_address(0), blocks(timeout))) notModelledHere(Call::Ppoll);
    return real(Call::Ppoll, ppoll)(fds, nfds, timeout, ss);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
    if (refusedFrom(__builtin_return_address(0), blocks(timeout))) notModelledHere(Call::Select);
    return real(Call::Select, select)(nfds, readfds, writefds, exceptfds, timeout);
}

int pselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timespec* timeout,
            const sigset_t* sigmask) {
    if (refusedFrom(__builtin_return_address(0), blocks(timeout))) notModelledHere(Call::Pselect);
    return real(Call::Pselect, pselect)(nfds, readfds, writefds, exceptfds, timeout, sigmask);
}

int epoll_wait(int epfd, epoll_event* events, int maxevents, int timeout) {
    if (refusedFrom(__builtin_return_address(0), timeout != 0)) notModelledHere(Call::EpollWait);
    return real(Call::EpollWait, epoll_wait)(epfd, events, maxevents, timeout);
}

int epoll_pwait(int epfd, epoll_event* events, int maxevents, int timeout, const sigset_t* ss) {
    if (refusedFrom(__builtin_return_address(0), timeout != 0)) notModelledHere(Call::EpollPwait);
    return real(Call::EpollPwait, epoll_pwait)(epfd, events, maxevents, timeout, ss);
}

int pause() {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::Pause);
    return real(Call::Pause, pause)();
}

int sigsuspend(const sigset_t* set) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::Sigsuspend);
    return real(Call::Sigsuspend, sigsuspend)(set);
}

int sigwait(const sigset_t* set, int* sig) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::Sigwait);
    return real(Call::Sigwait, sigwait)(set, sig);
}

int sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::Sigwaitinfo);
    return real(Call::Sigwaitinfo, sigwaitinfo)(set, info);
}

int sigtimedwait(const sigset_t* set, siginfo_t* info, const timespec* timeout) {
    if (refusedFrom(__builtin_return_address(0), blocks(timeout)))
        notModelledHere(Call::Sigtimedwait);
    return real(Call::Sigtimedwait, sigtimedwait)(set, info, timeout);
}

// C11's threads: a thread it starts would run outside the model, and its
// waits block there.
int thrd_create(thrd_t* thr, thrd_start_t func, void* arg) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::ThrdCreate);
    return real(Call::ThrdCreate, thrd_create)(thr, func, arg);
}

int thrd_join(thrd_t thr, int* res) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::ThrdJoin);
    return real(Call::ThrdJoin, thrd_join)(thr, res);
}

int thrd_sleep(const timespec* time_point, timespec* remaining) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::ThrdSleep);
    return real(Call::ThrdSleep, thrd_sleep)(time_point, remaining);
}

int mtx_lock(mtx_t* mutex) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::MtxLock);
    return real(Call::MtxLock, mtx_lock)(mutex);
}

int mtx_timedlock(mtx_t* __restrict mutex, const timespec* __restrict time_point) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::MtxTimedlock);
    return real(Call::MtxTimedlock, mtx_timedlock)(mutex, time_point);
}

int cnd_wait(cnd_t* cond, mtx_t* mutex) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::CndWait);
    return real(Call::CndWait, cnd_wait)(cond, mutex);
}

int cnd_timedwait(cnd_t* __restrict cond, mtx_t* __restrict mutex,
                  const timespec* __restrict time_point) {
    if (refusedFrom(__builtin_return_address(0), true)) notModelledHere(Call::CndTimedwait);
    return real(Call::CndTimedwait, cnd_timedwait)(cond, mutex, time_point);
}

}  // extern "C"
