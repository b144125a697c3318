// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reports of a deadlock (what each blocked thread waits for, held by
// whom, and the cycle of threads waiting for each other, if there is one)
// and of a livelock (what each waiting thread's loop reads, and what the
// others are blocked in).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "model/execution.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/rwlock.h"
#include "report/symbols.h"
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

// What blocked thread i waits for, as a clause of a report (" main joins
// thread#1;"), or nothing where it is not blocked.
std::string blockedText(const Execution& r, size_t i) {
    const Thread& thread = r.threads[i];
    const std::string name = " " + threadName(static_cast<int>(i));
    auto held = [&](const void* mutex) {
        const Object& taken = r.objects.at(mutex);
        return objectName(mutex) + " (held by " + threadName(taken.owner) + ")";
    };
    switch (thread.state) {
    case State::Locking:
        return name + " waits to lock " + held(thread.mutex) + ";";
    case State::Waiting:
        return name + " waits on " + objectName(thread.cond) +
               (thread.timed ? " until its deadline, then for " + held(thread.mutex)
                             : " with no time limit, and no thread is left to wake it") +
               ";";
    case State::Reacquiring:
        return name + " is woken and waits for " + held(thread.mutex) + ";";
    case State::Joining:
        return name + " joins " + threadName(thread.target) + ";";
    case State::ReadLocking:
    case State::WriteLocking:
        return name + " waits to lock " + objectName(thread.mutex) +
               (thread.state == State::ReadLocking ? " for reading" : " for writing") +
               " (held by " + threadName(model::rwlockHolder(thread.mutex)) + ");";
    case State::OnceWaiting:
        return name + " waits for " + objectName(thread.mutex) + ", whose routine " +
               threadName(model::onceRunner(thread.mutex)) + " runs;";
    case State::FutexWaiting:
    case State::SemWaiting:
        return name + " waits on " + objectName(thread.mutex) +
               " with no time limit, and no thread is left to wake it;";
    case State::BarrierWaiting:
        return name + " waits at " + objectName(thread.mutex) + " for threads that never come;";
    case State::Ready:
        // Stopped before a join or lock that would block.
        if (thread.pendingJoin != kNobody)
            return name + " joins " + threadName(thread.pendingJoin) + ";";
        if (thread.pendingMutex != nullptr)
            return name + " waits to lock " + held(thread.pendingMutex) + ";";
        break;
    case State::Sleeping:
    case State::Done:
    case State::Woken:
        break;
    }
    return "";
}

// Names joined as a reader lists them: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.insert(names.begin(), name);
}

// Whether a line lies in the C++ runtime's atomics: an atomic's load is
// inlined from there, and its line says nothing of the loop that made it.
bool inRuntimeAtomics(const std::string& line) {
    static const char* const kFiles[] = {
        "atomic:",        "atomic_base.h:",       "cxx_atomic_impl.h:",
        "atomic_wait.h:", "atomic_timed_wait.h:", "atomic_sync.h:"};
    return std::any_of(std::begin(kFiles), std::end(kFiles), [&line](const char* file) {
        return line.compare(0, std::strlen(file), file) == 0;
    });
}

// What the loop of waiting thread t does, from its events since its last
// step with an effect: the lines of its loads and yields, the memory its
// loads read, and whether it yields.
std::string loopText(Session& s, int t) {
    const Execution& r = s.execution;
    std::vector<std::string> read;
    std::vector<std::string> lines;
    bool yields = false;
    for (size_t e = r.events.size(); e-- > 0;) {
        const Event& event = r.events[e];
        if (event.thread != t) continue;
        if (event.what == What::AtomicLoad) {
            addOnce(read, memory::nameOf(event.object, event.place));
        } else if (event.what == What::Yields) {
            yields = true;
        } else if (event.what != What::ReadsClock && event.what != What::Runs &&
                   event.what != What::Chooses) {
            break;
        }
        if (event.pc == nullptr) continue;
        const std::string line = symbols::lineAt(s, event.pc);
        if (!inRuntimeAtomics(line)) addOnce(lines, line);
    }
    std::string text = " " + threadName(t);
    if (!lines.empty()) text += " waits at " + listed(lines) + ": it";
    if (read.empty()) return text + " yields again and again, changing nothing;";
    return text + " reads " + listed(read) + " again and again" + (yields ? ", yielding," : "") +
           " for another thread to change " + (read.size() > 1 ? "them" : "it") + ";";
}

}  // namespace

std::string livelockReport() {
    Execution& r = execution();
    std::string text =
        "livelock: every thread left waits, and nothing can change what it waits for;";
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const Thread& thread = r.threads[i];
        const bool waiting = thread.waitingFrom != kNone && thread.waitingFrom == r.effects;
        text += waiting ? loopText(session(), static_cast<int>(i)) : blockedText(r, i);
    }
    text.pop_back();
    return text;
}

std::string deadlockReport() {
    Execution& r = execution();
    std::string text = "deadlock: no thread can go on, and no timeout is left to choose;";
    for (size_t i = 0; i < r.threads.size(); ++i)
        text += blockedText(r, i);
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
