// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the files of the split search share (parallel.cpp and its
// parallel_*.cpp): the prefixes, the memory the processes share, the
// failures they report, and the calls one makes into another. Internal to
// search/.

#ifndef ZYLO_CHECK_SRC_SEARCH_PARALLEL_COMMON_H
#define ZYLO_CHECK_SRC_SEARCH_PARALLEL_COMMON_H

#include <sys/mman.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "model/execution.h"
#include "search/decisions.h"
#include "search/session.h"
#include "zylo_check.h"

namespace zylo::check::engine {

class Strategy;
class Clock;

namespace parallel {

using Prefix = std::vector<Choice>;

// Died: the process exploring it ended before it reported, as its wait
// status tells (written by the parent).
enum class Slot : int { Open, Reported, Stopped, Died };

// One subtree's outcome, written by the child that explored it.
struct Report {
    std::atomic<int> state{static_cast<int>(Slot::Open)};
    std::atomic<pid_t> taker{0};  // the child exploring it
    int status = 0;               // for Died: the child's wait status
    long executions = 0;
    long redundant = 0;
    int verdict = 0;
    Cuts cut;
};

// The memory the processes share.
struct Shared {
    std::atomic<long> next{0};      // the next subtree to hand out
    std::atomic<long> failedAt{0};  // the first failing subtree so far
    std::atomic<long> spent{0};     // executions, for the budget
    long handed = 0;                // subtrees below this many are handed out
};

// The memory the processes of a split share: the counters, then one report
// per subtree.
struct Mapping {
    void* memory = MAP_FAILED;
    size_t bytes = 0;
    Shared* shared = nullptr;
    Report* reports = nullptr;
};

// A failing execution, as a child reports it or a probe found it.
struct Failed {
    long subtree = -1;
    Failure failure = Failure::None;
    std::string message;
    std::string schedule;
};

// The prefixes in depth-first order, and the one whose probe failed, if any.
struct Split {
    std::vector<Prefix> prefixes;
    long failing = -1;
    Verdict verdict = Verdict::Complete;
    long executions = 0;
    Failed failed;
};

// The children under way: the pid of each, the read end of its pipe.
struct Children {
    std::vector<pid_t> pids;
    std::vector<int> pipes;
};

// Lowers `target` to `value` unless it is lower already.
inline void lower(std::atomic<long>& target, long value) {
    long seen = target.load();
    while (value < seen && !target.compare_exchange_weak(seen, value)) {
    }
}

// parallel_prefixes.cpp: a choice of a prefix, with its node (the reduced
// search's) when it has one; a prefix so copied; the tree cut into probed
// prefixes.
Choice copyOf(const Choice& choice);
Prefix copyOf(const Prefix& prefix);
Split split(Session& s);

// parallel_records.cpp: a failure's record written whole to the pipe
// `fd`; the record of subtree `subtree`'s failure in `s`; the records a
// child wrote, in order.
void writeAll(int fd, const std::string& text);
std::string recordOf(long subtree, const Session& s);
std::vector<Failed> parseRecords(const std::string& text);

// parallel_child.cpp: a forked child's work, subtrees from the shared
// counter until none is left, on `processor` (-1: any), its failures'
// records to `pipe`; it never returns.
[[noreturn]] void child(Session& s, Strategy& search, Shared& shared, Report* reports,
                        const std::vector<Prefix>& prefixes, int processor, int pipe,
                        const Clock& clock);

// parallel_account.cpp: every child's pipe read to its end and every child
// reaped; one process's account of the subtrees, into `result`.
std::string collect(Children& children, Shared& shared, Report* reports);
Verdict account(Session& s, Result& result, const Mapping& m, const std::vector<Prefix>& prefixes,
                const std::vector<Failed>& failures);

}  // namespace parallel

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_PARALLEL_COMMON_H
