// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Every benchmark case, declared once: what it measures, which
// implementations it compares, how it runs, and the targets it is held to.
// zylo_bench registers its benchmarks from this list and zylo_bench_ops its
// counting loops; `zylo_bench --cases` prints it for scripts/bench_report.py,
// which takes from it the report's descriptions and order, the targets and the
// README's summary, and `zylo_bench_ops list` prints the counting loops with
// their lengths for scripts/bench.sh. Nothing else lists the cases (the
// report's notes on thread creation name the two cases they discuss).
//
// Adding a case:
// 1. Its implementations, if it compares an operation that no family has
//    yet, go into impls.h as a new family: one type each, naming itself in
//    kName, listed library first, raw POSIX threads second (the reference of
//    every ratio), then the peers.
// 2. Its declaration goes here: a struct with kDeclaration, Implementations,
//    and either an Op or a Body. An Op makes a single-thread case: a template
//    over the implementation that holds the implementation's object and what
//    it checks, with step() for one call and ok() for the check after the
//    loop; zylo_bench times it and zylo_bench_ops counts it. A Body makes a
//    case on several threads: a tag type whose loop bench_main.cpp defines,
//    which a new kind of loop adds there.
// 3. Its name goes into Cases below, where the report is to show it.
// Both programs, scripts/bench.sh and the report pick it up from there. An
// implementation that the report has no label for is shown under its kName.

#ifndef ZYLO_BENCH_CASES_H
#define ZYLO_BENCH_CASES_H

#include <optional>
#include <type_traits>

#include "impls.h"

