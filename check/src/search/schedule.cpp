// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The decisions of one execution and the exploration of all of them.
//
// A thread makes its decisions itself: after each modelled call has taken
// effect (or blocked it, or ended it), and just before a call that can block
// takes effect. It lists what may happen next, takes the option the schedule
// gives, and either goes on or hands the turn to the chosen thread. The point
// after a call is where code that touches shared data after an unlock goes
// wrong; the point before a blocking call is where code that touched plain
// data just before a lock or a wait goes wrong (a flag set without the mutex,
// then a wake that finds no waiter yet).
//
// Options at a decision, in this order: the running thread goes on; another
// thread runs (a ready one, or a blocked one that its object now lets
// through); a timed waiter whose mutex is free times out, or a sleeper's time
// comes, and it runs; a waiter whose mutex is free wakes spuriously and runs
// (while the execution has wake-ups left). A way on that only a spurious
// wake-up opens is no way on: with none other the execution is a deadlock.
//
// The choices an execution made form its schedule, one index per decision
// that had more than one option. A decision past the end of the given
// choices is answered by the search in force (a Strategy, drive.cpp). The
// plain search's next schedule is the last one with its deepest unfinished
// choice moved on by one and everything after it dropped (advance), and it
// takes option 0 past the given choices. That is a depth-first walk of the
// tree of executions, each replayed from the start. Option 0 goes on with
// the running thread, so the first execution runs each thread as far as it
// can before another. The reduced search (reduced.cpp, reduce.cpp) walks the
// same tree, taking at each turn only the options it owes there, and the
// random search (random.cpp) draws each new decision.

#include "search/schedule.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/cond.h"
#include "model/execution.h"
#include "model/futex.h"
#include "model/mutex.h"
#include "model/objects.h"
#include "model/once.h"
#include "model/rwlock.h"
#include "model/semaphore.h"
#include "model/thread.h"
#include "model/time.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/decisions.h"
#include "search/reduce.h"
#include "search/session.h"
#include "search/strategy.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

bool runnable(const Session& s, int index) {
    const Execution& r = s.execution;
    const Thread& thread = r.threads[static_cast<size_t>(index)];
    switch (thread.state) {
    case State::Ready:
        return !reduce::holdsBack(s) || !reduce::disabled(r, index);
    case State::Locking:
    case State::Reacquiring:
        return model::mutexFree(thread.mutex);
    case State::ReadLocking:
    case State::WriteLocking:
        return model::rwlockGrantable(thread.mutex, thread.state == State::WriteLocking);
    case State::OnceWaiting:
        return model::onceOpen(thread.mutex);
    case State::Woken:
        return true;
    case State::SemWaiting:
        return model::semOpen(thread.mutex);
    case State::Joining:
        return r.threads[static_cast<size_t>(thread.target)].state == State::Done;
    case State::Waiting:
    case State::Sleeping:
    case State::Done:
    case State::FutexWaiting:
    case State::BarrierWaiting:
        return false;
    }
    return false;
}

}  // namespace

bool waits(const Execution& r, int t) {
    const Thread& thread = r.threads[static_cast<size_t>(t)];
    return thread.waitingFrom != kNone && thread.waitingFrom == r.effects;
}

// A thread stopped before a lock or join that would block gets nowhere, in
// either search, and nor does one that waits in a loop. The rules that let
// another thread go first (a yield, a repeated timeout, a waiting loop) ask
// this, so that they cut the same executions whether or not such a thread
// is an option.
bool progresses(const Session& s, int t) {
    const Execution& r = s.execution;
    if (waits(r, t)) return false;
    if (r.threads[static_cast<size_t>(t)].state == State::Ready && reduce::disabled(r, t))
        return false;
    return runnable(s, t);
}

