// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of threads. A create makes a modelled thread, started on a
// worker of its own but run only when the schedule gives it the turn; its
// pthread_t is made up by the model, the same in every execution. A join
// blocks until its thread has ended, and takes the value the routine
// returned or gave to pthread_exit. Each thread is given up once: joined by
// one thread, or released (detached); a second join, a join of a released
// thread and the like are misuse. pthread_exit ends the body by unwinding it,
// so the destructors on its stack run as they do on the platform.
//
// A handle stays its thread's alone for the whole execution, though the
// worker that carries the thread may carry another once it has ended: so
// the platform's calls on a handle (its name, its attributes, its CPU
// clock, a signal) are answered here, from the thread's record and from
// what its worker lends it (a stack, a CPU clock), never from the
// platform's record of the worker, which the next thread it carries would
// share. They are no scheduling points, as pthread_self is none: a name
// one thread sets and another reads is seen in the order of the threads'
// modelled calls.

#include "model/thread.h"

#include <errno.h>
#include <signal.h>

#include <cstring>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kCreate = static_cast<int>(Call::ThreadCreate);
constexpr int kJoin = static_cast<int>(Call::ThreadJoin);
constexpr int kDetach = static_cast<int>(Call::ThreadDetach);
constexpr int kExit = static_cast<int>(Call::ThreadExit);
// The kernel keeps a thread's name in 16 bytes, its terminating zero
// included, and the platform's calls refuse a name or a buffer that does
// not fit them.
constexpr size_t kNameBytes = 16;

// The thread a handle names, while it names one: not once the thread is
// given up (joined, or released and ended), when the platform may hand the
// handle to a thread made after it.
int liveThread(unsigned long id) {
    const int index = threadById(id);
    if (index == kNobody) return kNobody;
    const Thread& thread = execution().thread(index);
    const bool givenUp = thread.joined || (thread.detached && thread.state == State::Done);
    return givenUp ? kNobody : index;
}

// The thread a join or detach names, or a failure.
int targetOf(unsigned long id, int call) {
    const int target = threadById(id);
    if (target == kNobody) {
        refuse(call, nullptr);
        fail(Failure::Misuse, threadName(me()) + " calls " + callName(call) +
                                  " on a thread the checker did not start");
    }
    const Thread& thread = execution().thread(target);
    // Named only when the call fails: a join must not build text.
    auto who = [call, target] {
        return threadName(me()) + " calls " + callName(call) + " on " + threadName(target) + ", ";
    };
    if (thread.detached) {
        refuse(call, nullptr);
        fail(Failure::Misuse, who() + "which was released already");
    }
    if (thread.joined) {
        refuse(call, nullptr);
        fail(Failure::Misuse, who() + "which was joined already");
    }
    for (size_t i = 0; i < execution().threads.size(); ++i) {
        const Thread& other = execution().threads[i];
        if (other.state == State::Joining && other.target == target) {
            refuse(call, nullptr);
            fail(Failure::Misuse,
                 who() + "which " + threadName(static_cast<int>(i)) + " is joining already");
        }
    }
    return target;
}

}  // namespace

int threadCreate(unsigned long* id, void* (*routine)(void*), void* arg, bool detached,
                 size_t stackSize) {
    countCall(kCreate, nullptr);
    Execution& r = execution();
    const int index = static_cast<int>(r.threads.size());
    Thread thread;
    thread.ordinal = index;
    thread.id = kThreadIdBase + static_cast<unsigned long>(index);
    thread.routine = routine;
    thread.arg = arg;
    thread.detached = detached;
    thread.stackSize = stackSize;
    thread.madeBy = me();
    thread.platformName = r.thread(me()).platformName;
    r.threads.push_back(thread);
    // Whether the thread can start is the platform's, not the program's:
    // the check fails where the platform would tell the program EAGAIN.
    const int unstarted = startThread(session(), index);
    if (unstarted != 0) fail(Failure::OutOfResources, cannotStart(session(), index, unstarted));
    Event& event = record(What::Started, kCreate);
    event.other = index;
    r.thread(index).madeAt = event.step;
    *id = r.thread(index).id;
    afterCall();
    return 0;
}

