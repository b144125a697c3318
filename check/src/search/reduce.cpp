// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search: dynamic partial-order reduction with source sets and
// sleep sets (Abdulla, Aronis, Jonsson and Sagonas, POPL 2014). Here: its
// interface, the options that races owe, and the sleep sets; what each event
// touches is touches.cpp, which steps race happens_before.cpp.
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
#include <utility>
#include <vector>

#include "model/execution.h"
#include "model/mutex.h"
#include "model/objects.h"
#include "model/thread.h"
#include "search/decisions.h"
#include "search/footprint.h"
#include "search/reduce_common.h"
#include "search/schedule.h"
#include "search/session.h"

namespace zylo::check::engine::reduce {
namespace {

constexpr int kActions = 3;  // per thread: a run, a timeout, a spurious wake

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

// Owes one of `threads` at `node`, unless one is owed or explored there
// already; false when none of them is an option there. One that a rule kept
// from going on there (a yielding thread) can begin the reversal only after
// another thread's step, whichever: then every option there is owed.
bool owe(Node* node, const std::vector<int>& threads) {
    if (node == nullptr) return false;
    const bool heldOff = std::any_of(threads.begin(), threads.end(), [node](int thread) {
        return std::find(node->heldOff.begin(), node->heldOff.end(), thread) != node->heldOff.end();
    });
    if (heldOff) {
        std::fill(node->backtrack.begin(), node->backtrack.end(), 1);
        return true;
    }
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

// What a step touches of the rules of scheduling. A step taken only because
// no other thread could get anywhere reads that: it is ordered against each
// step that changed whether some thread can (endStep), in whichever order
// they came. A spurious wake-up takes one of the execution's few, which the
// other threads' wake-ups share.
void touchRules(const Option& option, Footprint& footprint) {
    footprint.push_back(Touch{kYieldsKey, Access::Read});
    if (option.alone) footprint.push_back(Touch{kProgressKey, Access::Read});
    if (option.action == Action::WakeSpuriously)
        footprint.push_back(Touch{kSpuriousKey, Access::Write});
}

// Whether the step that ends changed which threads can get anywhere: then it
// moves what a step taken alone reads. Two such moves commute.
void touchProgress(Session& s, Footprint& footprint) {
    std::vector<char>& now = s.reduction.progressing;
    const size_t threads = s.execution.threads.size();
    bool changed = now.size() != threads;
    now.resize(threads, 0);
    for (size_t t = 0; t < threads; ++t) {
        const char progressing = progresses(s, static_cast<int>(t)) ? 1 : 0;
        changed = changed || now[t] != progressing;
        now[t] = progressing;
    }
    if (changed) footprint.push_back(Touch{kProgressKey, Access::Advance});
}

// Under a bound: each step owes its thread before every step of another
// thread it depends on (dependents), not only the nearest, and not some
// other thread that could begin the reversal: either may need more
// preemptions than the bound leaves. It is owed at every decision of the run
// that led to such a step, since the bound may have cut those decisions to
// the running thread and a switch anywhere in the run costs the same. Where
// the thread is no option, every option is owed.
void oweBounded(Session& s, size_t end) {
    const Order& order = s.reduction.order;
    for (size_t i = s.reduction.firstNew; i < end; ++i) {
        const std::vector<int> racing{s.reduction.steps[i].thread};
        for (const int j : dependents(s, i)) {
            const auto from = static_cast<size_t>(order.runStart[static_cast<size_t>(j)]);
            for (size_t k = from; k <= static_cast<size_t>(j); ++k)
                oweOrAll(nodeOf(s, s.reduction.steps[k]), racing);
        }
    }
}

// Where the reversal of race (j, i) can begin: at j, unless j's thread then
// holds a mutex that step i takes. i's thread cannot take it there, so i
// cannot go before j, however the steps between are reordered; the race that
// can be reversed is with the step that took it (the lock before a critical
// section whose accesses race with step i's), which j's race covers and
// which would otherwise never be owed. Then it is owed at both.
size_t reversalPoint(const Session& s, size_t j, size_t i) {
    const std::vector<Step>& steps = s.reduction.steps;
    const int holder = steps[j].thread;
    size_t point = j;
    for (const Touch& taken : steps[i].footprint) {
        if (taken.access != Access::Acquire) continue;
        for (size_t k = j; k-- > 0;) {
            if (steps[k].thread != holder) continue;
            const Footprint& footprint = steps[k].footprint;
            auto touches = [&](Access access) {
                // NOLINTNEXTLINE(readability-use-anyofallof): no standard iterator
                for (const Touch& touch : footprint) {
                    if (touch.object == taken.object && touch.access == access) return true;
                }
                return false;
            };
            if (touches(Access::Release)) break;
            if (touches(Access::Acquire)) {
                point = std::min(point, k);
                break;
            }
        }
    }
    return point;
}

// Owes the reversal of race (j, i) at j's decision: one of the threads that
// can begin it.
void oweReversal(Session& s, size_t j, size_t i) {
    if (owe(nodeOf(s, s.reduction.steps[j]), initials(s, j, i))) return;
    // The reversal cannot begin at j's decision: j had none of its own, or
    // the threads that could begin it wait there for what j's thread holds
    // (a mutex it took earlier in its run). It is owed earlier in that run,
    // to i's thread, where it could still go first.
    const Order& order = s.reduction.order;
    const std::vector<int> racing{s.reduction.steps[i].thread};
    for (size_t k = j; k-- > static_cast<size_t>(order.runStart[j]);) {
        if (owe(nodeOf(s, s.reduction.steps[k]), racing)) break;
    }
}

}  // namespace

bool on(const Session& s) {
    return s.options.search == Search::Reduced && !s.replaying;
}

bool holdsBack(const Session& s) {
    return s.options.search != Search::Random;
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
    return on(s) && !s.reduction.redundant ? static_cast<int>(s.reduction.steps.size()) - 1 : kNone;
}

void startExecution(Session& s) {
    for (Step& step : s.reduction.steps)
        s.reduction.spareFootprints.push_back(std::move(step.footprint));
    s.reduction.steps.clear();
    s.reduction.sleep.clear();
    s.reduction.progressing.clear();
    s.reduction.firstNew = s.reduction.changedAt == kNone ? 0 : s.reduction.steps.max_size();
    s.reduction.redundant = false;
    s.reduction.redundantFrom = 0;
    if (on(s)) beginStep(s, Option{Action::Continue, 0}, kNone);
}

void endStep(Session& s) {
    if (!on(s) || s.reduction.steps.empty() || s.reduction.redundant) return;
    Step& step = s.reduction.steps.back();
    const Execution& r = s.execution;
    for (size_t e = step.firstEvent; e < r.events.size(); ++e)
        touchesOf(r, r.events[e], step.footprint);
    // A thread stopped before a lock of a held mutex is no option until the
    // mutex is free, and no step shows it waiting there: the step that
    // brought it there awaits the mutex, so that it races with the step that
    // took it, even where the lock itself is never reached (an execution
    // found equivalent to an explored one is cut short).
    touchesOfPending(r, step.thread, step.footprint);
    touchProgress(s, step.footprint);
    // A yield decides which thread runs next: another one, if one can get
    // anywhere, else itself. What it makes way for is whichever step of
    // another thread comes next, so it is ordered against every one.
    if (r.threads[static_cast<size_t>(step.thread)].yielding)
        step.footprint.push_back(Touch{kYieldsKey, Access::Write});
    // A lock commutes with the release before it only because it would wait
    // for it; but a wait is a switch that costs no preemption, so under a
    // bound the two orders are not the same: the lock is then a write.
    if (!sleeps(s)) step.footprint.replace(Access::Acquire, Access::Write);
    // What the option did, for the sleep sets of the decision's later
    // branches: over every execution that took it, since a decision inside
    // the step (which waiter a notify wakes, choose()) can make it touch
    // more in one than in another, and an option asleep must wake at a step
    // that conflicts with any of them. (A thread's first step reads what its
    // creator gave it, which no other step changes: the creation orders it,
    // see orderedBefore().)
    Node* node = nodeOf(s, step);
    if (node != nullptr) {
        const auto chosen = static_cast<size_t>(s.choices[static_cast<size_t>(step.choice)].chosen);
        node->explored[chosen].merge(step.footprint);
    }
    auto wakes = [&step](const Asleep& entry) {
        return entry.key / kActions == step.thread || conflicting(entry.footprint, step.footprint);
    };
    s.reduction.sleep.erase(
        std::remove_if(s.reduction.sleep.begin(), s.reduction.sleep.end(), wakes),
        s.reduction.sleep.end());
}

void touchMemory(Session& s, int key, Access access) {
    if (!on(s) || s.reduction.redundant || s.reduction.steps.empty()) return;
    auto entry = [key](Access a) {
        return static_cast<std::int64_t>(key) * 8 + static_cast<std::int64_t>(a);
    };
    auto touched = [&s](std::int64_t at) {
        const auto found = s.reduction.touchedMemory.find(at);
        return found != s.reduction.touchedMemory.end() && found->second == s.reduction.stepsBegun;
    };
    // A write conflicts with whatever a read of the same memory does.
    if (touched(entry(Access::Write))) return;
    std::uint64_t& last = s.reduction.touchedMemory[entry(access)];
    if (last == s.reduction.stepsBegun) return;
    last = s.reduction.stepsBegun;
    s.reduction.steps.back().footprint.push_back(Touch{key, access});
}

void beginStep(Session& s, const Option& option, int choice) {
    if (!on(s) || s.reduction.redundant) return;
    ++s.reduction.stepsBegun;
    Step step;
    if (!s.reduction.spareFootprints.empty()) {
        step.footprint = std::move(s.reduction.spareFootprints.back());
        step.footprint.clear();
        s.reduction.spareFootprints.pop_back();
    }
    step.thread = option.thread;
    step.choice = choice;
    step.firstEvent = s.execution.events.size();
    touchRules(option, step.footprint);
    s.reduction.steps.push_back(std::move(step));
}

int reach(Session& s, const std::vector<Option>& options, Node& node) {
    if (sleeps(s)) node.sleep = s.reduction.sleep;
    node.heldOff = s.heldOff;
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
    if (!on(s) || s.reduction.redundant || !asleep(s.reduction.sleep, keyOf(only))) return;
    markRedundant(s);
}

void markRedundant(Session& s) {
    s.reduction.redundant = true;
    s.reduction.redundantFrom = s.reduction.steps.size();
    s.reduction.redundantFromEvent = s.execution.events.size();
}

void revisit(Session& s, const Choice& choice) {
    const Node& node = *choice.node;
    s.reduction.sleep = node.sleep;
    if (!sleeps(s)) return;
    for (size_t i = 0; i < node.keys.size(); ++i) {
        if (node.done[i] != 0 && static_cast<int>(i) != choice.chosen)
            s.reduction.sleep.push_back(Asleep{node.keys[i], node.explored[i]});
    }
}

void analyse(Session& s) {
    if (!on(s)) return;
    const size_t end = s.reduction.redundant ? s.reduction.redundantFrom : s.reduction.steps.size();
    Order& order = s.reduction.order;
    startOrder(order, s.execution.threads.size(), end);
    for (size_t i = 0; i < end; ++i)
        orderStep(s, i, s.reduction.firstNew);
    if (!sleeps(s)) {
        oweBounded(s, end);
        return;
    }
    for (const auto& [j, i] : order.races) {
        const auto before = static_cast<size_t>(j);
        const auto after = static_cast<size_t>(i);
        oweReversal(s, before, after);
        const size_t point = reversalPoint(s, before, after);
        if (point != before) oweReversal(s, point, after);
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
                s.reduction.changedAt = static_cast<int>(choices.size()) - 1;
                return true;
            }
        } else if (choice.chosen + 1 < choice.count) {
            ++choice.chosen;
            s.reduction.changedAt = static_cast<int>(choices.size()) - 1;
            return true;
        }
        if (choice.node != nullptr) s.reduction.spareNodes.push_back(std::move(choice.node));
        choices.pop_back();
    }
    return false;
}

std::unique_ptr<Node> newNode(Session& s) {
    if (s.reduction.spareNodes.empty()) return std::make_unique<Node>();
    std::unique_ptr<Node> node = std::move(s.reduction.spareNodes.back());
    s.reduction.spareNodes.pop_back();
    return node;
}

}  // namespace zylo::check::engine::reduce
