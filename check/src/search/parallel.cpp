// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The search split among processes (Options::workers): how it works, the
// memory the processes share, the children forked, the one call. Its parts:
// parallel_prefixes (the split), parallel_child (a child's work),
// parallel_records (the pipe), parallel_account (the parent's account).
//
// The tree of executions is cut into subtrees, each a fixed prefix of
// choices, by a rule that knows nothing of the number of workers: starting
// from the empty prefix, the shortest prefix that can grow is replaced by one
// prefix per option of the decision that follows it, until there are at
// least kSubtrees prefixes or none can grow. Each prefix is probed once, as
// it is made: its first execution, not counted, finds the decision after it
// and the footprint of the step its last choice began. The prefixes stay in
// the order the depth-first search would reach them.
//
// Forked processes take subtrees in that order, from a counter in shared
// memory, and explore each below its prefix (Session::floor keeps the next
// schedule from moving a choice of it). In the reduced search each turn of
// a prefix carries a node as one search would have it when it takes that
// option: every option is explored there, in index order, so the options
// before it are done, with their first step's footprint, and sleep in its
// subtree until a step conflicts with them (reduce::revisit); an option
// asleep where the prefix reaches it gets no subtree. An option whose first
// step makes decisions of its own (whether a notify finds its waiter timed
// out, a choose()) stays awake: the probe saw that step in one of its forms
// only. That is sound (sleep sets over options that are all explored, each
// with what its step touches in every execution below it), and explores
// somewhat more than one search, which explores only the options races owe.
// Each subtree's count and verdict go to shared memory, a failure's message
// and schedule through a pipe. The verdict is that of the first failing
// subtree in order, with the executions of every subtree before it and its
// own up to the failure: what one process exploring the subtrees in order
// would find. Subtrees after a failing one are not handed out, and those
// under way stop.

// Processes, not threads: the engine's state (the session, the pool of
// worker threads, the pinning to one processor) is per process, and a child
// gets its own copy. A child never prints and leaves with _exit, so that
// nothing of the parent's (buffers, exit handlers) runs twice.

#include "search/parallel.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

#include "search/parallel_common.h"
#include "search/session.h"
#include "search/strategy.h"
#include "zylo_check.h"

namespace zylo::check::engine {

bool splits(const Session& s) {
    return s.options.workers >= 1 && !s.replaying && s.options.search != Search::Random;
}

namespace parallel {
namespace {

// The processors this process may run on, for one child each.
std::vector<int> processors() {
    std::vector<int> found;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return found;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<size_t>(cpu), &allowed)) found.push_back(cpu);
    }
    return found;
}

Mapping mapReports(size_t count) {
    Mapping m;
    m.bytes = sizeof(Shared) + count * sizeof(Report);
    m.memory = mmap(nullptr, m.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m.memory == MAP_FAILED) return m;
    m.shared = new (m.memory) Shared;
    m.reports = reinterpret_cast<Report*>(static_cast<char*>(m.memory) + sizeof(Shared));
    for (size_t i = 0; i < count; ++i)
        new (m.reports + i) Report;
    return m;
}

// A failing probe's subtree is reported at once and not handed out.
void reportFailingProbe(const Split& cut, Mapping& m) {
    if (cut.failing < 0) return;
    m.shared->handed = cut.failing;
    m.shared->failedAt.store(cut.failing);
    Report& failing = m.reports[cut.failing];
    failing.executions = cut.executions;
    failing.verdict = static_cast<int>(cut.verdict);
    failing.state.store(static_cast<int>(Slot::Reported));
}

// Forks `workers` children on the subtrees, into `children`.
void startChildren(Session& s, Strategy& search, Mapping& m, const std::vector<Prefix>& prefixes,
                   int workers, const Clock& clock, Children& children) {
    const std::vector<int> cpus = processors();
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fflush(stderr));
    for (int k = 0; k < workers; ++k) {
        int ends[2];
        if (pipe(ends) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            for (int fd : children.pipes)
                close(fd);
            const int cpu = cpus.empty() ? -1 : cpus[static_cast<size_t>(k) % cpus.size()];
            child(s, search, *m.shared, m.reports, prefixes, cpu, ends[1], clock);
        }
        close(ends[1]);
        if (pid < 0) {
            close(ends[0]);
            break;
        }
        children.pids.push_back(pid);
        children.pipes.push_back(ends[0]);
    }
}

}  // namespace
}  // namespace parallel

Verdict exploreSplit(Session& s, Strategy& search, Result& result, const Clock& clock) {
    const parallel::Split cut = parallel::split(s);
    const size_t count = cut.prefixes.size();
    parallel::Mapping m = parallel::mapReports(count);
    if (m.memory == MAP_FAILED) return Verdict::BudgetExhausted;
    m.shared->failedAt.store(static_cast<long>(count));
    // The budget counts the executions of earlier bounds too.
    m.shared->spent.store(result.executions + s.redundantExecutions);
    m.shared->handed = static_cast<long>(count);
    parallel::reportFailingProbe(cut, m);
    const int workers =
        static_cast<int>(std::min(static_cast<long>(s.options.workers), m.shared->handed));
    parallel::Children children;
    parallel::startChildren(s, search, m, cut.prefixes, workers, clock, children);
    std::vector<parallel::Failed> failures =
        parallel::parseRecords(parallel::collect(children, *m.shared, m.reports));
    if (cut.failing >= 0) failures.push_back(cut.failed);
    s.floor = 0;
    const Verdict verdict = children.pids.empty() && workers > 0
                                ? Verdict::BudgetExhausted
                                : parallel::account(s, result, m, cut.prefixes, failures);
    munmap(m.memory, m.bytes);
    return verdict;
}

}  // namespace zylo::check::engine
