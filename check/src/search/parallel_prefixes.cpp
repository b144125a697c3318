// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The split search's tree cut into prefixes (parallel.cpp tells the rule):
// each prefix probed as it is made, and the reduced search's node of each
// turn as one search would have it when it takes that option.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "search/decisions.h"
#include "search/drive.h"
#include "search/footprint.h"
#include "search/parallel_common.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::parallel {

// A choice of a prefix, with its node (the reduced search's) when it has one.
Choice copyOf(const Choice& choice) {
    Choice copy;
    copy.kind = choice.kind;
    copy.chosen = choice.chosen;
    copy.count = choice.count;
    copy.at = choice.at;
    copy.step = choice.step;
    if (choice.node != nullptr) copy.node = std::make_unique<Node>(*choice.node);
    return copy;
}

Prefix copyOf(const Prefix& prefix) {
    Prefix copy;
    for (const Choice& choice : prefix)
        copy.push_back(copyOf(choice));
    return copy;
}

namespace {

constexpr size_t kSubtrees = 64;

// A prefix of the split, and what its probe found: the decision after it
// (`next.count` 0 when there is none), and the footprint of the step its
// last choice began, when that is the step's in every execution below the
// prefix.
struct Part {
    Prefix prefix;
    bool probed = false;  // false: its probe failed, or a failing one came before
    Choice next;
    bool stepKnown = false;
    Footprint step;
    Verdict verdict = Verdict::Complete;  // Failed: its probe failed or stalled
    long executions = 1;                  // then: its executions, to the failure
    Failed failed;
};

// Whether the last execution made decisions after choice `at` and before
// the next step that a choice began: those of the step `at` began (a
// wake-up's waiter, a choose()), or of a step with one option after it.
// Without them the step begun at `at` is the same in every execution that
// makes that choice; with them what it touches may differ from one such
// execution to another (a notify that finds its waiter timed out moves the
// clock, one that wakes it does not), and the first shows one of them only.
bool decidesWithin(const Session& s, size_t at) {
    size_t end = s.choices.size();
    bool after = false;
    for (const Step& step : s.reduction.steps) {
        if (after && step.choice != kNone) {
            end = static_cast<size_t>(step.choice);
            break;
        }
        after = after || step.choice == static_cast<int>(at);
    }
    return !after || end > at + 1;
}

// Runs the first execution of `part`'s prefix and keeps what it found;
// false when it failed or stalled.
bool probe(Session& s, Part& part) {
    const size_t length = part.prefix.size();
    s.choices = copyOf(part.prefix);
    s.reduction.changedAt = kNone;
    const bool finished = execute(s);
    if (!finished || s.execution.failed) {
        part.verdict = Verdict::Failed;
        part.failed = Failed{-1, s.execution.failure, s.execution.message, scheduleText(s)};
        return false;
    }
    part.probed = true;
    if (s.choices.size() > length) part.next = copyOf(s.choices[length]);
    part.stepKnown = length > 0 && !decidesWithin(s, length - 1);
    for (const Step& step : s.reduction.steps) {
        if (part.stepKnown && step.choice == static_cast<int>(length) - 1)
            part.step = step.footprint;
    }
    return true;
}

// Runs the first execution once more with every choice it made, as the next
// schedule of one search would replay most of it: a body that changes with
// the executions before it shows here, where each child process would see
// it no more. False, with `root` failing at its second execution, when it
// did not run as before.
bool again(Session& s, Part& root) {
    Prefix whole = copyOf(s.choices);
    for (Choice& choice : whole)
        choice.node.reset();
    s.choices = std::move(whole);
    s.reduction.changedAt = kNone;
    const bool finished = execute(s);
    if (finished && !s.execution.failed) return true;
    root.verdict = Verdict::Failed;
    root.executions = 2;
    root.failed = Failed{-1, s.execution.failure, s.execution.message, scheduleText(s)};
    return false;
}

bool asleepAt(const Node& node, size_t option) {
    return std::any_of(node.sleep.begin(), node.sleep.end(), [&node, option](const Asleep& entry) {
        return entry.key == node.keys[option];
    });
}

// The decision after `parent`'s prefix with `option` taken, as the search
// reaches it once the options before have been explored: in the reduced
// search those whose first step's footprint is known are done, so that they
// sleep in the subtree until a step conflicts with them (reduce::revisit).
// One whose first step makes decisions of its own is not: its subtree may
// hold executions where that step touches what the probe's did not, and
// asleep with the probe's footprint alone it would stay asleep past a step
// that conflicts with one of those. Left awake, its executions here are
// explored again.
Choice taking(const Part& parent, int option, const std::vector<Part>& siblings) {
    Choice choice = copyOf(parent.next);
    choice.chosen = option;
    if (choice.node == nullptr) return choice;
    Node& node = *choice.node;
    const size_t count = node.keys.size();
    node.backtrack.assign(count, 0);
    node.done.assign(count, 0);
    node.explored.assign(count, Footprint{});
    for (const Part& sibling : siblings) {
        if (!sibling.stepKnown) continue;
        const auto earlier = static_cast<size_t>(sibling.prefix.back().chosen);
        node.done[earlier] = 1;
        node.explored[earlier] = sibling.step;
    }
    node.backtrack[static_cast<size_t>(option)] = 1;
    node.done[static_cast<size_t>(option)] = 1;
    return choice;
}

// The children of `parent`, one per option of the decision after it, each
// probed until one fails (then `failed`). An option asleep there has no
// child: every execution that begins with it is equivalent to one explored
// in an earlier sibling's subtree, or elsewhere before.
std::vector<Part> expand(Session& s, const Part& parent, bool& failed) {
    std::vector<Part> children;
    for (int option = 0; option < parent.next.count; ++option) {
        const Node* node = parent.next.node.get();
        if (node != nullptr && asleepAt(*node, static_cast<size_t>(option))) continue;
        Part child;
        child.prefix = copyOf(parent.prefix);
        child.prefix.push_back(taking(parent, option, children));
        // A failing probe ends the split there (see split()).
        if (!failed) failed = !probe(s, child);
        children.push_back(std::move(child));
    }
    return children;
}

}  // namespace

