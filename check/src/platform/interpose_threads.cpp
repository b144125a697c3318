// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed thread calls: start, join, detach, exit and identity, and
// the signal mask of a carried thread.

#include <errno.h>
#include <pthread.h>
#include <signal.h>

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
using zylo::check::engine::modelled;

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
}  // extern "C"
