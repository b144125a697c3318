// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The report of a deadlock: what each blocked thread waits for, held by
// whom, and the cycle of threads waiting for each other, if there is one.

#include <cstddef>
#include <string>

#include "model/execution.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/rwlock.h"
#include "report/trace.h"
#include "search/session.h"

namespace zylo::check::engine {
namespace {

// The thread that the blocked `thread` waits for, or kNobody.
int holderFor(const Thread& thread) {
    switch (thread.state) {
    case State::Locking:
    case State::Reacquiring:
    case State::OnceWaiting:
        return execution().objects.at(thread.mutex).owner;
    case State::ReadLocking:
    case State::WriteLocking:
        return model::rwlockHolder(thread.mutex);
    case State::Ready:
    case State::Waiting:
    case State::Joining:
    case State::Sleeping:
    case State::Done:
    case State::FutexWaiting:
    case State::Woken:
    case State::SemWaiting:
    case State::BarrierWaiting:
        break;
    }
    return kNobody;
}

}  // namespace

std::string deadlockReport() {
    Execution& r = execution();
    std::string text = "deadlock: no thread can go on, and no timeout is left to choose;";
    auto held = [&](const void* mutex) {
        const Object& taken = r.objects.at(mutex);
        return objectName(mutex) + " (held by " + threadName(taken.owner) + ")";
    };
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        const std::string name = " " + threadName(static_cast<int>(i));
        switch (thread.state) {
        case State::Locking:
            text += name + " waits to lock " + held(thread.mutex) + ";";
            break;
        case State::Waiting:
            text += name + " waits on " + objectName(thread.cond) +
                    (thread.timed ? " until its deadline, then for " + held(thread.mutex)
                                  : " with no time limit, and no thread is left to wake it") +
                    ";";
            break;
        case State::Reacquiring:
            text += name + " is woken and waits for " + held(thread.mutex) + ";";
            break;
        case State::Joining:
            text += name + " joins " + threadName(thread.target) + ";";
            break;
        case State::ReadLocking:
        case State::WriteLocking:
            text += name + " waits to lock " + objectName(thread.mutex) +
                    (thread.state == State::ReadLocking ? " for reading" : " for writing") +
                    " (held by " + threadName(model::rwlockHolder(thread.mutex)) + ");";
            break;
        case State::OnceWaiting:
            text += name + " waits for " + objectName(thread.mutex) + ", whose routine " +
                    threadName(model::onceRunner(thread.mutex)) + " runs;";
            break;
        case State::FutexWaiting:
        case State::SemWaiting:
            text += name + " waits on " + objectName(thread.mutex) +
                    " with no time limit, and no thread is left to wake it;";
            break;
        case State::BarrierWaiting:
            text +=
                name + " waits at " + objectName(thread.mutex) + " for threads that never come;";
            break;
        case State::Ready:
        case State::Sleeping:
        case State::Done:
        case State::Woken:
            break;
        }
    }
    // Mutexes taken in opposite orders: follow who waits for whom.
    for (size_t i = 0; i < r.threads.size(); ++i) {
        std::string cycle;
        int at = static_cast<int>(i);
        for (size_t hops = 0; hops <= r.threads.size(); ++hops) {
            const Thread& thread = r.thread(at);
            const int owner = holderFor(thread);
            if (owner == kNobody) break;
            cycle += " " + threadName(at) + " waits for " + objectName(thread.mutex) + ", which " +
                     threadName(owner) + " holds;";
            at = owner;
            if (at == static_cast<int>(i)) {
                text += " the cycle:" + cycle;
                text.pop_back();
                return text;
            }
        }
    }
    text.pop_back();
    return text;
}

}  // namespace zylo::check::engine