// A failing probe ends the split. Its subtree is not handed out: it fails
// at its first execution, the probe, which is counted as that subtree's one
// execution. So a failure that a child process would not see again (a body
// that changes with the executions before it) is reported as it was found.
Split split(Session& s) {
    const Cuts cut = s.cut;
    const OneProcessor processor;
    std::vector<Part> parts(1);
    bool failed = !probe(s, parts.front()) || !again(s, parts.front());
    while (!failed && parts.size() < kSubtrees) {
        size_t at = parts.size();
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool grows = parts[i].probed && parts[i].next.count > 0;
            if (grows && (at == parts.size() || parts[i].prefix.size() < parts[at].prefix.size()))
                at = i;
        }
        if (at == parts.size()) break;
        std::vector<Part> children = expand(s, parts[at], failed);
        const auto place = parts.begin() + static_cast<std::ptrdiff_t>(at);
        parts.insert(parts.erase(place), std::make_move_iterator(children.begin()),
                     std::make_move_iterator(children.end()));
    }
    s.cut = cut;
    s.execution.failed = false;
    s.execution.failure = Failure::None;
    s.execution.message.clear();
    Split result;
    for (Part& part : parts) {
        if (part.verdict != Verdict::Complete) {
            result.failing = static_cast<long>(result.prefixes.size());
            result.verdict = part.verdict;
            result.executions = part.executions;
            result.failed = std::move(part.failed);
            result.failed.subtree = result.failing;
        }
        result.prefixes.push_back(std::move(part.prefix));
    }
    return result;
}

}  // namespace zylo::check::engine::parallel
