// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed thread calls: start, join, detach, exit and identity, the
// calls on a thread's handle, and the signal mask of a carried thread.

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include "model/execution.h"
#include "model/thread.h"
#include "platform/calls.h"
#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kThreadInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace model = zylo::check::engine::model;
using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::Inside;
using zylo::check::engine::madeUpThreadId;
using zylo::check::engine::modelled;

// A call on a modelled thread's made-up handle from a thread outside the
// model, which the platform would read as the address of its own record:
// no thread of that thread's has it.
constexpr int kNoSuchThread = ESRCH;

// A call on a handle that the model does not take over: the platform's for
// a real thread's handle; on a modelled thread's, the execution fails as
// not modelled.
int notModelledOn(Call call, pthread_t th) {
    if (!modelled()) return kNoSuchThread;
    const Inside inside;
    return model::notModelledOnThread(static_cast<int>(call), th);
}

}  // namespace

extern "C" {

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

// The calls on a thread's handle. A real thread's handle goes to the
// platform from any thread; a modelled thread's made-up one is answered by
// the model (model/thread.cpp), from a modelled thread, and names no thread
// outside the model.

int pthread_setname_np(pthread_t target_thread, const char* name) noexcept {
    if (!madeUpThreadId(target_thread))
        return real(Call::ThreadSetname, pthread_setname_np)(target_thread, name);
    if (!modelled()) return kNoSuchThread;
    const Inside inside;
    return model::threadSetName(target_thread, name);
}

int pthread_getname_np(pthread_t target_thread, char* buf, size_t buflen) noexcept {
    if (!madeUpThreadId(target_thread))
        return real(Call::ThreadGetname, pthread_getname_np)(target_thread, buf, buflen);
    if (!modelled()) return kNoSuchThread;
    const Inside inside;
    return model::threadGetName(target_thread, buf, buflen);
}

int pthread_getattr_np(pthread_t th, pthread_attr_t* attr) noexcept {
    if (!madeUpThreadId(th)) return real(Call::ThreadGetattr, pthread_getattr_np)(th, attr);
    if (!modelled()) return kNoSuchThread;
    const Inside inside;
    return model::threadAttributes(th, attr);
}

int pthread_getcpuclockid(pthread_t thread_id, clockid_t* clock_id) noexcept {
    if (!madeUpThreadId(thread_id))
        return real(Call::ThreadGetcpuclockid, pthread_getcpuclockid)(thread_id, clock_id);
    if (!modelled()) return kNoSuchThread;
    const Inside inside;
    return model::threadClock(thread_id, clock_id);
}

int pthread_kill(pthread_t threadid, int signo) noexcept {
    if (!madeUpThreadId(threadid)) return real(Call::ThreadKill, pthread_kill)(threadid, signo);
    if (!modelled()) return kNoSuchThread;
    int error = 0;
    {
        const Inside inside;
        error = model::threadSignal(threadid, signo);
    }
    if (error != 0 || signo == 0) return error;
    // To the calling thread itself: raise sends it to the real thread that
    // runs this one, carried or not, and a handler it runs is the
    // program's, outside the checker.
    return raise(signo) == 0 ? 0 : errno;
}

int pthread_setaffinity_np(pthread_t th, size_t cpusetsize, const cpu_set_t* cpuset) noexcept {
    if (!madeUpThreadId(th))
        return real(Call::ThreadSetaffinity, pthread_setaffinity_np)(th, cpusetsize, cpuset);
    return notModelledOn(Call::ThreadSetaffinity, th);
}

int pthread_getaffinity_np(pthread_t th, size_t cpusetsize, cpu_set_t* cpuset) noexcept {
    if (!madeUpThreadId(th))
        return real(Call::ThreadGetaffinity, pthread_getaffinity_np)(th, cpusetsize, cpuset);
    return notModelledOn(Call::ThreadGetaffinity, th);
}

int pthread_setschedparam(pthread_t target_thread, int policy, const sched_param* param) noexcept {
    if (!madeUpThreadId(target_thread)) {
        return real(Call::ThreadSetschedparam, pthread_setschedparam)(target_thread, policy, param);
    }
    return notModelledOn(Call::ThreadSetschedparam, target_thread);
}

int pthread_getschedparam(pthread_t target_thread, int* policy, sched_param* param) noexcept {
    if (!madeUpThreadId(target_thread)) {
        return real(Call::ThreadGetschedparam, pthread_getschedparam)(target_thread, policy, param);
    }
    return notModelledOn(Call::ThreadGetschedparam, target_thread);
}

int pthread_setschedprio(pthread_t target_thread, int prio) noexcept {
    if (!madeUpThreadId(target_thread))
        return real(Call::ThreadSetschedprio, pthread_setschedprio)(target_thread, prio);
    return notModelledOn(Call::ThreadSetschedprio, target_thread);
}

int pthread_sigqueue(pthread_t threadid, int signo, const sigval value) noexcept {
    if (!madeUpThreadId(threadid))
        return real(Call::ThreadSigqueue, pthread_sigqueue)(threadid, signo, value);
    return notModelledOn(Call::ThreadSigqueue, threadid);
}

int pthread_cancel(pthread_t th) {
    if (!madeUpThreadId(th)) return real(Call::ThreadCancel, pthread_cancel)(th);
    return notModelledOn(Call::ThreadCancel, th);
}

int pthread_tryjoin_np(pthread_t th, void** thread_return) noexcept {
    if (!madeUpThreadId(th))
        return real(Call::ThreadTryjoin, pthread_tryjoin_np)(th, thread_return);
    return notModelledOn(Call::ThreadTryjoin, th);
}

int pthread_timedjoin_np(pthread_t th, void** thread_return, const timespec* abstime) {
    if (!madeUpThreadId(th)) {
        return real(Call::ThreadTimedjoin, pthread_timedjoin_np)(th, thread_return, abstime);
    }
    return notModelledOn(Call::ThreadTimedjoin, th);
}

int pthread_clockjoin_np(pthread_t th, void** thread_return, clockid_t clockid,
                         const timespec* abstime) {
    if (!madeUpThreadId(th)) {
        return real(Call::ThreadClockjoin, pthread_clockjoin_np)(th, thread_return, clockid,
                                                                 abstime);
    }
    return notModelledOn(Call::ThreadClockjoin, th);
}
}  // extern "C"