namespace {

bool othersProgress(const Session& s, int self) {
    for (int t = 0; t < static_cast<int>(s.execution.threads.size()); ++t) {
        if (t != self && progresses(s, t)) return true;
    }
    return false;
}

// Whether another thread can run, one that waits in a loop too: threads that
// all wait take turns, so that a loop misjudged as waiting (one that counts
// its rounds) still gets round, and no waiting thread starves another.
bool othersRun(const Session& s, int self) {
    const Execution& r = s.execution;
    for (int t = 0; t < static_cast<int>(r.threads.size()); ++t) {
        if (t == self) continue;
        const bool ready = r.threads[static_cast<size_t>(t)].state == State::Ready;
        if (progresses(s, t) ||
            (waits(r, t) && !(ready && reduce::disabled(r, t)) && runnable(s, t)))
            return true;
    }
    return false;
}

// The object a blocked or sleeping thread waits on, for the timeout rule.
const void* waitedOn(const Thread& thread) {
    switch (thread.state) {
    case State::Sleeping:
        return nullptr;
    case State::Waiting:
        return thread.cond;
    default:
        return thread.mutex;
    }
}

// A waiter whose mutex is free: it can time out (if timed) or wake
// spuriously.
bool canWake(const Execution& r, int t) {
    const Thread& thread = r.threads[static_cast<size_t>(t)];
    return thread.state == State::Waiting && model::mutexFree(thread.mutex);
}

// A timed lock blocked by another thread's hold: it can time out. Once the
// lock is free it is granted instead, as a lock is.
bool lockCanTimeOut(const Session& s, int t) {
    const Thread& thread = s.execution.threads[static_cast<size_t>(t)];
    const bool locking = thread.state == State::Locking || thread.state == State::ReadLocking ||
                         thread.state == State::WriteLocking || thread.state == State::SemWaiting;
    return thread.timed && locking && !runnable(s, t);
}

// Whether thread t's time passing now would repeat its last timeout: at the
// same call and object, with nothing another thread did to that object since
// (to the clock, for a sleep). Once another thread has, it is no repeat.
bool timesOutAgain(Session& s, int t) {
    Execution& r = s.execution;
    Thread& thread = r.thread(t);
    if (thread.timedOutCall == kNone) return false;
    if (thread.timedOutCall != thread.call || thread.timedOutOn != waitedOn(thread)) return false;
    if (reduce::touchedSince(r, thread.timedOutEvent, t, thread.timedOutOn)) {
        thread.timedOutCall = kNone;
        return false;
    }
    thread.timedOutEvent = r.events.size();
    return true;
}

// Whether thread t's time can come now: a timed waiter whose mutex is free,
// a sleeper, a timed lock held up by another thread.
bool due(const Session& s, int t) {
    const Execution& r = s.execution;
    const Thread& thread = r.threads[static_cast<size_t>(t)];
    return (canWake(r, t) && thread.timed) || thread.state == State::Sleeping ||
           lockCanTimeOut(s, t) || (thread.state == State::FutexWaiting && thread.timed);
}

// When thread t's time comes: at its deadline, or now if that has passed.
long long dueAt(const Execution& r, int t) {
    return std::max(r.now, r.threads[static_cast<size_t>(t)].deadline);
}

// The timeouts at a decision. Only the earliest deadline's come: the clock
// moves to a deadline as its time passes, and a machine does not let it pass
// a sleeper's or a waiter's deadline without waking it (a thread whose
// deadline is later can still run first, once both are woken). A thread's
// time passes again at the call and object where it last passed only once
// another thread has done something to that object, or when no other thread
// can get anywhere: a machine does not let a waiter time out over and over
// while a ready thread never gets a processor, and without this a loop of
// timed waits or sleeps would run to the call bound. Straight-line code (a
// sleep, then a timed wait) times out at each of its calls. The rule reads
// only what the waiter's own steps and those touching its object show, so
// that the reduced search, which orders steps by what they touch, cuts
// exactly what the plain one cuts. The schedules it leaves out are named in
// the verdict.
void addTimeouts(Session& s, std::vector<Option>& options) {
    const Execution& r = s.execution;
    const int threads = static_cast<int>(r.threads.size());
    long long earliest = kNever;
    for (int t = 0; t < threads; ++t) {
        if (due(s, t)) earliest = std::min(earliest, dueAt(r, t));
    }
    for (int t = 0; t < threads; ++t) {
        if (!due(s, t)) continue;
        const bool again = timesOutAgain(s, t);
        if (again && (othersProgress(s, t) || dueAt(r, t) > earliest)) {
            s.cut.repeatedTimeouts = true;
            s.heldOff.push_back(t);
        } else {
            options.push_back({Action::TimeOut, t, again});
        }
    }
}

// The spurious wake-ups at a decision, while the execution has some left.
void addSpuriousWakes(Session& s, std::vector<Option>& options) {
    const Execution& r = s.execution;
    const bool left =
        r.spuriousWakes < s.options.spuriousWakeups || s.options.spuriousWakeups == kUnbounded;
    for (int t = 0; t < static_cast<int>(r.threads.size()); ++t) {
        if (!canWake(r, t)) continue;
        if (left) {
            options.push_back({Action::WakeSpuriously, t});
        } else {
            s.cut.spurious = true;
        }
    }
}

bool runs(const Option& option) {
    return option.action == Action::Continue || option.action == Action::Switch;
}

// A thread whose loop went round without effect waits: while another thread
// can get anywhere (or some thread's time can pass), it is no option, since
// its next round would only repeat the last, and a fair scheduler gives the
// processor to a thread that can use it. Once another step has an effect it
// is an option again; when none can, it goes on alone. Of the first
// `progress` options; returns how many of them are left.
size_t holdWaiters(Session& s, std::vector<Option>& options, size_t progress) {
    const Execution& r = s.execution;
    auto waiting = [&r](const Option& option) { return runs(option) && waits(r, option.thread); };
    const auto end = options.begin() + static_cast<std::ptrdiff_t>(progress);
    if (std::all_of(options.begin(), end, waiting)) {
        for (auto option = options.begin(); option != end; ++option)
            option->alone = true;
        return progress;
    }
    for (auto option = options.begin(); option != end; ++option) {
        if (!waiting(*option)) continue;
        s.cut.waits = true;
        s.heldOff.push_back(option->thread);
    }
    const auto kept = std::remove_if(options.begin(), end, waiting);
    const auto held = static_cast<size_t>(end - kept);
    options.erase(kept, end);
    return progress - held;
}

// Lists the options of the decision of `self`; returns how many make
// progress (the rest are spurious wake-ups).
size_t listOptions(Session& s, int self, bool selfReady, std::vector<Option>& options) {
    Execution& r = s.execution;
    options.clear();
    s.heldOff.clear();
    if (selfReady) options.push_back({Action::Continue, self});
    for (int t = 0; t < static_cast<int>(r.threads.size()); ++t) {
        if (t != self && runnable(s, t)) options.push_back({Action::Switch, t});
    }
    addTimeouts(s, options);
    size_t progress = options.size();
    addSpuriousWakes(s, options);
    // A yield lets another thread run whenever one can, and that switch is
    // no preemption: so a loop that yields until another thread sets a flag
    // is explored, and ends. The yielding thread going on at once is left
    // out, and named in the verdict.
    if (selfReady && r.thread(self).yielding) {
        if (othersRun(s, self)) {
            s.cut.yields = true;
            s.heldOff.push_back(self);
            options.erase(options.begin());
            return holdWaiters(s, options, progress - 1);
        }
        options.front().alone = true;
    }
    progress = holdWaiters(s, options, progress);
    const int limit = s.bound;
    if (selfReady && !waits(r, self) && limit != kUnbounded && r.preemptions >= limit &&
        options.size() > 1) {
        s.cut.preemptions = true;
        options.erase(options.begin() + 1, options.end());
        progress = 1;
    }
    return progress;
}

// Lets the chosen thread through its blocking call.
void letThrough(int index) {
    switch (execution().thread(index).state) {
    case State::Locking:
    case State::Reacquiring:
        model::grantMutex(index);
        break;
    case State::Joining:
        model::finishJoin(index);
        break;
    case State::Sleeping:
        model::finishSleep(index);
        break;
    case State::ReadLocking:
    case State::WriteLocking:
        model::grantRwlock(index);
        break;
    case State::OnceWaiting:
        model::letOut(index);
        break;
    case State::Woken:
        model::futexReturns(index);
        break;
    case State::SemWaiting:
        model::grantSem(index);
        break;
    case State::Ready:
    case State::FutexWaiting:
    case State::BarrierWaiting:
    case State::Waiting:
    case State::Done:
        break;
    }
}

// A waiter's or timed locker's time comes (a sleeper's is let through).
void timeOut(int index) {
    switch (execution().thread(index).state) {
    case State::Waiting:
        model::timeOut(index);
        break;
    case State::Locking:
    case State::ReadLocking:
    case State::WriteLocking:
    case State::SemWaiting:
        model::lockTimesOut(index);
        break;
    case State::FutexWaiting:
        model::futexTimesOut(index);
        break;
    case State::Ready:
    case State::Woken:
    case State::BarrierWaiting:
    case State::Reacquiring:
    case State::Joining:
    case State::Sleeping:
    case State::Done:
    case State::OnceWaiting:
        break;
    }
}

// Before the chosen option takes effect: a thread that times out notes
// where, for the timeout rule.
void noteTimeout(Session& s, const Option& option) {
    if (option.action != Action::TimeOut) return;
    Thread& chosen = s.execution.thread(option.thread);
    chosen.timedOutCall = chosen.call;
    chosen.timedOutOn = waitedOn(chosen);
    chosen.timedOutEvent = s.execution.events.size();
}

// Whether thread `self`, running, waits in a loop while no other thread can
// get anywhere and no thread's time can come: it runs only because nothing
// else can, and nothing will change what it reads.
bool livelocked(const Session& s, int self) {
    if (!waits(s.execution, self) || othersProgress(s, self)) return false;
    for (int t = 0; t < static_cast<int>(s.execution.threads.size()); ++t) {
        if (due(s, t)) return false;
    }
    return true;
}

std::string describe(const Signature& at) {
    std::string text = threadName(at.thread) + " calls " + callName(at.call);
    if (at.object != kNone) text += " on " + stableName(at.object);
    return text;
}

}  // namespace

