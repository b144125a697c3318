// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of a read-write lock: alive or not, its writer, and its readers
// (a thread once for each read lock it holds). A read lock waits only while a
// writer holds the lock, so readers that come while a writer waits go first,
// as the platform's default lock does; a write lock waits while anyone holds
// it. Once the lock can be taken, each blocked thread is a separate choice of
// the schedule. A timed lock that has to wait may time out at any decision
// while it waits, on the virtual clock, as a timed mutex lock does.
//
// A lock by the writer itself, a write lock by one of the readers (which
// waits for ever on itself), an unlock by a thread that holds nothing and a
// destroy while held or waited for fail the execution as misuse.

#include "model/rwlock.h"

#include <errno.h>

#include <algorithm>
#include <string>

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

constexpr int kUnlock = static_cast<int>(Call::RwlockUnlock);

bool reads(const Object& lock, int index) {
    return std::find(lock.readers.begin(), lock.readers.end(), index) != lock.readers.end();
}

bool grantable(const Object& lock, bool write) {
    return lock.owner == kNobody && (!write || lock.readers.empty());
}

void take(Object& lock, int index, bool write) {
    if (write) {
        lock.owner = index;
    } else {
        lock.readers.push_back(index);
    }
}

// What the lock is held by, for a report.
std::string heldBy(const Object& lock) {
    if (lock.owner != kNobody) return "held for writing by " + threadName(lock.owner);
    if (lock.readers.empty()) return "held by nobody";
    return "held for reading by " + threadName(lock.readers.front()) +
           (lock.readers.size() > 1 ? " and others" : "");
}

// A refusal: the lock's holder and its readers, in the event.
void refused(What what, int call, const void* address, const Object& lock) {
    Event& event = record(what, call, address);
    event.other = lock.owner;
    event.value = static_cast<long>(lock.readers.size());
}

// A lock by the thread that holds the lock for writing, or a write lock by
// a reader: a try lock is refused, any other waits for itself.
int lockHeld(const void* address, const Object& lock, bool write, LockWait wait, int call) {
    if (wait == LockWait::Try) {
        refused(write ? What::WriteBusy : What::Busy, call, address, lock);
        afterCall();
        return EBUSY;
    }
    const int self = me();
    refuse(call, address);
    fail(Failure::Misuse, threadName(self) + " locks " + objectName(address) +
                              (write ? " for writing" : " for reading") + ", which it holds " +
                              (lock.owner == self ? "for writing" : "for reading") +
                              " already: it waits for itself");
}

}  // namespace

int rwlockInit(const void* lock) {
    return make(lock, Kind::RwLock, static_cast<int>(Call::RwlockInit), MutexType::Normal,
                CLOCK_REALTIME);
}

int rwlockDestroy(const void* lock) {
    return end(lock, Kind::RwLock, static_cast<int>(Call::RwlockDestroy));
}

int rwlockLock(const void* address, bool write, LockWait wait, const timespec* deadline,
               clockid_t clock, int call) {
    countCall(call, address);
    if (wait != LockWait::Try) beforeBlocking(nullptr, kNobody);
    Object& lock = *use(address, Kind::RwLock, call);
    const int self = me();
    if (wait == LockWait::Timed && !lockClock(clock)) return refusedAs(EINVAL, call, address);
    if (lock.owner == self || (write && reads(lock, self)))
        return lockHeld(address, lock, write, wait, call);
    if (grantable(lock, write)) {
        take(lock, self, write);
        const What taken = !write                       ? What::ReadAcquired
                           : wait == LockWait::Blocking ? What::Acquired
                                                        : What::AcquiredInTime;
        record(taken, call, address);
        afterCall();
        return 0;
    }
    if (wait == LockWait::Try) {
        refused(write ? What::WriteBusy : What::Busy, call, address, lock);
        afterCall();
        return EBUSY;
    }
    // The platform reads the deadline only when the lock has to wait.
    if (wait == LockWait::Timed && !validTime(*deadline)) return refusedAs(EINVAL, call, address);
    refused(write ? What::WriteBlocked : What::ReadBlocked, call, address, lock);
    Thread& thread = execution().thread(self);
    thread.state = write ? State::WriteLocking : State::ReadLocking;
    thread.mutex = address;
    thread.call = call;
    thread.deadline = wait == LockWait::Timed ? elapsedOf(clock, *deadline) : kNever;
    thread.timed = thread.deadline != kNever;
    afterCall();
    return execution().thread(self).result;
}

int rwlockUnlock(const void* address) {
    countCall(kUnlock, address);
    Object& lock = *use(address, Kind::RwLock, kUnlock);
    const int self = me();
    if (lock.owner == self) {
        lock.owner = kNobody;
        record(What::Released, kUnlock, address);
    } else if (reads(lock, self)) {
        lock.readers.erase(std::find(lock.readers.begin(), lock.readers.end(), self));
        record(What::ReadReleased, kUnlock, address);
    } else {
        refuse(kUnlock, address);
        fail(Failure::Misuse, threadName(self) + " unlocks " + objectName(address) +
                                  ", which it does not hold: " + heldBy(lock));
    }
    afterCall();
    return 0;
}

bool rwlockGrantable(const void* lock, bool write) {
    const Execution& r = execution();
    const auto* found = r.objects.find(lock);
    return found != r.objects.end() && grantable(found->second, write);
}

void grantRwlock(int index) {
    Thread& thread = execution().thread(index);
    const bool write = thread.state == State::WriteLocking;
    take(execution().objects.at(thread.mutex), index, write);
    thread.result = 0;
    recordFor(index, write ? What::Acquired : What::ReadAcquired, thread.call, thread.mutex);
    thread.state = State::Ready;
}

int rwlockHolder(const void* lock) {
    const Object& object = execution().objects.at(lock);
    return object.owner != kNobody  ? object.owner
           : object.readers.empty() ? kNobody
                                    : object.readers.front();
}

}  // namespace zylo::check::engine::model
