// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of a condition variable: alive or not, its waiters in order, the
// mutex they wait with, and the clock its timed waits measure. A wait
// releases the mutex and joins the queue; once woken (by a signal, a
// broadcast, its timeout or spuriously) it must take the mutex again before
// it returns, so a wait always returns holding it.
//
// Before a signal or broadcast reaches its waiters, some of them may have
// left the queue already: timed waiters that timed out and, before a signal,
// waiters that woke spuriously. So a signal with waiters is a decision of its
// own: which waiter it wakes, or which of those early leavers left first.
// A timeout or spurious wake-up is offered only where it can be told apart
// from a later one: where the woken thread runs (schedule.cpp), or where a
// signal or broadcast would otherwise have reached it. Nothing else sees a
// waiter leave the queue.

#include "model/cond.h"

#include <errno.h>

#include <algorithm>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "model/time.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/decisions.h"
#include "search/reduce.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kSignal = static_cast<int>(Call::CondSignal);
constexpr int kBroadcast = static_cast<int>(Call::CondBroadcast);

void leaveQueue(int index) {
    Thread& thread = execution().thread(index);
    std::vector<int>& waiters = execution().objects.at(thread.cond).waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), index));
    thread.state = State::Reacquiring;
}

// The waiters that may have left the queue before a signal or broadcast
// reaches it, as keys from `next` on: 2 * thread for a timeout, one more for
// a spurious wake-up (before a signal only), in rising order.
void earlyLeavers(const Object& cond, bool all, int next, std::vector<int>& early) {
    Session& s = session();
    const Execution& r = s.execution;
    early.clear();
    const bool spuriousLeft =
        s.options.spuriousWakeups == kUnbounded || r.spuriousWakes < s.options.spuriousWakeups;
    for (int waiter : cond.waiters) {
        if (r.threads[static_cast<size_t>(waiter)].timed && 2 * waiter >= next) {
            early.push_back(2 * waiter);
        }
        if (all || 2 * waiter + 1 < next) continue;
        if (spuriousLeft) {
            early.push_back(2 * waiter + 1);
        } else {
            s.cut.spurious = true;
        }
    }
    std::sort(early.begin(), early.end());
}

// Returns the thread a signal woke, or kNobody; for a broadcast, how many.
int wakeWaiters(const void* address, bool all) {
    Execution& r = execution();
    Object& cond = r.objects.at(address);
    int next = 0;  // the lowest key an early leaver may still have
    // The session's, reused, so that a wake allocates nothing.
    std::vector<int>& early = session().early;
    std::vector<int>& woken = session().woken;
    while (!cond.waiters.empty()) {
        const int direct = all ? 1 : static_cast<int>(cond.waiters.size());
        earlyLeavers(cond, all, next, early);
        const int pick = decide(Decision::Wake, direct + static_cast<int>(early.size()));
        if (pick < direct) {
            if (all) {
                woken = cond.waiters;
            } else {
                woken.assign(1, cond.waiters[static_cast<size_t>(pick)]);
            }
            for (int waiter : woken) {
                leaveQueue(waiter);
                r.thread(waiter).wake = all ? Wake::Broadcast : Wake::Signal;
                r.thread(waiter).wokenAt = reduce::currentStep(session());
            }
            return all ? static_cast<int>(woken.size()) : woken.front();
        }
        const int key = early[static_cast<size_t>(pick - direct)];
        if (key % 2 == 0) {
            timeOut(key / 2);
        } else {
            wakeSpuriously(key / 2);
        }
        next = key + 1;
    }
    return all ? 0 : kNobody;
}

}  // namespace

int condInit(const void* cond, clockid_t clock) {
    return make(cond, Kind::Cond, static_cast<int>(Call::CondInit), MutexType::Normal, clock);
}

int condDestroy(const void* cond) {
    return end(cond, Kind::Cond, static_cast<int>(Call::CondDestroy));
}

int condWait(const void* condAddress, const void* mutexAddress, const timespec* deadline,
             clockid_t clock, int call) {
    countCall(call, condAddress);
    beforeBlocking(nullptr, kNobody);
    Object& cond = *use(condAddress, Kind::Cond, call);
    Object& mutex = *use(mutexAddress, Kind::Mutex, call);
    const int self = me();
    const std::string who = threadName(self);
    if (mutex.owner != self) {
        refuse(call, condAddress);
        fail(Failure::Misuse,
             who + " waits on " + objectName(condAddress) + " with " + objectName(mutexAddress) +
                 ", which " +
                 (mutex.owner == kNobody ? std::string("nobody") : threadName(mutex.owner)) +
                 " holds");
    }
    if (!cond.waiters.empty() && cond.waitMutex != mutexAddress) {
        refuse(call, condAddress);
        fail(Failure::Misuse, who + " waits on " + objectName(condAddress) + " with " +
                                  objectName(mutexAddress) + ", while others wait on it with " +
                                  objectName(cond.waitMutex));
    }
    mutex.owner = kNobody;
    mutex.depth = 0;
    cond.waiters.push_back(self);
    cond.waitMutex = mutexAddress;
    Thread& thread = execution().thread(self);
    thread.state = State::Waiting;
    thread.cond = condAddress;
    thread.mutex = mutexAddress;
    thread.call = call;
    thread.deadline =
        deadline != nullptr ? elapsedOf(clock == -1 ? cond.clock : clock, *deadline) : kNever;
    // A deadline that never comes ("forever": the clock's largest time point)
    // is a wait with no time limit.
    thread.timed = thread.deadline != kNever;
    thread.wake = Wake::None;
    record(What::Waits, call, condAddress).object2 = mutexAddress;
    afterCall();
    return execution().thread(self).result;
}

int condSignal(const void* address) {
    countCall(kSignal, address);
    use(address, Kind::Cond, kSignal);
    const int woken = wakeWaiters(address, false);
    record(woken != kNobody ? What::Wakes : What::WakesNobody, kSignal, address).other = woken;
    afterCall();
    return 0;
}

int condBroadcast(const void* address) {
    countCall(kBroadcast, address);
    use(address, Kind::Cond, kBroadcast);
    const int woken = wakeWaiters(address, true);
    record(woken > 0 ? What::WakesAll : What::WakesNobody, kBroadcast, address).value = woken;
    afterCall();
    return 0;
}

void timeOut(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    leaveQueue(index);
    thread.wake = Wake::Timeout;
    r.now = std::max(r.now, thread.deadline);
    recordFor(index, What::TimesOut, thread.call, thread.cond);
}

void wakeSpuriously(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    leaveQueue(index);
    thread.wake = Wake::Spurious;
    ++r.spuriousWakes;
    recordFor(index, What::WakesSpuriously, thread.call, thread.cond);
}

}  // namespace zylo::check::engine::model
