// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of the futex system call, on which the C++ runtime builds
// std::future, std::atomic's wait and notify, std::latch, std::barrier,
// std::counting_semaphore and std::stop_token. A futex word is any int of
// the program's, made a model object by its first wait or wake. A wait
// compares the word with the value it is given and, as the kernel does,
// returns EAGAIN when they differ; otherwise it joins the word's queue until
// a wake reaches it or its timeout comes. A wake reaches up to its count of
// the waiters whose bits match its own, oldest first, as the kernel's does
// among waiters of one priority.
//
// A timeout is relative for FUTEX_WAIT and absolute for FUTEX_WAIT_BITSET,
// on the monotonic clock or, with FUTEX_CLOCK_REALTIME, the realtime one; a
// timed waiter may time out at any decision while it waits, on the virtual
// clock, as a timed condition wait does. Futex waits do not wake spuriously
// in the model. The other operations (requeues, priority-inheritance locks)
// are not modelled, and fail the execution at once.

#include "model/futex.h"

#include <errno.h>
#include <linux/futex.h>

#include <algorithm>
#include <string>

#include "memory/memory.h"
#include "model/execution.h"
#include "model/objects.h"
#include "model/time.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/reduce.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kCall = static_cast<int>(Call::Syscall);

Object& futexAt(const int* word) {
    Execution& r = execution();
    auto* found = r.objects.find(word);
    if (found != r.objects.end() && found->second.kind == Kind::Futex) return found->second;
    return adopt(word, Kind::Futex, kCall);
}

bool validTimeout(const timespec& time) {
    return time.tv_sec >= 0 && time.tv_nsec >= 0 && time.tv_nsec < kNanosPerSecond;
}

// The deadline of a wait, on the model's elapsed time.
long long deadlineOf(const timespec* timeout, bool absolute, clockid_t clock) {
    if (timeout == nullptr) return kNever;
    if (absolute) return elapsedOf(clock, *timeout);
    const long long nanos = nanosOf(*timeout);
    const long long now = execution().now;
    return nanos >= kNever - now ? kNever : now + nanos;
}

long waitOn(int* word, int expected, const timespec* timeout, bool absolute, clockid_t clock,
            unsigned bits, int& error) {
    countCall(kCall, word);
    beforeBlocking(nullptr, kNobody);
    Object& futex = futexAt(word);
    const int self = me();
    if (bits == 0 || (timeout != nullptr && !validTimeout(*timeout))) {
        refuse(kCall, word);
        afterCall();
        error = EINVAL;
        return -1;
    }
    const int found = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (found != expected) {
        Event& event = record(What::FutexAgain, kCall, word);
        event.value = memory::keyOf(word);
        event.arguments[0] = found;
        afterCall();
        error = EAGAIN;
        return -1;
    }
    futex.waiters.push_back(self);
    Thread& thread = execution().thread(self);
    thread.state = State::FutexWaiting;
    thread.mutex = word;
    thread.call = kCall;
    thread.futexBits = bits;
    thread.deadline = deadlineOf(timeout, absolute, clock);
    thread.timed = thread.deadline != kNever;
    record(What::FutexWaits, kCall, word).value = memory::keyOf(word);
    afterCall();
    error = execution().thread(self).result;
    return error == 0 ? 0 : -1;
}

long wakeUp(int* word, int count, unsigned bits, int& error) {
    countCall(kCall, word);
    Object& futex = futexAt(word);
    if (bits == 0) {
        refuse(kCall, word);
        afterCall();
        error = EINVAL;
        return -1;
    }
    Execution& r = execution();
    int woken = 0;
    std::vector<int>& waiters = futex.waiters;
    for (auto at = waiters.begin(); at != waiters.end() && (woken == 0 || woken < count);) {
        Thread& waiter = r.thread(*at);
        if ((waiter.futexBits & bits) == 0) {
            ++at;
            continue;
        }
        waiter.state = State::Woken;
        waiter.wokenAt = reduce::currentStep(session());
        at = waiters.erase(at);
        ++woken;
    }
    record(woken > 0 ? What::FutexWakes : What::FutexWakesNobody, kCall, word).value = woken;
    afterCall();
    return woken;
}

}  // namespace

long futex(int* word, int op, int value, const timespec* timeout, int value3, int& error) {
    const clockid_t clock = (op & FUTEX_CLOCK_REALTIME) != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC;
    const auto bits = static_cast<unsigned>(value3);
    switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
        return waitOn(word, value, timeout, false, clock, FUTEX_BITSET_MATCH_ANY, error);
    case FUTEX_WAIT_BITSET:
        return waitOn(word, value, timeout, true, clock, bits, error);
    case FUTEX_WAKE:
        return wakeUp(word, value, FUTEX_BITSET_MATCH_ANY, error);
    case FUTEX_WAKE_BITSET:
        return wakeUp(word, value, bits, error);
    default:
        break;
    }
    notModelled(kCall, " with futex operation " + std::to_string(op & FUTEX_CMD_MASK));
}

void futexTimesOut(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    std::vector<int>& waiters = r.objects.at(thread.mutex).waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), index));
    r.now = std::max(r.now, thread.deadline);
    recordFor(index, What::TimesOut, thread.call, thread.mutex);
    thread.result = ETIMEDOUT;
    thread.state = State::Ready;
}

void futexReturns(int index) {
    Thread& thread = execution().thread(index);
    recordFor(index, What::Returns, thread.call, thread.mutex).cause = thread.wokenAt;
    thread.result = 0;
    thread.state = State::Ready;
}

}  // namespace zylo::check::engine::model
