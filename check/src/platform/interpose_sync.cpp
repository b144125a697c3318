// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed calls of the other primitives: once controls, the futex
// system call under the C++ runtime's waits, unnamed semaphores, barriers.

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "model/barrier.h"
#include "model/futex.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/semaphore.h"
#include "platform/calls.h"
#include "platform/interpose.h"
#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kSyncInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace model = zylo::check::engine::model;
using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::failWith;
using zylo::check::engine::Inside;
using zylo::check::engine::modelled;
using zylo::check::engine::modelledFrom;
using zylo::check::engine::model::LockWait;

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

}  // namespace

extern "C" {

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
}  // extern "C"