void countCall(int call, const void* object) {
    Session& s = session();
    const int self = me();
    Thread& thread = s.execution.thread(self);
    s.handoff.progress.fetch_add(1, std::memory_order_relaxed);
    s.current.thread = self;
    s.current.call = call;
    s.currentObject = object;
    if (thread.libraryDepth > 0) ++thread.libraryCalls;
    countEvent();
}

void countEvent() {
    Session& s = session();
    const int self = me();
    if (++s.execution.thread(self).calls <= s.options.callsPerThread) return;
    if (livelocked(s, self)) fail(Failure::Livelock, livelockReport());
    fail(Failure::CallBound,
         threadName(self) + " runs past the call bound: more than " +
             std::to_string(s.options.callsPerThread) +
             " modelled calls, library calls and log lines in one execution, its loop changing "
             "something each time round (a count that grows for ever), or a body longer than "
             "the bound");
}

int decide(Decision kind, int count) {
    if (count <= 1) return 0;
    Session& s = session();
    if (s.reduction.redundant) return 0;
    s.current.object = stableId(s.currentObject);
    if (static_cast<int>(s.depth) == s.reduction.changedAt) {
        s.reduction.firstNew =
            kind == Decision::Turn ? s.reduction.steps.size() : s.reduction.steps.size() - 1;
    }
    if (s.depth < s.choices.size()) {
        Choice& choice = s.choices[s.depth];
        if (choice.count == 0) {
            if (choice.chosen >= count) {
                fail(Failure::WrongToken,
                     "the token does not fit this check: decision " + std::to_string(s.depth + 1) +
                         " has " + counted(count, "option", "options") +
                         ", and the token takes number " + std::to_string(choice.chosen + 1));
            }
            choice.count = count;
            choice.kind = kind;
            choice.at = s.current;
            choice.step = s.execution.step;
        } else if (choice.count != count || choice.kind != kind || !(choice.at == s.current)) {
            fail(Failure::NotDeterministic,
                 "not deterministic: the same decisions led to something else at step " +
                     std::to_string(s.execution.step) + ": now " + describe(s.current) + " (" +
                     counted(count, "option", "options") + "), before " + describe(choice.at) +
                     " (" + counted(choice.count, "option", "options") + ", step " +
                     std::to_string(choice.step) + ")");
        }
        if (choice.node != nullptr) reduce::revisit(s, choice);
        ++s.depth;
        return choice.chosen;
    }
    Choice choice{kind, 0, count, s.current, s.execution.step, nullptr};
    // The search answers (drive.cpp); kNone: the execution is only finished.
    choice.chosen = s.strategy->pick(s, choice);
    if (choice.chosen == kNone) return 0;
    const int chosen = choice.chosen;
    s.choices.push_back(std::move(choice));
    ++s.depth;
    return chosen;
}

