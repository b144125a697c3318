// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search: dynamic partial-order reduction with source sets and
// sleep sets (Abdulla, Aronis, Jonsson and Sagonas, POPL 2014).
//
// An execution is a sequence of steps, each what one thread did from one
// turn decision to the next, and each step acts on objects in some way: it
// acquires or releases a mutex, changes a condition's queue, reads or moves
// the clock, makes an object. Two steps of different threads conflict when
// they act on one object in ways that do not commute (two acquires of a
// mutex, a wait and a signal on a condition, a clock read and a timeout); the
// steps before a step in its thread, and the conflicting steps before it with
// theirs, happen before it. Executions that differ only in the order of steps
// none of which happens before another give every thread the same results,
// so one of them is enough.
//
// The first execution takes option 0 at each decision, as the plain search
// does. After each execution, every race in it (a step and a later
// conflicting step of another thread, with nothing that happens between them)
// is a schedule the search owes: at the decision before the first step, some
// thread that can start the reordered sequence (the steps after the first
// that do not happen after it, then the second) runs instead, unless such a
// thread is owed there already. Those owed options are explored depth first,
// as the plain search explores all of them. Sleep sets remove the rest of the
// redundancy: once an option has been explored at a decision, it sleeps in
// the sibling branches until a step conflicts with it, since running it there
// first would repeat an execution explored before. An execution that reaches
// a decision where every option sleeps is equivalent to one explored already:
// it is finished with option 0 and not counted.
//
// Some orders are not left to the conflicts alone. Timeouts and spurious
// wake-ups are the model's own decisions and are explored wherever they are
// options (the sleep sets still drop those equivalent to one explored). A
// lock of a held mutex or a join of a running thread is no step: a thread
// stopped just before one runs only once the call can go through, so that
// "blocked, then let through" and "went straight through" are the same step.
// A woken wait's return comes after the wake-up, a thread's first step after
// its creation, a join after the joined thread's end: orders that cannot be
// reversed, so they order the steps without being races. What a step did to
// memory is seen only in code built for the check (memory.cpp): its plain
// accesses and atomics are touches too.
//
// Under a preemption bound the search follows the bounded partial-order
// reduction of Coons, Musuvathi and McKinley (OOPSLA 2013): the bound makes
// steps depend on each other that would otherwise commute, since the order
// of two steps decides what the steps after them cost in preemptions. So an
// execution equivalent to an explored one may fit the bound where the
// explored one does not, and the reduction keeps to what stays sound: no
// sleep sets (the execution a sleeping option stands for may lie outside the
// bound), a race owes its reversal both at its own decision and where the
// racing thread's run began (the decision of the race itself may have been
// cut to the running thread by the bound), and where no thread that can
// start the reversal is an option at such a decision, every option there is
// owed. The outcome tests hold it to the plain search's outcomes at each
// bound.

#include "search/reduce.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "model/mutex.h"
#include "model/objects.h"
#include "model/thread.h"
#include "platform/calls.h"
#include "search/decisions.h"
#include "search/footprint.h"
#include "search/session.h"