namespace bench {

// ---------------------------------------------------------------------------
// The declaration
// ---------------------------------------------------------------------------

enum class Shape {
    // One thread: timed by zylo_bench, and counted by zylo_bench_ops.
    kSingleThread,
    // The framework runs the loop on 2, 4 and, on a larger machine, all
    // cores; "*" in the name stands for that thread count.
    kFrameworkThreads,
    // Round trips between the benchmark thread and a partner, pinned to two
    // cores or both to one.
    kPingPong,
};

// The two lengths a counted loop runs at: the difference of their counts,
// divided by the difference of the lengths, leaves the program's start and
// exit out.
struct LoopLengths {
    long shorter;
    long longer;
};
inline constexpr LoopLengths kLoopLengths{1000, 3000};

// Long enough that no timed wait ever runs out, even on a slow, loaded
// machine; its length costs nothing.
inline constexpr unsigned int kTimeoutMs = 5000;

// The time targets: the library within 3% of raw POSIX threads where
// threads meet, and within 5% for a thread's creation and join.
inline constexpr double kTimeTargetOnThreads = 1.03;
inline constexpr double kTimeTargetThreadStart = 1.05;

struct Declaration {
    const char* name;
    const char* measures;  // the report's description; "*" as in the name
    Shape shape = Shape::kSingleThread;
    // The library's time over raw POSIX threads', the median of the paired
    // ratios; for the cases whose time is more than a call's noise.
    std::optional<double> timeTarget = std::nullopt;
    // The library's instructions less raw POSIX threads', per operation, on
    // each instruction set; for the single-thread cases that time cannot
    // judge.
    std::optional<int> instructionTarget = std::nullopt;
    int summaryRow = 0;  // its row in the README's summary, from 1; 0: not there
    // Its loop starts threads: it may allocate, as starting a thread does,
    // and its counts are split between the threads.
    bool startsThreads = false;
    // One operation is one iteration of every thread together (a barrier
    // round), not one iteration of any thread.
    bool timedPerRound = false;
    // The two lengths a single-thread case is counted at.
    LoopLengths lengths = kLoopLengths;
    // Its waits' timeout; 0: none.
    unsigned int timeoutMs = 0;
    // A ping-pong with both threads on one core.
    bool oneCore = false;
    // What its failed check says.
    const char* failure = "the operation misbehaved";
};

// ---------------------------------------------------------------------------
// The operations of the single-thread cases. An operation holds the
// implementation's object and what it checks, and step() hands out one call
// of it: a closure over references to those members, the shape of a caller's
// loop body, which reaches each variable on its own. (The same calls written
// as a member function, reaching the members through the one object, let
// the compiler fold the check into the call's branches differently, which
// changes the counts on arm64.) ok() says after the loop whether every call
// behaved. zylo_bench times the step and zylo_bench_ops counts it, so both
// measure the same code.
// ---------------------------------------------------------------------------

// Returns false when the free mutex could not be taken.
template <class Mutex>
bool tryLockUnlock(Mutex& mutex) {
    if (!mutex.tryLock()) return false;
    mutex.unlock();
    return true;
}

// A set followed by a wait that finds it pending and so never blocks.
// Returns false when the wait did not consume the set.
template <class Signal>
bool setThenWait(Signal& signal, unsigned int timeoutMs) {
    signal.set();
    return signal.wait(timeoutMs);
}

template <class Mutex>
struct LockThenUnlock {
    Mutex mutex;
    auto step() {
        return [&mutex = mutex] {
            mutex.lock();
            mutex.unlock();
        };
    }
    bool ok() const {
        return true;
    }
};

template <class Mutex>
struct TryLockThenUnlock {
    Mutex mutex;
    bool allTaken = true;
    auto step() {
        return [&allTaken = allTaken, &mutex = mutex] { allTaken &= tryLockUnlock(mutex); };
    }
    bool ok() const {
        return allTaken;
    }
};

template <class Signal, unsigned int kWaitTimeoutMs>
struct SetThenWait {
    Signal signal;
    bool allConsumed = true;
    auto step() {
        return [&allConsumed = allConsumed, &signal = signal] {
            allConsumed &= setThenWait(signal, kWaitTimeoutMs);
        };
    }
    bool ok() const {
        return allConsumed;
    }
};

// A set or broadcast that finds nobody waiting.
template <class Object>
struct Set {
    Object object;
    auto step() {
        return [&object = object] { object.set(); };
    }
    bool ok() const {
        return true;
    }
};

template <class Object>
struct Broadcast {
    Object object;
    auto step() {
        return [&object = object] { object.broadcast(); };
    }
    bool ok() const {
        return true;
    }
};

// Each thread ends with the next code of a cycle, so that a lost or stale
// exit code shows.
template <class Thread>
struct CreateThenJoin {
    int code = 0;
    bool allCodes = true;
    auto step() {
        return [&code = code, &allCodes = allCodes] {
            code = (code + 1) & 0xff;
            allCodes &= Thread::run(code) == code;
        };
    }
    bool ok() const {
        return allCodes;
    }
};

// Only the latest answer is checked, after the loop, so that the check adds
// nothing to a call; it starts valid, so that a loop of no calls passes.
template <class Clock>
struct ReadClock {
    unsigned long latest = 1;
    auto step() {
        return [&latest = latest] { latest = Clock::now(); };
    }
    bool ok() const {
        return latest != 0;
    }
};

template <class Cores>
struct CountCores {
    long latest = 1;
    auto step() {
        return [&latest = latest] { latest = Cores::count(); };
    }
    bool ok() const {
        return latest >= 1;
    }
};

// The loops of the cases on several threads, defined in bench_main.cpp.
struct CounterLoop;
struct BarrierLoop;
struct SignalPingPongLoop;
struct ConditionPingPongLoop;

// ---------------------------------------------------------------------------
// The cases
// ---------------------------------------------------------------------------

struct LockUnlock {
    static constexpr Declaration kDeclaration{
        .name = "lock_unlock",
        .measures = "mutex lock + unlock, uncontended",
        .instructionTarget = 10,
        .summaryRow = 1,
    };
    using Implementations = Mutexes;
    template <class Mutex>
    using Op = LockThenUnlock<Mutex>;
};

struct TryLockUnlock {
    static constexpr Declaration kDeclaration{
        .name = "trylock_unlock",
        .measures = "mutex try-lock + unlock, uncontended",
        .instructionTarget = 10,
        .failure = "a try-lock of a free mutex failed",
    };
    using Implementations = Mutexes;
    template <class Mutex>
    using Op = TryLockThenUnlock<Mutex>;
};

// Every thread increments one counter under the lock.
struct Counter {
    static constexpr Declaration kDeclaration{
        .name = "counter_*t",
        .measures = "counter under the lock, * threads",
        .shape = Shape::kFrameworkThreads,
        .timeTarget = kTimeTargetOnThreads,
        .failure = "lost increments",
    };
    using Implementations = Mutexes;
    using Body = CounterLoop;
};

struct SignalSetWait {
    static constexpr Declaration kDeclaration{
        .name = "signal_set_wait",
        .measures = "signal set, then a wait that finds it set",
        .instructionTarget = 16,
        .summaryRow = 2,
        .failure = "a wait did not consume the pending set",
    };
    using Implementations = Signals;
    template <class Signal>
    using Op = SetThenWait<Signal, kDeclaration.timeoutMs>;
};

struct SignalSetWaitTimed {
    static constexpr Declaration kDeclaration{
        .name = "signal_set_wait_timed",
        .measures = "the same, the wait with a timeout",
        .instructionTarget = 16,
        .timeoutMs = kTimeoutMs,
        .failure = "a wait did not consume the pending set",
    };
    using Implementations = Signals;
    template <class Signal>
    using Op = SetThenWait<Signal, kDeclaration.timeoutMs>;
};

struct SignalBroadcast {
    static constexpr Declaration kDeclaration{
        .name = "signal_broadcast",
        .measures = "signal broadcast, nobody waiting",
    };
    using Implementations = Signals;
    template <class Signal>
    using Op = Broadcast<Signal>;
};

struct ConditionSet {
    static constexpr Declaration kDeclaration{
        .name = "condition_set",
        .measures = "condition set, nobody waiting",
        .summaryRow = 3,
    };
    using Implementations = Conditions;
    template <class Condition>
    using Op = Set<Condition>;
};

struct ConditionBroadcast {
    static constexpr Declaration kDeclaration{
        .name = "condition_broadcast",
        .measures = "condition broadcast, nobody waiting",
    };
    using Implementations = Conditions;
    template <class Condition>
    using Op = Broadcast<Condition>;
};

// The benchmark thread sets one signal and waits on another, which its
// partner sets in answer.
struct SignalPingPongCase {
    using Implementations = Signals;
    using Body = SignalPingPongLoop;
};

struct SignalPingPong2Cores : SignalPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "signal_pingpong_2cores",
        .measures = "signal ping-pong, two cores",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .failure = "a ping-pong wait returned without a set",
    };
};

