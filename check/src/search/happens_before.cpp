// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search's happens-before analysis of an execution's steps:
// their clocks, the races among them, and the threads that can start the
// reversal of a race.
//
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

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "model/execution.h"
#include "search/footprint.h"
#include "search/reduce_common.h"
#include "search/session.h"

namespace zylo::check::engine::reduce {
namespace {

constexpr Access kAccesses[] = {Access::Read,  Access::Write,   Access::Acquire, Access::Release,
                                Access::Probe, Access::Advance, Access::Await};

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

// Starts step i's clock from what orders it without a race: its thread's
// step before, or its creation; a woken wait's return after the wake-up, a
// join after the joined thread's last step. None of those can be reordered.
void orderedBefore(const Session& s, size_t i, Order& order) {
    const std::vector<Step>& steps = s.reduction.steps;
    const Execution& r = s.execution;
    int* clock = clockOf(order, i);
    std::fill(clock, clock + order.threads, kNone);
    const auto self = static_cast<size_t>(steps[i].thread);
    const int before = order.last[self] != kNone ? order.last[self] : order.created[self];
    if (before != kNone) joinInto(order, clock, static_cast<size_t>(before));
    // The last step analysed ends where the execution was found equivalent
    // to one explored, if it was: what was only run to its end after that
    // belongs to no step.
    const size_t last = s.reduction.redundant ? s.reduction.redundantFromEvent : r.events.size();
    const size_t end = i + 1 < steps.size() ? steps[i + 1].firstEvent : last;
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

// A lock taken is ordered after the release that freed it: before that
// release the lock would have had to wait (a thread stopped before a lock
// of a held mutex is no option), so the two cannot be reordered, though a
// lock and a release commute. Joined after the races are found, so that the
// race with the lock taken before, whose reversal is owed, stays one;
// candidatesOf found the entries.
void afterReleases(Order& order, const Step& step, int* clock) {
    for (size_t k = 0; k < step.footprint.size(); ++k) {
        if (step.footprint[k].access != Access::Acquire) continue;
        for (const LastTouch& last : order.objects[order.entries[k]].touches) {
            if (last.access == Access::Release && last.thread != step.thread)
                joinInto(order, clock, static_cast<size_t>(last.step));
        }
    }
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

// The first of `own` (a thread's steps, in order) after step j, or kNone.
int firstAfter(const std::vector<int>& own, size_t j) {
    const auto at = std::upper_bound(own.begin(), own.end(), static_cast<int>(j));
    return at == own.end() ? kNone : *at;
}

}  // namespace

bool conflicting(const Footprint& a, const Footprint& b) {
    for (const Touch& x : a) {
        for (const Touch& y : b) {
            if (x.object == y.object && conflict(x.access, y.access)) return true;
        }
    }
    return false;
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

// Step i's clock, and its races with the steps before it when i >= from:
// a conflicting step of another thread that nothing between the two orders
// before it. Latest first, so that the clocks of the races found so far
// order the earlier candidates.
void orderStep(Session& s, size_t i, size_t from) {
    Order& order = s.reduction.order;
    const Step& step = s.reduction.steps[i];
    orderedBefore(s, i, order);
    candidatesOf(order, step);
    int* clock = clockOf(order, i);
    for (const int j : order.candidates) {
        const auto before = static_cast<size_t>(j);
        if (j <= clock[static_cast<size_t>(s.reduction.steps[before].thread)]) continue;
        if (i >= from) order.races.emplace_back(j, static_cast<int>(i));
        joinInto(order, clock, before);
    }
    afterReleases(order, step, clock);
    const auto self = static_cast<size_t>(step.thread);
    clock[self] = static_cast<int>(i);
    const bool goesOn = i > 0 && s.reduction.steps[i - 1].thread == step.thread;
    order.runStart[i] = goesOn ? order.runStart[i - 1] : static_cast<int>(i);
    order.last[self] = static_cast<int>(i);
    order.stepsOf[self].push_back(static_cast<int>(i));
    remember(order, step, i);
}

// The threads that can start the reordering of race (j, i): the steps after
// j that do not happen after it, then i; a thread whose first step there has
// none of the others before it, in the order of those first steps. A
// thread's steps that do not happen after j come before those that do, so
// its first step after j is its first step there, if it has one.
const std::vector<int>& initials(Session& s, size_t j, size_t i) {
    Order& order = s.reduction.order;
    const std::vector<Step>& steps = s.reduction.steps;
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

// The steps of other threads before step i that conflict with it and do
// not happen before its thread's step before it (or its creation), latest
// first: every step that i's could be put before, and so a point where a
// bounded search must try i's thread first. A bound can make the nearest
// such step too dear to reach, or the reversal of the one it is ordered
// through, so unlike the races these do not stop at the first.
const std::vector<int>& dependents(Session& s, size_t i) {
    Order& order = s.reduction.order;
    const std::vector<Step>& steps = s.reduction.steps;
    const Step& step = steps[i];
    // Its thread's step before, passing over steps that touched nothing (a
    // new thread's way to its first call): what comes after a step that
    // touched nothing could as well have come before it.
    const std::vector<int>& own = order.stepsOf[static_cast<size_t>(step.thread)];
    auto at = std::lower_bound(own.begin(), own.end(), static_cast<int>(i));
    while (at != own.begin() && steps[static_cast<size_t>(*(at - 1))].footprint.empty())
        --at;
    const int previous =
        at != own.begin() ? *(at - 1) : order.created[static_cast<size_t>(step.thread)];
    std::vector<int>& found = order.candidates;
    found.clear();
    for (int j = static_cast<int>(i) - 1; j >= 0; --j) {
        const Step& other = steps[static_cast<size_t>(j)];
        if (other.thread == step.thread || !conflicting(other.footprint, step.footprint)) continue;
        if (previous != kNone &&
            happensBefore(order, steps, static_cast<size_t>(j), static_cast<size_t>(previous)))
            continue;
        found.push_back(j);
    }
    return found;
}

}  // namespace zylo::check::engine::reduce
