// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The parent's account of a split search: the children's pipes read and
// the children reaped, a death or a lost record made a crash, the failing
// execution rebuilt, and the subtrees' outcomes added up in order.

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/execution.h"
#include "search/drive.h"
#include "search/parallel_common.h"
#include "search/schedule.h"
#include "search/session.h"
#include "search/strategy.h"
#include "zylo_check.h"

namespace zylo::check::engine::parallel {
namespace {

// A child that ended without reporting its subtree died there: its subtree
// is marked so, and the subtrees after it are not needed.
void reap(pid_t pid, Shared& shared, Report* reports) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    // Its subtree, or one handed out that no child took yet: it died
    // between taking the subtree and writing its pid.
    for (const pid_t taker : {pid, pid_t{0}}) {
        const long handed = std::min(shared.next.load(), shared.handed);
        for (long index = 0; index < handed; ++index) {
            Report& report = reports[index];
            if (report.taker.load() != taker || report.state.load() != static_cast<int>(Slot::Open))
                continue;
            report.status = status;
            report.state.store(static_cast<int>(Slot::Died));
            lower(shared.failedAt, index);
            return;
        }
    }
}

}  // namespace

// Reads every child's pipe to its end, reaping each child as its pipe
// closes (the child is ending), so that a death stops the subtrees after
// it at once. A pipe read only after waitpid could fill and block its
// writer for good.
std::string collect(Children& children, Shared& shared, Report* reports) {
    std::string text;
    std::vector<pollfd> open;
    std::vector<pid_t> owners = children.pids;
    open.reserve(children.pipes.size());
    for (int fd : children.pipes)
        open.push_back(pollfd{fd, POLLIN, 0});
    while (!open.empty()) {
        if (poll(open.data(), open.size(), -1) < 0 && errno != EINTR) break;
        for (size_t i = open.size(); i-- > 0;) {
            if (open[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(open[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(open[i].fd);
                reap(owners[i], shared, reports);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const pid_t pid : owners)
        reap(pid, shared, reports);
    children.pipes.clear();
    return text;
}

namespace {

// How a child ended, from its wait status.
std::string deathOf(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return "was killed by " + (name != nullptr ? "SIG" + std::string(name)
                                                   : "signal " + std::to_string(WTERMSIG(status)));
    }
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// A failure of subtree `index` whose schedule never came back, with the
// subtree's own prefix for its token.
void reportLost(Session& s, const std::string& what, long index, size_t count,
                const Prefix& prefix) {
    Execution& r = s.execution;
    r.events.clear();
    r.preemptions = 0;
    r.spuriousWakes = 0;
    r.failed = true;
    r.failure = Failure::Crash;
    r.message = "the process exploring subtree " + std::to_string(index + 1) + " of " +
                std::to_string(count) + " " + what +
                ": no trace; the token reaches that subtree and replays its first execution";
    Event event;
    event.what = What::Violation;
    r.events.push_back(event);
    s.choices = copyOf(prefix);
    s.depth = prefix.size();
}

// A subtree whose process died before it reported: a crash.
void reportDeath(Session& s, const Report& report, long index, size_t count, const Prefix& prefix) {
    reportLost(s, deathOf(report.status) + " before it reported", index, count, prefix);
}

// A subtree that failed, but whose failure's record did not come through
// the pipe: a crash too, never a pass.
void lostReport(Session& s, long index, size_t count, const Prefix& prefix) {
    reportLost(s, "found a failure whose report was lost", index, count, prefix);
}

// Rebuilds the failing execution in this process, for the report: one
// execution with the failing schedule, as a replay runs it.
void rebuild(Session& s, const Failed& failed) {
    s.choices.clear();
    s.floor = 0;
    const bool parsed = parseSchedule(failed.schedule, s.choices);
    const std::unique_ptr<Strategy> replay = replaySearch();
    Strategy* const search = s.strategy;
    s.strategy = replay.get();
    s.replaying = true;
    if (parsed) execute(s);
    s.replaying = false;
    s.strategy = search;
    if (!s.execution.failed || s.execution.failure != failed.failure) {
        // Not the same failure again: the child's account stands.
        s.execution.failed = true;
        s.execution.failure = failed.failure;
        s.execution.message = failed.message;
        s.execution.details.clear();
    }
}

// The executions of the subtrees from `first` on that were explored, to
// the result: a budget that ran out counts every process's.
void addExplored(Session& s, Result& result, const Mapping& m, size_t first, size_t count) {
    for (size_t i = first; i < count; ++i) {
        const Report& report = m.reports[i];
        const int state = report.state.load();
        if (state != static_cast<int>(Slot::Reported) && state != static_cast<int>(Slot::Stopped))
            continue;
        result.executions += report.executions;
        s.redundantExecutions += report.redundant;
    }
}

}  // namespace

// One process's account: the subtrees in order up to the first that did not
// explore to its end, and the failure of that one, if it failed; when that
// one ran out of budget, the executions of all.
Verdict account(Session& s, Result& result, const Mapping& m, const std::vector<Prefix>& prefixes,
                const std::vector<Failed>& failures) {
    const size_t count = prefixes.size();
    for (size_t i = 0; i < count; ++i) {
        const Report& report = m.reports[i];
        if (report.state.load() == static_cast<int>(Slot::Died)) {
            // Its executions so far, and the one it died in.
            result.executions += report.executions + 1;
            s.redundantExecutions += report.redundant;
            reportDeath(s, report, static_cast<long>(i), count, prefixes[i]);
            return Verdict::Failed;
        }
        if (report.state.load() != static_cast<int>(Slot::Reported)) {
            // Not handed out: the budget ran out first.
            addExplored(s, result, m, i + 1, count);
            return Verdict::BudgetExhausted;
        }
        result.executions += report.executions;
        s.redundantExecutions += report.redundant;
        s.cut.add(report.cut);
        const auto verdict = static_cast<Verdict>(report.verdict);
        if (verdict == Verdict::Complete) continue;
        if (verdict == Verdict::BudgetExhausted) addExplored(s, result, m, i + 1, count);
        if (verdict == Verdict::Failed) {
            const auto failed =
                std::find_if(failures.begin(), failures.end(),
                             [i](const Failed& f) { return f.subtree == static_cast<long>(i); });
            if (failed != failures.end()) {
                rebuild(s, *failed);
            } else {
                lostReport(s, static_cast<long>(i), count, prefixes[i]);
            }
        }
        return verdict;
    }
    return Verdict::Complete;
}

}  // namespace zylo::check::engine::parallel