void afterCall() {
    Session& s = session();
    Execution& r = s.execution;
    const int self = me();
    // The session's, reused: only the running thread decides, and it has
    // copied its option out before the turn passes.
    std::vector<Option>& options = s.turn;
    const bool selfReady = r.thread(self).state == State::Ready &&
                           !(reduce::holdsBack(s) && reduce::disabled(r, self));
    reduce::endStep(s);
    if (listOptions(s, self, selfReady, options) == 0) {
        const bool allDone = std::all_of(r.threads.begin(), r.threads.end(),
                                         [](const Thread& t) { return t.state == State::Done; });
        if (!allDone) {
            reduce::blockPending(r);
            fail(Failure::Deadlock, deadlockReport());
        }
        endExecution();
        return;
    }
    s.turnOptions = &options;
    if (options.size() == 1) reduce::passAlone(s, options.front());
    const size_t depth = s.depth;
    const int index = decide(Decision::Turn, static_cast<int>(options.size()));
    const Option option = options[static_cast<size_t>(index)];
    reduce::beginStep(s, option, s.depth > depth ? static_cast<int>(depth) : kNone);
    if (option.action == Action::Continue) return;
    // A switch from a thread that yields or waits is none of its preemptions.
    const bool preempts = selfReady && !r.thread(self).yielding && !waits(r, self);
    if (preempts) ++r.preemptions;
    if (option.thread != self)
        recordFor(option.thread, What::Runs, 0).other = preempts ? self : kNobody;
    noteTimeout(s, option);
    if (option.action == Action::TimeOut) timeOut(option.thread);
    if (option.action == Action::WakeSpuriously) model::wakeSpuriously(option.thread);
    letThrough(option.thread);
    if (option.thread != self) handTurn(self, option.thread);
}

void beforeBlocking(const void* mutex, int joins) {
    Thread& thread = execution().thread(me());
    // Inside a library call, the code between its platform calls touches
    // only the library's own record under the record's mutex, so no other
    // thread can tell a switch there from one at the call before; only the
    // first platform call of a library call follows code of the user's.
    if (thread.libraryDepth > 0 && thread.libraryCalls > 1) return;
    // The reduced search runs a thread stopped here only once its call can
    // take effect without blocking: a lock or join that would block is no
    // step of its own, so executions that differ only in one are the same.
    thread.pendingMutex = mutex;
    thread.pendingJoin = joins;
    afterCall();
    Thread& after = execution().thread(me());
    after.pendingMutex = nullptr;
    after.pendingJoin = kNobody;
}

bool advance(std::vector<Choice>& choices, size_t floor) {
    while (choices.size() > floor && choices.back().chosen + 1 >= choices.back().count)
        choices.pop_back();
    if (choices.size() <= floor) return false;
    ++choices.back().chosen;
    return true;
}

}  // namespace zylo::check::engine