int threadJoin(unsigned long id, void** value) {
    countCall(kJoin, nullptr);
    beforeBlocking(nullptr, threadById(id));
    const int self = me();
    if (threadById(id) == self) {
        refuse(kJoin, nullptr);
        afterCall();
        return EDEADLK;
    }
    const int target = targetOf(id, kJoin);
    Thread& thread = execution().thread(self);
    thread.target = target;
    if (execution().thread(target).state == State::Done) {
        finishJoin(self);
    } else {
        blockJoiner(self, target);
    }
    afterCall();
    if (value != nullptr) *value = execution().thread(target).exitValue;
    return 0;
}

void blockJoiner(int index, int target) {
    recordFor(index, What::Joins, kJoin).other = target;
    Thread& thread = execution().thread(index);
    thread.target = target;
    thread.state = State::Joining;
    thread.call = kJoin;
}

void finishJoin(int index) {
    Thread& thread = execution().thread(index);
    execution().thread(thread.target).joined = true;
    recordFor(index, What::Joined, kJoin).other = thread.target;
    thread.state = State::Ready;
}

int threadDetach(unsigned long id) {
    countCall(kDetach, nullptr);
    const int target = targetOf(id, kDetach);
    execution().thread(target).detached = true;
    record(What::Detached, kDetach).other = target;
    afterCall();
    return 0;
}

void threadExit(void* value) {
    countCall(kExit, nullptr);
    record(What::Exits, kExit);
    throw ThreadExit{value};
}

unsigned long threadSelf() {
    return execution().thread(me()).id;
}

int threadSetName(unsigned long id, const char* name) {
    const int target = liveThread(id);
    if (target == kNobody) return ESRCH;
    if (std::strlen(name) >= kNameBytes) return ERANGE;
    execution().thread(target).platformName = name;
    return 0;
}

int threadGetName(unsigned long id, char* buffer, size_t size) {
    const int target = liveThread(id);
    if (target == kNobody) return ESRCH;
    if (size < kNameBytes) return ERANGE;
    const std::string& name = execution().thread(target).platformName;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

int threadAttributes(unsigned long id, pthread_attr_t* attributes) {
    const int target = liveThread(id);
    Lender lender;
    if (target == kNobody || !lenderOf(session(), target, lender)) return ESRCH;
    // Made afresh rather than read from the worker: the worker is detached,
    // and its stack holds its own frames above the thread's.
    pthread_attr_init(attributes);
    pthread_attr_setstack(attributes, lender.stack, lender.stackSize);
    pthread_attr_setguardsize(attributes, lender.guardSize);
    const bool detached = execution().thread(target).detached;
    pthread_attr_setdetachstate(attributes,
                                detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    return 0;
}

int threadClock(unsigned long id, clockid_t* clock) {
    const int target = liveThread(id);
    Lender lender;
    if (target == kNobody || !lenderOf(session(), target, lender)) return ESRCH;
    return calls::real(Call::ThreadGetcpuclockid, pthread_getcpuclockid)(lender.thread, clock);
}

int threadSignal(unsigned long id, int signal) {
    const int target = liveThread(id);
    if (target == kNobody) return ESRCH;
    if (signal < 0 || signal >= NSIG) return EINVAL;
    if (signal != 0 && target != me()) notModelledOnThread(static_cast<int>(Call::ThreadKill), id);
    return 0;
}

int notModelledOnThread(int call, unsigned long id) {
    const int target = liveThread(id);
    if (target == kNobody) return ESRCH;
    countCall(call, nullptr);
    refuse(call, nullptr);
    fail(Failure::NotModelled, threadName(me()) + " calls " + callName(call) + " on " +
                                   threadName(target) +
                                   ", a modelled thread, which the checker does not model");
}

void threadEnded(int index, void* value) {
    Thread& thread = execution().thread(index);
    thread.state = State::Done;
    thread.exitValue = value;
    record(What::Ends, kEndOfThread);
    afterCall();
}

}  // namespace zylo::check::engine::model