struct SignalPingPongTimed2Cores : SignalPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "signal_pingpong_timed_2cores",
        .measures = "signal ping-pong with timeouts, two cores",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .timeoutMs = kTimeoutMs,
        .failure = "a ping-pong wait returned without a set",
    };
};

struct SignalPingPong1Core : SignalPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "signal_pingpong_1core",
        .measures = "signal ping-pong, one core",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .oneCore = true,
        .failure = "a ping-pong wait returned without a set",
    };
};

struct SignalPingPongTimed1Core : SignalPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "signal_pingpong_timed_1core",
        .measures = "signal ping-pong with timeouts, one core",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .timeoutMs = kTimeoutMs,
        .oneCore = true,
        .failure = "a ping-pong wait returned without a set",
    };
};

// The two threads take turns under one mutex, each setting the condition for
// the other.
struct ConditionPingPongCase {
    using Implementations = Conditions;
    using Body = ConditionPingPongLoop;
};

struct ConditionPingPong2Cores : ConditionPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "condition_pingpong_2cores",
        .measures = "condition ping-pong, two cores",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .failure = "ping-pong moves went missing",
    };
};

struct ConditionPingPongTimed2Cores : ConditionPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "condition_pingpong_timed_2cores",
        .measures = "condition ping-pong with timeouts, two cores",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .timeoutMs = kTimeoutMs,
        .failure = "ping-pong moves went missing",
    };
};

struct ConditionPingPong1Core : ConditionPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "condition_pingpong_1core",
        .measures = "condition ping-pong, one core",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .oneCore = true,
        .failure = "ping-pong moves went missing",
    };
};

struct ConditionPingPongTimed1Core : ConditionPingPongCase {
    static constexpr Declaration kDeclaration{
        .name = "condition_pingpong_timed_1core",
        .measures = "condition ping-pong with timeouts, one core",
        .shape = Shape::kPingPong,
        .timeTarget = kTimeTargetOnThreads,
        .timeoutMs = kTimeoutMs,
        .oneCore = true,
        .failure = "ping-pong moves went missing",
    };
};

// Every thread passes the barrier once per iteration.
struct Barrier {
    static constexpr Declaration kDeclaration{
        .name = "barrier_*t",
        .measures = "barrier round, * threads",
        .shape = Shape::kFrameworkThreads,
        .timeTarget = kTimeTargetOnThreads,
        .timedPerRound = true,
        .failure = "wrong barrier rounds",
    };
    using Implementations = Barriers;
    using Body = BarrierLoop;
};

// Fewer, longer iterations: each one starts and ends a thread.
inline constexpr LoopLengths kThreadLoopLengths{200, 600};

struct ThreadCreateJoin {
    static constexpr Declaration kDeclaration{
        .name = "thread_create_join",
        .measures = "thread create + join with an exit code",
        .timeTarget = kTimeTargetThreadStart,
        .summaryRow = 5,
        .startsThreads = true,
        .lengths = kThreadLoopLengths,
        .failure = "a thread's exit code was lost",
    };
    using Implementations = Threads<false>;
    template <class Thread>
    using Op = CreateThenJoin<Thread>;
};

struct ThreadCreateJoinAlloc {
    static constexpr Declaration kDeclaration{
        .name = "thread_create_join_alloc",
        .measures = "the same, the routine taking and freeing one heap block",
        .timeTarget = kTimeTargetThreadStart,
        .summaryRow = 6,
        .startsThreads = true,
        .lengths = kThreadLoopLengths,
        .failure = "a thread's exit code was lost",
    };
    using Implementations = Threads<true>;
    template <class Thread>
    using Op = CreateThenJoin<Thread>;
};

