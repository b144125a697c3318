// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed calls that block outside the model: refused on a modelled
// thread (polls, signal waits, C11's threads), else the platform's.

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include "model/objects.h"
#include "platform/calls.h"
#include "platform/interpose.h"
#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kRefusingInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::Inside;
using zylo::check::engine::modelledFrom;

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