namespace zylo::check::engine::reduce {
namespace {

// Keys of the touched objects that are no platform object.
constexpr int kThreadKeys = 1 << 28;  // + thread index
constexpr int kClock = -2;
constexpr int kMutexOrdinals = -3;  // the counters that name new objects
constexpr int kCondOrdinals = -4;
constexpr int kThreadOrdinals = -5;

constexpr int kActions = 3;  // per thread: a run, a timeout, a spurious wake

bool conflict(Access a, Access b) {
    switch (a) {
    case Access::Write:
        return true;
    case Access::Read:
        return b == Access::Write || b == Access::Advance;
    case Access::Acquire:
        return b == Access::Write || b == Access::Acquire || b == Access::Probe;
    case Access::Release:
        return b == Access::Write || b == Access::Probe;
    case Access::Probe:
        return b == Access::Write || b == Access::Acquire || b == Access::Release;
    case Access::Advance:
        return b == Access::Write || b == Access::Read;
    }
    return true;
}

bool conflicting(const Footprint& a, const Footprint& b) {
    for (const Touch& x : a) {
        for (const Touch& y : b) {
            if (x.object == y.object && conflict(x.access, y.access)) return true;
        }
    }
    return false;
}

int objectKey(const void* address) {
    return stableId(address);
}

void touch(Footprint& footprint, int object, Access access) {
    if (object == kNone) return;
    footprint.push_back(Touch{object, access});
}

// What an event touches, besides the thread that made it: the object it
// acts on, the mutex a wait releases or returns holding, the counter that
// names new objects of its kind, the clock, the thread it joins or releases,
// its own thread, the counter that names new threads.
enum class Target : std::uint8_t {
    None,
    Object,
    Object2,
    Ordinals,
    Clock,
    Other,
    Self,
    ThreadOrdinals,
    Memory
};

struct Rule {
    Target target = Target::None;
    Access access = Access::Read;
    Target second = Target::None;
    Access secondAccess = Access::Read;
};

// The touch table: what each kind of event reads and writes. Every kind has
// its row, and a kind added later fails the build here until it has one, so
// that no kind of step is taken to commute with everything by omission.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr Rule ruleOf(What what) {
    switch (what) {
    case What::Made:
    case What::MadeImplicitly:
        return {Target::Ordinals, Access::Write, Target::Object, Access::Write};
    case What::Destroyed:
    case What::Wakes:
    case What::WakesAll:
    case What::WakesNobody:
    case What::WakesSpuriously:
        return {Target::Object, Access::Write};
    case What::Acquired:
        return {Target::Object, Access::Acquire};
    case What::Released:
        return {Target::Object, Access::Release};
    case What::Blocked:
    case What::Busy:
    case What::Refused:
        return {Target::Object, Access::Probe};
    case What::Unknown:
    case What::Dead:
        // A use of an object never made or already destroyed: it reads that
        // the object is not alive, which its init or destroy changes.
        return {Target::Object, Access::Read};
    case What::Waits:
        return {Target::Object, Access::Write, Target::Object2, Access::Release};
    case What::TimesOut:
        return {Target::Object, Access::Write, Target::Clock, Access::Advance};
    case What::Returns:
        // Ordered after the wake-up that let it out (see orderedBefore()),
        // not by the condition: it no longer touches the queue.
        return {Target::Object2, Access::Acquire};
    case What::Started:
        return {Target::ThreadOrdinals, Access::Write};
    case What::Joins:
        return {Target::Other, Access::Probe};
    case What::Joined:
    case What::Detached:
        return {Target::Other, Access::Write};
    case What::Ends:
        return {Target::Self, Access::Release};
    case What::ReadsClock:
    case What::Sleeps:
        return {Target::Clock, Access::Read};
    case What::WakesUp:
        return {Target::Clock, Access::Advance};
    case What::Exits:
        // pthread_exit: the thread's end, which follows as Ends, is the touch.
    case What::Yields:
        // Only the schedule changes; the options of the next decision show it.
    case What::Log:
        // The platform log is written, never read, by the code under check.
    case What::Chooses:
        // An input of the calling thread's own.
    case What::LibraryBegins:
    case What::LibraryReturns:
    case What::Runs:
    case What::Violation:
        // Lines of the trace: the platform calls they frame are the touches.
        return {};
    case What::AtomicLoad:
        return {Target::Memory, Access::Read};
    case What::AtomicStore:
    case What::AtomicUpdate:
        return {Target::Memory, Access::Write};
    case What::AtomicFence:
        // Every step is sequentially consistent here: a fence orders nothing
        // that the order of the steps does not.
        return {};
    case What::AcquiredInTime:
        // Refused, or blocked and then timed out, before the holder's release.
        return {Target::Object, Access::Acquire, Target::Object, Access::Probe};
    case What::ReadAcquired:
    case What::ReadReleased:
    case What::ReadBlocked:
        // Reads commute with each other, and conflict with a write lock's
        // acquire (and a timed or try one's refusal) and release.
        return {Target::Object, Access::Probe};
    case What::WriteBlocked:
    case What::WriteBusy:
        // Made so by a writer or by readers.
        return {Target::Object, Access::Write};
    case What::OnceDone:
    case What::OnceBlocked:
        // What a run's start or end changes; two such calls commute.
        return {Target::Object, Access::Read};
    case What::OnceRuns:
    case What::OnceFinished:
    case What::OnceAbandoned:
        return {Target::Object, Access::Write};
    case What::FutexWaits:
        // The word it compared, too, for code built for the check.
        return {Target::Object, Access::Write, Target::Memory, Access::Read};
    case What::FutexAgain:
        return {Target::Object, Access::Read, Target::Memory, Access::Read};
    case What::FutexWakes:
    case What::FutexWakesNobody:
    case What::SemTaken:
    case What::SemBlocked:
    case What::SemPosted:
        // A wake changes the futex's queue; a semaphore's calls each change
        // its value, or depend on it being 0.
        return {Target::Object, Access::Write};
    case What::SemBusy:
    case What::SemRead:
        return {Target::Object, Access::Read};
    case What::BarrierWaits:
    case What::BarrierOpens:
        return {Target::Object, Access::Write};
    }
    return {Target::Object, Access::Write};  // not reached: every kind has its row
}
#pragma GCC diagnostic pop

int targetKey(const Execution& r, const Event& event, Target target) {
    switch (target) {
    case Target::None:
        return kNone;
    case Target::Object:
        return objectKey(event.object);
    case Target::Object2:
        return objectKey(event.object2);
    case Target::Ordinals: {
        const auto* const found = r.objects.find(event.object);
        const bool cond = found != r.objects.end() && found->second.kind == Kind::Cond;
        return cond ? kCondOrdinals : kMutexOrdinals;
    }
    case Target::Clock:
        return kClock;
    case Target::Other:
        return event.other == kNobody ? kNone : kThreadKeys + event.other;
    case Target::Self:
        return kThreadKeys + event.thread;
    case Target::ThreadOrdinals:
        return kThreadOrdinals;
    case Target::Memory:
        return static_cast<int>(event.value);
    }
    return kNone;
}

// What one event of the trace did, as touches.
void touchesOf(const Execution& r, const Event& event, Footprint& footprint) {
    const Rule rule = ruleOf(event.what);
    touch(footprint, targetKey(r, event, rule.target), rule.access);
    touch(footprint, targetKey(r, event, rule.second), rule.secondAccess);
    // A try-lock that took the mutex would have been refused before the
    // holder's unlock: unlike a lock, which waits for it, it does not
    // commute with a release.
    if (event.what == What::Acquired && event.call == static_cast<int>(calls::Call::MutexTrylock))
        touch(footprint, objectKey(event.object), Access::Probe);
}

// An option's key: its thread and whether it runs, times out or wakes.
int keyOf(const Option& option) {
    switch (option.action) {
    case Action::Continue:
    case Action::Switch:
        return option.thread * kActions;
    case Action::TimeOut:
        return option.thread * kActions + 1;
    case Action::WakeSpuriously:
        return option.thread * kActions + 2;
    }
    return option.thread * kActions;
}

bool asleep(const std::vector<Asleep>& sleep, int key) {
    return std::any_of(sleep.begin(), sleep.end(),
                       [key](const Asleep& entry) { return entry.key == key; });
}

Node* nodeOf(Session& s, const Step& step) {
    if (step.choice == kNone) return nullptr;
    return s.choices[static_cast<size_t>(step.choice)].node.get();
}

// The happens-before analysis, in one pass over the steps of an execution.
// A step's clock holds, per thread, the latest of that thread's steps that
// happens before it or is it. Per object, the analysis keeps the latest
// touches that a later step may race with: a touch drops out once a later
// one covers it, that is, happens after it and conflicts with every access
// it conflicts with, since any step that conflicts with the older touch
// then has the newer one between the two. A write covers every touch
// before it, a thread's touch its own earlier one of the same access, so an
// object keeps at most one touch per thread and access, and a step's races
// are found among those instead of among every step before it.

constexpr Access kAccesses[] = {Access::Read,    Access::Write, Access::Acquire,
                                Access::Release, Access::Probe, Access::Advance};

// Whether every access that conflicts with `older` conflicts with `newer`.
bool covers(Access newer, Access older) {
    return std::all_of(std::begin(kAccesses), std::end(kAccesses),
                       [=](Access a) { return !conflict(older, a) || conflict(newer, a); });
}

int* clockOf(Order& order, size_t step) {
    return &order.clocks[step * order.threads];
}

void joinInto(Order& order, int* clock, size_t other) {
    const int* from = clockOf(order, other);
    for (size_t t = 0; t < order.threads; ++t)
        clock[t] = std::max(clock[t], from[t]);
}

bool happensBefore(Order& order, const std::vector<Step>& steps, size_t a, size_t b) {
    return static_cast<int>(a) <= clockOf(order, b)[static_cast<size_t>(steps[a].thread)];
}

// The entry of `object` in `order.objects`, its latest touches emptied when
// they are an earlier execution's.
size_t entryOf(Order& order, int object) {
    const auto [at, added] = order.slotOf.try_emplace(object, order.objects.size());
    if (added) order.objects.emplace_back();
    TouchedObject& touched = order.objects[at->second];
    if (touched.analysis != order.analysis) {
        touched.analysis = order.analysis;
        touched.touches.clear();
    }
    return at->second;
}

// Readies the analysis of `steps` steps of `threads` threads, reusing the
// vectors of the one before.
void startOrder(Order& order, size_t threads, size_t steps) {
    ++order.analysis;
    order.threads = threads;
    order.clocks.resize(steps * threads);
    order.runStart.resize(steps);
    order.last.assign(threads, kNone);
    order.created.assign(threads, kNone);
    if (order.stepsOf.size() < threads) order.stepsOf.resize(threads);
    for (std::vector<int>& own : order.stepsOf)
        own.clear();
    order.races.clear();
}

// Starts step i's clock from what orders it without a race: its thread's
// step before, or its creation; a woken wait's return after the wake-up, a
// join after the joined thread's last step. None of those can be reordered.
void orderedBefore(const Session& s, size_t i, Order& order) {
    const std::vector<Step>& steps = s.steps;
    const Execution& r = s.execution;
    int* clock = clockOf(order, i);
    std::fill(clock, clock + order.threads, kNone);
    const auto self = static_cast<size_t>(steps[i].thread);
    const int before = order.last[self] != kNone ? order.last[self] : order.created[self];
    if (before != kNone) joinInto(order, clock, static_cast<size_t>(before));
    const size_t end = i + 1 < steps.size() ? steps[i + 1].firstEvent : r.events.size();
    for (size_t e = steps[i].firstEvent; e < end; ++e) {
        const Event& event = r.events[e];
        int after = kNone;
        if (event.what == What::Started && event.other != kNobody) {
            order.created[static_cast<size_t>(event.other)] = static_cast<int>(i);
        } else if (event.what == What::Returns && static_cast<size_t>(event.cause) < i) {
            after = event.cause;
        } else if (event.what == What::Joined && event.other != kNobody) {
            after = order.last[static_cast<size_t>(event.other)];
        }
        if (after != kNone) joinInto(order, clock, static_cast<size_t>(after));
    }
}

// The steps of other threads whose latest touches conflict with step i's,
// latest first.
// The entries of the step's objects are kept in `order.entries`, in the
// order of its footprint, for remember: one lookup per touch, not two.
void candidatesOf(Order& order, const Step& step) {
    std::vector<int>& found = order.candidates;
    found.clear();
    order.entries.clear();
    for (const Touch& touch : step.footprint) {
        const size_t entry = entryOf(order, touch.object);
        order.entries.push_back(entry);
        for (const LastTouch& last : order.objects[entry].touches) {
            if (last.thread != step.thread && conflict(last.access, touch.access))
                found.push_back(last.step);
        }
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

// Step i's touches become the latest of their objects, dropping those they
// cover; candidatesOf found their entries.
void remember(Order& order, const Step& step, size_t i) {
    for (size_t k = 0; k < step.footprint.size(); ++k) {
        const Touch& touch = step.footprint[k];
        std::vector<LastTouch>& touches = order.objects[order.entries[k]].touches;
        auto covered = [&](const LastTouch& last) {
            const bool after = last.thread == step.thread || conflict(last.access, touch.access);
            return after && covers(touch.access, last.access);
        };
        touches.erase(std::remove_if(touches.begin(), touches.end(), covered), touches.end());
        touches.push_back(LastTouch{static_cast<int>(i), step.thread, touch.access});
    }
}

// Step i's clock, and its races with the steps before it when i >= from:
// a conflicting step of another thread that nothing between the two orders
// before it. Latest first, so that the clocks of the races found so far
// order the earlier candidates.
void orderStep(Session& s, size_t i, size_t from) {
    Order& order = s.order;
    const Step& step = s.steps[i];
    orderedBefore(s, i, order);
    candidatesOf(order, step);
    int* clock = clockOf(order, i);
    for (const int j : order.candidates) {
        const auto before = static_cast<size_t>(j);
        if (j <= clock[static_cast<size_t>(s.steps[before].thread)]) continue;
        if (i >= from) order.races.emplace_back(j, static_cast<int>(i));
        joinInto(order, clock, before);
    }
    const auto self = static_cast<size_t>(step.thread);
    clock[self] = static_cast<int>(i);
    const bool goesOn = i > 0 && s.steps[i - 1].thread == step.thread;
    order.runStart[i] = goesOn ? order.runStart[i - 1] : static_cast<int>(i);
    order.last[self] = static_cast<int>(i);
    order.stepsOf[self].push_back(static_cast<int>(i));
    remember(order, step, i);
}

// The first of `own` (a thread's steps, in order) after step j, or kNone.
int firstAfter(const std::vector<int>& own, size_t j) {
    const auto at = std::upper_bound(own.begin(), own.end(), static_cast<int>(j));
    return at == own.end() ? kNone : *at;
}

// The threads that can start the reordering of race (j, i): the steps after
// j that do not happen after it, then i; a thread whose first step there has
// none of the others before it, in the order of those first steps. A
// thread's steps that do not happen after j come before those that do, so
// its first step after j is its first step there, if it has one.
const std::vector<int>& initials(Session& s, size_t j, size_t i) {
    Order& order = s.order;
    const std::vector<Step>& steps = s.steps;
    std::vector<int>& firsts = order.firsts;
    firsts.clear();
    for (size_t t = 0; t < order.threads; ++t) {
        const int first = firstAfter(order.stepsOf[t], j);
        const bool there = first != kNone && static_cast<size_t>(first) < i &&
                           !happensBefore(order, steps, j, static_cast<size_t>(first));
        if (there) {
            firsts.push_back(first);
        } else if (static_cast<int>(t) == steps[i].thread) {
            firsts.push_back(static_cast<int>(i));
        }
    }
    std::sort(firsts.begin(), firsts.end());
    std::vector<int>& found = order.initials;
    found.clear();
    for (const int first : firsts) {
        const auto at = static_cast<size_t>(first);
        const bool unordered = std::none_of(firsts.begin(), firsts.end(), [&](int other) {
            return other < first && happensBefore(order, steps, static_cast<size_t>(other), at);
        });
        if (unordered) found.push_back(steps[at].thread);
    }
    return found;
}

// Owes one of `threads` at `node`, unless one is owed or explored there
// already; false when none of them is an option there.
bool owe(Node* node, const std::vector<int>& threads) {
    if (node == nullptr) return false;
    std::vector<size_t> options;
    for (int thread : threads) {
        const auto at = std::find(node->keys.begin(), node->keys.end(), thread * kActions);
        if (at == node->keys.end()) continue;
        const auto index = static_cast<size_t>(at - node->keys.begin());
        if (node->backtrack[index] != 0) return true;
        options.push_back(index);
    }
    if (options.empty()) return false;
    node->backtrack[options.front()] = 1;
    return true;
}

// Owes one of `threads` at `node`, or, when none of them is an option there,
// every option it has: the reversal cannot start there, so every way on is
// tried (a persistent set, which needs no sleep sets to be sound).
void oweOrAll(Node* node, const std::vector<int>& threads) {
    if (node == nullptr || owe(node, threads)) return;
    std::fill(node->backtrack.begin(), node->backtrack.end(), 1);
}

// Whether sleep sets prune the search: only without a preemption bound. Under
// a bound, the execution a sleeping option stands for may be one that needs
// more preemptions than the execution it would replace, and so lie outside
// the bound: pruning with it loses executions the bound allows.
bool sleeps(const Session& s) {
    return s.bound == kUnbounded;
}

}  // namespace

bool on(const Session& s) {
    return s.options.search == Search::Reduced && !s.replaying;
}

bool holdsBack(const Session& s) {
    return s.options.search == Search::Reduced;
}

bool disabled(const Execution& r, int index) {
    const Thread& thread = r.threads[static_cast<size_t>(index)];
    if (thread.pendingMutex != nullptr) {
        const auto* const found = r.objects.find(thread.pendingMutex);
        return found != r.objects.end() && found->second.alive &&
               found->second.kind == Kind::Mutex && found->second.owner != kNobody &&
               found->second.owner != index;
    }
    if (thread.pendingJoin != kNobody && thread.pendingJoin != index) {
        const Thread& target = r.threads[static_cast<size_t>(thread.pendingJoin)];
        return target.state != State::Done && !target.detached && !target.joined;
    }
    return false;
}

void blockPending(Execution& r) {
    for (size_t i = 0; i < r.threads.size(); ++i) {
        const int index = static_cast<int>(i);
        const Thread& thread = r.threads[i];
        if (thread.state != State::Ready || !disabled(r, index)) continue;
        if (thread.pendingMutex != nullptr) {
            model::blockLocker(index, thread.pendingMutex);
        } else {
            model::blockJoiner(index, thread.pendingJoin);
        }
    }
}

int currentStep(const Session& s) {
    return on(s) && !s.redundant ? static_cast<int>(s.steps.size()) - 1 : kNone;
}

void startExecution(Session& s) {
    for (Step& step : s.steps)
        s.spareFootprints.push_back(std::move(step.footprint));
    s.steps.clear();
    s.sleep.clear();
    s.firstNew = s.changedAt == kNone ? 0 : s.steps.max_size();
    s.redundant = false;
    s.redundantFrom = 0;
    if (on(s)) beginStep(s, 0, kNone);
}

void endStep(Session& s) {
    if (!on(s) || s.steps.empty() || s.redundant) return;
    Step& step = s.steps.back();
    const Execution& r = s.execution;
    for (size_t e = step.firstEvent; e < r.events.size(); ++e)
        touchesOf(r, r.events[e], step.footprint);
    // A thread's first step reads what its creator gave it, which no other
    // step changes: the creation orders it (see orderedBefore()).
    Node* node = nodeOf(s, step);
    if (node != nullptr) {
        const auto chosen = static_cast<size_t>(s.choices[static_cast<size_t>(step.choice)].chosen);
        node->explored[chosen] = step.footprint;
    }
    auto wakes = [&step](const Asleep& entry) {
        return entry.key / kActions == step.thread || conflicting(entry.footprint, step.footprint);
    };
    s.sleep.erase(std::remove_if(s.sleep.begin(), s.sleep.end(), wakes), s.sleep.end());
}

void touchMemory(Session& s, int key, Access access) {
    if (!on(s) || s.redundant || s.steps.empty()) return;
    auto entry = [key](Access a) {
        return static_cast<std::int64_t>(key) * 8 + static_cast<std::int64_t>(a);
    };
    auto touched = [&s](std::int64_t at) {
        const auto found = s.touchedMemory.find(at);
        return found != s.touchedMemory.end() && found->second == s.stepsBegun;
    };
    // A write conflicts with whatever a read of the same memory does.
    if (touched(entry(Access::Write))) return;
    std::uint64_t& last = s.touchedMemory[entry(access)];
    if (last == s.stepsBegun) return;
    last = s.stepsBegun;
    s.steps.back().footprint.push_back(Touch{key, access});
}

void beginStep(Session& s, int thread, int choice) {
    if (!on(s) || s.redundant) return;
    ++s.stepsBegun;
    Step step;
    if (!s.spareFootprints.empty()) {
        step.footprint = std::move(s.spareFootprints.back());
        step.footprint.clear();
        s.spareFootprints.pop_back();
    }
    step.thread = thread;
    step.choice = choice;
    step.firstEvent = s.execution.events.size();
    s.steps.push_back(std::move(step));
}

int reach(Session& s, const std::vector<Option>& options, Node& node) {
    if (sleeps(s)) node.sleep = s.sleep;
    const size_t count = options.size();
    node.keys.resize(count);
    node.backtrack.assign(count, 0);
    node.done.assign(count, 0);
    node.explored.resize(count);
    for (Footprint& footprint : node.explored)
        footprint.clear();
    int first = kNone;
    for (size_t i = 0; i < count; ++i) {
        node.keys[i] = keyOf(options[i]);
        if (options[i].action == Action::TimeOut || options[i].action == Action::WakeSpuriously)
            node.backtrack[i] = 1;
        if (first == kNone && !asleep(node.sleep, node.keys[i])) first = static_cast<int>(i);
    }
    if (first == kNone) return kNone;
    node.backtrack[static_cast<size_t>(first)] = 1;
    node.done[static_cast<size_t>(first)] = 1;
    return first;
}

void passAlone(Session& s, const Option& only) {
    if (!on(s) || s.redundant || !asleep(s.sleep, keyOf(only))) return;
    s.redundant = true;
    s.redundantFrom = s.steps.size();
}

void revisit(Session& s, const Choice& choice) {
    const Node& node = *choice.node;
    s.sleep = node.sleep;
    if (!sleeps(s)) return;
    for (size_t i = 0; i < node.keys.size(); ++i) {
        if (node.done[i] != 0 && static_cast<int>(i) != choice.chosen)
            s.sleep.push_back(Asleep{node.keys[i], node.explored[i]});
    }
}

void analyse(Session& s) {
    if (!on(s)) return;
    const size_t end = s.redundant ? s.redundantFrom : s.steps.size();
    Order& order = s.order;
    startOrder(order, s.execution.threads.size(), end);
    for (size_t i = 0; i < end; ++i)
        orderStep(s, i, s.firstNew);
    for (const auto& [j, i] : order.races) {
        const auto before = static_cast<size_t>(j);
        const std::vector<int>& threads = initials(s, before, static_cast<size_t>(i));
        if (sleeps(s)) {
            owe(nodeOf(s, s.steps[before]), threads);
            continue;
        }
        // Under a bound the decision before j may have been cut to the
        // running thread, so the reversal is also owed where j's thread's
        // run began, where a switch costs no more than one at j.
        oweOrAll(nodeOf(s, s.steps[before]), threads);
        oweOrAll(nodeOf(s, s.steps[static_cast<size_t>(order.runStart[before])]), threads);
    }
}

bool advance(Session& s) {
    std::vector<Choice>& choices = s.choices;
    while (choices.size() > s.floor) {
        Choice& choice = choices.back();
        if (choice.node != nullptr) {
            Node& node = *choice.node;
            for (size_t i = 0; i < node.keys.size(); ++i) {
                if (node.backtrack[i] == 0 || node.done[i] != 0 || asleep(node.sleep, node.keys[i]))
                    continue;
                node.done[i] = 1;
                choice.chosen = static_cast<int>(i);
                s.changedAt = static_cast<int>(choices.size()) - 1;
                return true;
            }
        } else if (choice.chosen + 1 < choice.count) {
            ++choice.chosen;
            s.changedAt = static_cast<int>(choices.size()) - 1;
            return true;
        }
        if (choice.node != nullptr) s.spareNodes.push_back(std::move(choice.node));
        choices.pop_back();
    }
    return false;
}

std::unique_ptr<Node> newNode(Session& s) {
    if (s.spareNodes.empty()) return std::make_unique<Node>();
    std::unique_ptr<Node> node = std::move(s.spareNodes.back());
    s.spareNodes.pop_back();
    return node;
}

}  // namespace zylo::check::engine::reduce
