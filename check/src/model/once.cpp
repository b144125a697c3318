// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of pthread_once, and so of std::call_once: a once control is
// made by its first use, and its routine is run by the first caller. A
// caller that comes while another thread runs it waits until that run ends:
// when it returned, the waiter returns too; when it ended by an exception,
// the next caller let out runs the routine itself, as the platform does. A
// call from inside the routine on its own control waits for ever, and fails
// the execution as misuse.
//
// A run that returned marks the control's memory as done, as the platform
// does, so that a real pthread_once on it later runs nothing, and a new
// control made in the same memory (which holds PTHREAD_ONCE_INIT again) is a
// new one.

#include "model/once.h"

#include <pthread.h>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/reduce.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kOnce = static_cast<int>(Call::Once);
// The platform's mark of a control whose routine returned.
constexpr pthread_once_t kDoneMark = 2;
// Thread::result of a waiter let out to run the routine itself.
constexpr int kRunsRoutine = 1;

Object& onceAt(const void* address) {
    Execution& r = execution();
    const bool marked = *static_cast<const pthread_once_t*>(address) != PTHREAD_ONCE_INIT;
    auto* found = r.objects.find(address);
    if (found != r.objects.end() && found->second.kind == Kind::Once &&
        found->second.done == marked) {
        return found->second;
    }
    // Marked without a run here: run before the model saw it.
    Object& once = adopt(address, Kind::Once, kOnce);
    once.done = marked;
    return once;
}

}  // namespace

bool onceEnter(const void* address) {
    countCall(kOnce, address);
    beforeBlocking(nullptr, kNobody);
    Object& once = onceAt(address);
    const int self = me();
    if (once.done) {
        record(What::OnceDone, kOnce, address);
        afterCall();
        return false;
    }
    if (once.owner == self) {
        refuse(kOnce, address);
        fail(Failure::Misuse, threadName(self) + " calls pthread_once on " + objectName(address) +
                                  " inside its own routine: it waits for itself");
    }
    if (once.owner == kNobody) {
        once.owner = self;
        record(What::OnceRuns, kOnce, address);
        afterCall();
        return true;
    }
    record(What::OnceBlocked, kOnce, address).other = once.owner;
    Thread& thread = execution().thread(self);
    thread.state = State::OnceWaiting;
    thread.mutex = address;
    thread.call = kOnce;
    afterCall();
    return execution().thread(self).result == kRunsRoutine;
}

void onceFinish(const void* address, bool returned) {
    countCall(kOnce, address);
    Execution& r = execution();
    Object& once = r.objects.at(address);
    once.owner = kNobody;
    once.done = returned;
    if (returned) {
        *static_cast<pthread_once_t*>(const_cast<void*>(address)) = kDoneMark;
        for (Thread& thread : r.threads) {
            if (thread.state == State::OnceWaiting && thread.mutex == address)
                thread.wokenAt = reduce::currentStep(session());
        }
    }
    record(returned ? What::OnceFinished : What::OnceAbandoned, kOnce, address);
    afterCall();
}

bool onceOpen(const void* address) {
    const Object& once = execution().objects.at(address);
    return once.done || once.owner == kNobody;
}

void letOut(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    Object& once = r.objects.at(thread.mutex);
    thread.state = State::Ready;
    if (once.done) {
        thread.result = 0;
        recordFor(index, What::Returns, kOnce, thread.mutex).cause = thread.wokenAt;
        return;
    }
    once.owner = index;
    thread.result = kRunsRoutine;
    recordFor(index, What::OnceRuns, kOnce, thread.mutex);
}

int onceRunner(const void* address) {
    return execution().objects.at(address).owner;
}

}  // namespace zylo::check::engine::model
