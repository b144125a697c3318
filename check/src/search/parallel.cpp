// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The search split among processes (Options::workers).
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
// asleep where the prefix reaches it gets no subtree. That is sound (sleep
// sets over options that are all explored), and explores somewhat more than
// one search, which explores only the options races owe. Each subtree's
// count and verdict go to shared memory, a failure's message and schedule
// through a pipe. The verdict is that of the first failing subtree in order,
// with the executions of every subtree before it and its own up to the
// failure: what one process exploring the subtrees in order would find.
// Subtrees after a failing one are not handed out, and those under way stop.

// Processes, not threads: the engine's state (the session, the pool of
// worker threads, the pinning to one processor) is per process, and a child
// gets its own copy. A child never prints and leaves with _exit, so that
// nothing of the parent's (buffers, exit handlers) runs twice.

#include "search/parallel.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "platform/calls.h"
#include "search/decisions.h"
#include "search/drive.h"
#include "search/footprint.h"
#include "search/schedule.h"
#include "search/session.h"
#include "search/strategy.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

constexpr size_t kSubtrees = 64;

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

// A failing execution, as a child reports it or a probe found it.
struct Failed {
    long subtree = -1;
    Failure failure = Failure::None;
    std::string message;
    std::string schedule;
};

// A prefix of the split, and what its probe found: the decision after it
// (`next.count` 0 when there is none), and the footprint of the step its
// last choice began.
struct Part {
    Prefix prefix;
    bool probed = false;  // false: its probe failed, or a failing one came before
    Choice next;
    bool stepSeen = false;
    Footprint step;
    Verdict verdict = Verdict::Complete;  // Failed: its probe failed or stalled
    long executions = 1;                  // then: its executions, to the failure
    Failed failed;
};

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
    for (const Step& step : s.reduction.steps) {
        if (length == 0 || step.choice != static_cast<int>(length) - 1) continue;
        part.stepSeen = true;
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
        if (!sibling.stepSeen) continue;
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

// The prefixes in depth-first order, and the one whose probe failed, if any.
struct Split {
    std::vector<Prefix> prefixes;
    long failing = -1;
    Verdict verdict = Verdict::Complete;
    long executions = 0;
    Failed failed;
};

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

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

// A failure's record on the pipe: "<subtree> <failure> <length>\n<message>"
// then "<length>\n<schedule>".
std::string recordOf(long subtree, const Session& s) {
    const std::string schedule = scheduleText(s);
    return std::to_string(subtree) + " " + std::to_string(static_cast<int>(s.execution.failure)) +
           " " + std::to_string(s.execution.message.size()) + "\n" + s.execution.message +
           std::to_string(schedule.size()) + "\n" + schedule;
}

// The records a child wrote, in order.
std::vector<Failed> parseRecords(const std::string& text) {
    std::vector<Failed> records;
    size_t at = 0;
    auto number = [&text, &at](char end) {
        const size_t stop = text.find(end, at);
        if (stop == std::string::npos) return -1L;
        const long value = std::strtol(text.c_str() + at, nullptr, 10);
        at = stop + 1;
        return value;
    };
    while (at < text.size()) {
        Failed record;
        record.subtree = number(' ');
        record.failure = static_cast<Failure>(number(' '));
        const long length = number('\n');
        if (record.subtree < 0 || length < 0) break;
        record.message = text.substr(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        const long scheduleLength = number('\n');
        if (scheduleLength < 0) break;
        record.schedule = text.substr(at, static_cast<size_t>(scheduleLength));
        at += static_cast<size_t>(scheduleLength);
        records.push_back(std::move(record));
    }
    return records;
}

// Lowers `target` to `value` unless it is lower already.
void lower(std::atomic<long>& target, long value) {
    long seen = target.load();
    while (value < seen && !target.compare_exchange_weak(seen, value)) {
    }
}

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
    return drive(s, search, tally, clock);
}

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

// The children under way: the pid of each, the read end of its pipe.
struct Children {
    std::vector<pid_t> pids;
    std::vector<int> pipes;
};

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

}  // namespace

bool splits(const Session& s) {
    return s.options.workers >= 1 && !s.replaying && s.options.search != Search::Random;
}

namespace {

// The memory the processes of a split share: the counters, then one report
// per subtree.
struct Mapping {
    void* memory = MAP_FAILED;
    size_t bytes = 0;
    Shared* shared = nullptr;
    Report* reports = nullptr;
};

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

}  // namespace

Verdict exploreSplit(Session& s, Strategy& search, Result& result, const Clock& clock) {
    const Split cut = split(s);
    const size_t count = cut.prefixes.size();
    Mapping m = mapReports(count);
    if (m.memory == MAP_FAILED) return Verdict::BudgetExhausted;
    m.shared->failedAt.store(static_cast<long>(count));
    // The budget counts the executions of earlier bounds too.
    m.shared->spent.store(result.executions + s.redundantExecutions);
    m.shared->handed = static_cast<long>(count);
    reportFailingProbe(cut, m);
    const int workers =
        static_cast<int>(std::min(static_cast<long>(s.options.workers), m.shared->handed));
    Children children;
    startChildren(s, search, m, cut.prefixes, workers, clock, children);
    std::vector<Failed> failures = parseRecords(collect(children, *m.shared, m.reports));
    if (cut.failing >= 0) failures.push_back(cut.failed);
    s.floor = 0;
    const Verdict verdict = children.pids.empty() && workers > 0
                                ? Verdict::BudgetExhausted
                                : account(s, result, m, cut.prefixes, failures);
    munmap(m.memory, m.bytes);
    return verdict;
}

}  // namespace zylo::check::engine
