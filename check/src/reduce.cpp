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

#include <algorithm>
#include <utility>
#include <vector>

#include "calls.h"
#include "engine.h"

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
        // Ordered after the wake-up that let it out (see clocks()), not by
        // the condition: it no longer touches the queue.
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

int targetKey(const Run& r, const Event& event, Target target) {
    switch (target) {
    case Target::None:
        return kNone;
    case Target::Object:
        return objectKey(event.object);
    case Target::Object2:
        return objectKey(event.object2);
    case Target::Ordinals: {
        const auto found = r.objects.find(event.object);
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
void touchesOf(const Run& r, const Event& event, Footprint& footprint) {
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
    case Action::Run:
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

void joinInto(std::vector<int>& clock, const std::vector<int>& other) {
    for (size_t t = 0; t < other.size(); ++t)
        clock[t] = std::max(clock[t], other[t]);
}

// What the happens-before clocks are built from: per thread, its latest step
// so far and the step that created it.
struct Clocks {
    std::vector<int> last;
    std::vector<int> created;
};

// The clock a step starts from: its thread's step before, or its creation;
// a woken wait's return after the wake-up, a join after the joined thread's
// last step. None of those is a race: none can be reordered.
std::vector<int> orderedBefore(const Session& s, size_t i, Clocks& known) {
    const std::vector<Step>& steps = s.steps;
    const Run& r = s.run;
    std::vector<int> clock(r.threads.size(), kNone);
    const auto self = static_cast<size_t>(steps[i].thread);
    const int before = known.last[self] != kNone ? known.last[self] : known.created[self];
    if (before != kNone) joinInto(clock, steps[static_cast<size_t>(before)].clock);
    const size_t end = i + 1 < steps.size() ? steps[i + 1].firstEvent : r.events.size();
    for (size_t e = steps[i].firstEvent; e < end; ++e) {
        const Event& event = r.events[e];
        int after = kNone;
        if (event.what == What::Started && event.other != kNobody) {
            known.created[static_cast<size_t>(event.other)] = static_cast<int>(i);
        } else if (event.what == What::Returns && static_cast<size_t>(event.cause) < i) {
            after = event.cause;
        } else if (event.what == What::Joined && event.other != kNobody) {
            after = known.last[static_cast<size_t>(event.other)];
        }
        if (after != kNone) joinInto(clock, steps[static_cast<size_t>(after)].clock);
    }
    return clock;
}

// The happens-before clocks of steps [0, end): per thread, the latest of its
// steps that happens before (or is) the step. Returns each race (j, i) of a
// step j with a step i >= from.
std::vector<std::pair<size_t, size_t>> clocks(Session& s, size_t end, size_t from) {
    std::vector<std::pair<size_t, size_t>> races;
    std::vector<Step>& steps = s.steps;
    const size_t threads = s.run.threads.size();
    Clocks known{std::vector<int>(threads, kNone), std::vector<int>(threads, kNone)};
    for (size_t i = 0; i < end; ++i) {
        Step& step = steps[i];
        std::vector<int> clock = orderedBefore(s, i, known);
        // Latest first, so that a step is a race only when nothing between
        // it and this one orders the two.
        for (size_t j = i; j-- > 0;) {
            const Step& before = steps[j];
            const bool ordered = before.thread == step.thread ||
                                 static_cast<int>(j) <= clock[static_cast<size_t>(before.thread)];
            if (ordered || !conflicting(before.footprint, step.footprint)) continue;
            if (i >= from) races.emplace_back(j, i);
            joinInto(clock, before.clock);
        }
        const auto self = static_cast<size_t>(step.thread);
        clock[self] = static_cast<int>(i);
        step.clock = std::move(clock);
        known.last[self] = static_cast<int>(i);
    }
    return races;
}

bool happensBefore(const std::vector<Step>& steps, size_t a, size_t b) {
    return static_cast<int>(a) <= steps[b].clock[static_cast<size_t>(steps[a].thread)];
}

// The threads that can start the reordering of race (j, i): the steps after
// j that do not happen after it, then i; a thread whose first step there has
// none of the others before it.
std::vector<int> initials(const std::vector<Step>& steps, size_t j, size_t i) {
    std::vector<size_t> sequence;
    for (size_t k = j + 1; k < i; ++k) {
        if (!happensBefore(steps, j, k)) sequence.push_back(k);
    }
    sequence.push_back(i);
    std::vector<int> found;
    std::vector<int> seen;
    for (size_t at = 0; at < sequence.size(); ++at) {
        const int thread = steps[sequence[at]].thread;
        if (std::find(seen.begin(), seen.end(), thread) != seen.end()) continue;
        seen.push_back(thread);
        bool first = true;
        for (size_t before = 0; before < at && first; ++before) {
            first = !happensBefore(steps, sequence[before], sequence[at]);
        }
        if (first) found.push_back(thread);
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

// The first step of the run of consecutive steps of step j's thread that
// ends with j: where a switch to another thread costs no more preemptions
// than one at j.
size_t runStart(const std::vector<Step>& steps, size_t j) {
    while (j > 0 && steps[j - 1].thread == steps[j].thread)
        --j;
    return j;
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

bool disabled(const Run& r, int index) {
    const Thread& thread = r.threads[static_cast<size_t>(index)];
    if (thread.pendingMutex != nullptr) {
        const auto found = r.objects.find(thread.pendingMutex);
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

void blockPending(Run& r) {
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
    const Run& r = s.run;
    for (size_t e = step.firstEvent; e < r.events.size(); ++e)
        touchesOf(r, r.events[e], step.footprint);
    // A thread's first step reads what its creator gave it, which no other
    // step changes: the creation orders it (see clocks()).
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
    // A write conflicts with whatever a read of the same memory does.
    if (s.touchedMemory.count(entry(Access::Write)) != 0) return;
    if (!s.touchedMemory.insert(entry(access)).second) return;
    s.steps.back().footprint.push_back(Touch{key, access});
}

void beginStep(Session& s, int thread, int choice) {
    if (!on(s) || s.redundant) return;
    s.touchedMemory.clear();
    Step step;
    step.thread = thread;
    step.choice = choice;
    step.firstEvent = s.run.events.size();
    s.steps.push_back(std::move(step));
}

int reach(Session& s, const std::vector<Option>& options, Node& node) {
    if (sleeps(s)) node.sleep = s.sleep;
    const size_t count = options.size();
    node.keys.resize(count);
    node.backtrack.assign(count, 0);
    node.done.assign(count, 0);
    node.explored.assign(count, Footprint{});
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
    for (const auto& [j, i] : clocks(s, end, s.firstNew)) {
        const std::vector<int> threads = initials(s.steps, j, i);
        if (sleeps(s)) {
            owe(nodeOf(s, s.steps[j]), threads);
            continue;
        }
        // Under a bound the decision before j may have been cut to the
        // running thread, so the reversal is also owed where j's thread's
        // run began, where a switch costs no more than one at j.
        oweOrAll(nodeOf(s, s.steps[j]), threads);
        oweOrAll(nodeOf(s, s.steps[runStart(s.steps, j)]), threads);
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
        choices.pop_back();
    }
    return false;
}

}  // namespace zylo::check::engine::reduce