struct TimeRead {
    static constexpr Declaration kDeclaration{
        .name = "time_read",
        .measures = "one wall-clock read",
        .instructionTarget = 10,
        .summaryRow = 4,
        .failure = "a wall-clock read returned 0",
    };
    using Implementations = Clocks;
    template <class Clock>
    using Op = ReadClock<Clock>;
};

struct CoreCount {
    static constexpr Declaration kDeclaration{
        .name = "core_count",
        .measures = "one online-processor count",
        .instructionTarget = 10,
        .failure = "a processor count was below 1",
    };
    using Implementations = CoreCounts;
    template <class Cores>
    using Op = CountCores<Cores>;
};

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

template <class... Entries>
struct CaseList {};

// Two lists of cases of the same length, shown one list after the other but
// run pairwise: the first of each, then the second of each, and so on.
template <class First, class Second>
struct RunInterleaved {};

// Every case, in the report's order. The ping-pongs run setting by setting,
// the signal's next to the condition's, as they always have: the run order
// decides which of the seeded shuffles each case gets, so keeping it keeps
// a new run's rounds comparable with those of earlier ones.
using SignalPingPongs = CaseList<SignalPingPong2Cores, SignalPingPongTimed2Cores,
                                 SignalPingPong1Core, SignalPingPongTimed1Core>;
using ConditionPingPongs = CaseList<ConditionPingPong2Cores, ConditionPingPongTimed2Cores,
                                    ConditionPingPong1Core, ConditionPingPongTimed1Core>;
using Cases =
    CaseList<LockUnlock, TryLockUnlock, Counter, SignalSetWait, SignalSetWaitTimed, SignalBroadcast,
             ConditionSet, ConditionBroadcast, RunInterleaved<SignalPingPongs, ConditionPingPongs>,
             Barrier, ThreadCreateJoin, ThreadCreateJoinAlloc, TimeRead, CoreCount>;

// ---------------------------------------------------------------------------
// Walking the list: visit(std::type_identity<Case>{}) for every case.
// ---------------------------------------------------------------------------

constexpr bool sameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A "*" in the name stands for the thread count of a case on the
// framework's threads, and only there.
constexpr bool nameFitsShape(const Declaration& declaration) {
    bool star = false;
    for (const char* c = declaration.name; *c != '\0'; ++c)
        star = star || *c == '*';
    return star == (declaration.shape == Shape::kFrameworkThreads);
}

// Every ratio is the library's over raw POSIX threads', and the report finds
// them first and second.
template <class Library, class Reference, class... Peers>
constexpr bool libraryThenReference(Family<Library, Reference, Peers...>) {
    return sameName(Library::kName, "zylo") && sameName(Reference::kName, "pthread");
}

// Hands one case to a visit, once its declaration has been checked.
template <class Case, class Visit>
void visitCase(Visit& visit) {
    static_assert(nameFitsShape(Case::kDeclaration),
                  "a \"*\" in a name stands for the thread count of a case on the framework's "
                  "threads");
    static_assert(libraryThenReference(typename Case::Implementations{}),
                  "a case compares the library first and raw POSIX threads second");
    visit(std::type_identity<Case>{});
}

template <class Entry>
struct EntryOrder {
    template <class Visit>
    static void shown(Visit& visit) {
        visitCase<Entry>(visit);
    }
    template <class Visit>
    static void run(Visit& visit) {
        visitCase<Entry>(visit);
    }
};

template <class... First, class... Second>
struct EntryOrder<RunInterleaved<CaseList<First...>, CaseList<Second...>>> {
    template <class Visit>
    static void shown(Visit& visit) {
        (visitCase<First>(visit), ...);
        (visitCase<Second>(visit), ...);
    }
    template <class Visit>
    static void run(Visit& visit) {
        static_assert(sizeof...(First) == sizeof...(Second), "interleaved lists differ in length");
        ((visitCase<First>(visit), visitCase<Second>(visit)), ...);
    }
};

template <class Visit, class... Entries>
void forEachShown(CaseList<Entries...>, Visit& visit) {
    (EntryOrder<Entries>::shown(visit), ...);
}

template <class Visit, class... Entries>
void forEachRun(CaseList<Entries...>, Visit& visit) {
    (EntryOrder<Entries>::run(visit), ...);
}

// Every case in the order the report shows them, and in the order they run.
template <class Visit>
void forEachCaseShown(Visit visit) {
    forEachShown(Cases{}, visit);
}

template <class Visit>
void forEachCaseRun(Visit visit) {
    forEachRun(Cases{}, visit);
}

// Every implementation of a family, in its order.
template <class Visit, class... Implementations>
void forEachImplementation(Family<Implementations...>, Visit visit) {
    (visit(std::type_identity<Implementations>{}), ...);
}

}  // namespace bench

#endif  // ZYLO_BENCH_CASES_H
