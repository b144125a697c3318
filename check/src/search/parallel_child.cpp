// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A forked child of the split search: subtrees from the shared counter,
// each explored by the driver's loop below its prefix against the budget
// all processes share.

#include <sched.h>
#include <unistd.h>

#include <vector>

#include "platform/calls.h"
#include "search/drive.h"
#include "search/footprint.h"
#include "search/parallel_common.h"
#include "search/session.h"
#include "search/strategy.h"
#include "threads/turns.h"
#include "zylo_check.h"

namespace zylo::check::engine::parallel {
namespace {

// A subtree's count: its own report, and the executions of every process
// against the budget. A failure in an earlier subtree stops it: it is not
// needed after all. An execution takes its place in the budget before it
// runs, so that the processes together run no more than the budget
// allows, however their executions interleave.
class Share final : public Tally {
  public:
    Share(Shared& shared, Report& report, long index)
        : shared_(shared), report_(report), index_(index) {}

    void count(bool counted) override {
        ++(counted ? report_.executions : report_.redundant);
    }

    bool exhausted(const Options& options, double seconds) const override {
        if (shared_.failedAt.load() < index_ || overBudget(options, 0, seconds)) return true;
        return overBudget(options, shared_.spent.fetch_add(1), seconds);
    }

  private:
    Shared& shared_;
    Report& report_;
    long index_;
};

// Explores subtree `index` below `prefix` in this (child) process: the
// driver's loop with the prefix fixed.
Verdict exploreSubtree(Session& s, Strategy& search, Shared& shared, long index,
                       const Prefix& prefix, Report& report, const Clock& clock) {
    s.choices = copyOf(prefix);
    s.floor = prefix.size();
    s.reduction.changedAt = kNone;
    s.cut = Cuts{};
    Share tally(shared, report, index);
    if (tally.exhausted(s.options, clock.seconds())) return Verdict::BudgetExhausted;
    // Each process's own progress lines would interleave with the others'.
    s.options.progress = false;
    return drive(s, search, tally, clock);
}

}  // namespace

// A child's work: subtrees from the shared counter until none is left.
[[noreturn]] void child(Session& s, Strategy& search, Shared& shared, Report* reports,
                        const std::vector<Prefix>& prefixes, int processor, int pipe,
                        const Clock& clock) {
    forgetWorkers();
    if (processor >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<size_t>(processor), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    {
        const OneProcessor pin;
        const long count = shared.handed;
        for (long index = shared.next.fetch_add(1);
             index < count && index <= shared.failedAt.load(); index = shared.next.fetch_add(1)) {
            Report& report = reports[index];
            report.taker.store(getpid());
            const Verdict verdict = exploreSubtree(
                s, search, shared, index, prefixes[static_cast<size_t>(index)], report, clock);
            report.verdict = static_cast<int>(verdict);
            report.cut = s.cut;
            if (verdict == Verdict::Failed) {
                writeAll(pipe, recordOf(index, s));
                lower(shared.failedAt, index);
            }
            report.state.store(
                static_cast<int>(shared.failedAt.load() < index ? Slot::Stopped : Slot::Reported));
            if (verdict == Verdict::BudgetExhausted || s.stalled) break;
        }
    }
    close(pipe);
    // The real one: the exploration under way in the parent is not this
    // process's to cut short (crash.cpp).
    calls::real(calls::Call::ExitUnderscore, _exit)(0);
    __builtin_unreachable();
}

}  // namespace zylo::check::engine::parallel
