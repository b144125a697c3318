// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of an unnamed semaphore: alive or not, and its value. A wait
// takes one from the value, or blocks while it is 0; once a post makes it
// above 0, each blocked waiter is a separate choice of the schedule. A timed
// wait that has to block may time out at any decision while it waits, on
// the virtual clock, as a timed lock does. A semaphore is made by sem_init
// only: one used before it, or after sem_destroy, or destroyed while a
// thread waits on it, fails the execution as misuse.

#include "model/semaphore.h"

#include <errno.h>
#include <semaphore.h>

#include <climits>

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

constexpr int kPost = static_cast<int>(Call::SemPost);
constexpr int kGetvalue = static_cast<int>(Call::SemGetvalue);

}  // namespace

int semInit(const void* sem, unsigned value) {
    const int call = static_cast<int>(Call::SemInit);
    if (value > static_cast<unsigned>(SEM_VALUE_MAX)) return EINVAL;
    const int made = make(sem, Kind::Semaphore, call, MutexType::Normal, CLOCK_REALTIME);
    execution().objects.at(sem).count = value;
    return made;
}

int semDestroy(const void* sem) {
    return end(sem, Kind::Semaphore, static_cast<int>(Call::SemDestroy));
}

int semWait(const void* address, LockWait wait, const timespec* deadline, clockid_t clock,
            int call) {
    countCall(call, address);
    if (wait != LockWait::Try) beforeBlocking(nullptr, kNobody);
    Object& sem = *use(address, Kind::Semaphore, call);
    if (wait == LockWait::Timed && !lockClock(clock)) return refusedAs(EINVAL, call, address);
    if (sem.count > 0) {
        --sem.count;
        record(What::SemTaken, call, address);
        afterCall();
        return 0;
    }
    if (wait == LockWait::Try) {
        record(What::SemBusy, call, address);
        afterCall();
        return EAGAIN;
    }
    // The platform reads the deadline only when the wait has to block.
    if (wait == LockWait::Timed && !validTime(*deadline)) return refusedAs(EINVAL, call, address);
    record(What::SemBlocked, call, address);
    Thread& thread = execution().thread(me());
    thread.state = State::SemWaiting;
    thread.mutex = address;
    thread.call = call;
    thread.deadline = wait == LockWait::Timed ? elapsedOf(clock, *deadline) : kNever;
    thread.timed = thread.deadline != kNever;
    afterCall();
    return execution().thread(me()).result;
}

int semPost(const void* address) {
    countCall(kPost, address);
    Object& sem = *use(address, Kind::Semaphore, kPost);
    if (sem.count >= static_cast<unsigned>(SEM_VALUE_MAX))
        return refusedAs(EOVERFLOW, kPost, address);
    ++sem.count;
    record(What::SemPosted, kPost, address).value = static_cast<long>(sem.count);
    afterCall();
    return 0;
}

int semGetvalue(const void* address, int* value) {
    countCall(kGetvalue, address);
    const Object& sem = *use(address, Kind::Semaphore, kGetvalue);
    *value = static_cast<int>(sem.count);
    record(What::SemRead, kGetvalue, address).value = *value;
    afterCall();
    return 0;
}

bool semOpen(const void* sem) {
    const Execution& r = execution();
    const auto* found = r.objects.find(sem);
    return found != r.objects.end() && found->second.count > 0;
}

void grantSem(int index) {
    Thread& thread = execution().thread(index);
    --execution().objects.at(thread.mutex).count;
    thread.result = 0;
    recordFor(index, What::SemTaken, thread.call, thread.mutex);
    thread.state = State::Ready;
}

}  // namespace zylo::check::engine::model
