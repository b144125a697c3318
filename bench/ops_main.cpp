// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Runs one single-thread operation N times in a tight loop, for counting the
// instructions it costs, on x86-64 under callgrind and on arm64 under qemu:
//
//   zylo_bench_ops <case> <implementation> <N>
//
// scripts/bench.sh runs each loop at two lengths and divides the difference
// of the two counts by the difference of the lengths, so that the program's
// start and exit cancel out; less the same figure for the case "empty", that
// is the cost of one operation. A thread case's count includes what the new
// threads run. `zylo_bench_ops list` prints every case and implementation it
// knows.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "impls.h"
#include "instrument.h"

namespace {

// Kept out of line, so that every case runs the very same loop and a
// profile shows it as one function. The empty asm keeps each iteration's
// loads and stores in place, the way a caller's surrounding code would.
template <class Op>
__attribute__((noinline)) void measuredLoop(long count, Op op) {
    for (long i = 0; i < count; ++i) {
        op();
        asm volatile("" ::: "memory");
    }
}

struct Entry {
    const char* caseName;
    const char* implementation;
    std::function<bool(long)> run;  // false when the operation misbehaved
};

template <class Mutex>
bool lockUnlock(long count) {
    Mutex mutex;
    measuredLoop(count, [&mutex] { bench::lockUnlock(mutex); });
    return true;
}

template <class Mutex>
bool tryLockUnlock(long count) {
    Mutex mutex;
    bool allTaken = true;
    measuredLoop(count, [&] { allTaken &= bench::tryLockUnlock(mutex); });
    return allTaken;
}

template <class Signal, unsigned int kTimeoutMs>
bool setThenWait(long count) {
    Signal signal;
    bool allConsumed = true;
    measuredLoop(count, [&] { allConsumed &= bench::setThenWait(signal, kTimeoutMs); });
    return allConsumed;
}

template <class Signal>
bool signalBroadcast(long count) {
    Signal signal;
    measuredLoop(count, [&signal] { signal.broadcast(); });
    return true;
}

template <class Condition>
bool conditionSet(long count) {
    Condition condition;
    measuredLoop(count, [&condition] { condition.set(); });
    return true;
}

template <class Condition>
bool conditionBroadcast(long count) {
    Condition condition;
    measuredLoop(count, [&condition] { condition.broadcast(); });
    return true;
}

template <class Thread>
bool threadCreateJoin(long count) {
    bool allCodes = true;
    int code = 0;
    measuredLoop(count, [&] {
        code = (code + 1) & 0xff;
        allCodes &= Thread::run(code) == code;
    });
    return allCodes;
}

template <class Time>
bool timeRead(long count) {
    unsigned long last = 0;
    measuredLoop(count, [&last] { last = Time::now(); });
    return count == 0 || last != 0;
}

template <class Cores>
bool coreCount(long count) {
    long last = 1;
    measuredLoop(count, [&last] { last = Cores::count(); });
    return last >= 1;
}

bool empty(long count) {
    measuredLoop(count, [] {});
    return true;
}

const std::vector<Entry>& entries() {
    using namespace bench;
    constexpr unsigned int kTimeoutMs = 5000;
    static const std::vector<Entry> all{
        {"empty", "none", empty},
        {"lock_unlock", "zylo", lockUnlock<ZyloMutex>},
        {"lock_unlock", "pthread", lockUnlock<PthreadMutex>},
        {"lock_unlock", "std", lockUnlock<StdMutex>},
        {"lock_unlock", "uv", lockUnlock<UvMutex>},
        {"trylock_unlock", "zylo", tryLockUnlock<ZyloMutex>},
        {"trylock_unlock", "pthread", tryLockUnlock<PthreadMutex>},
        {"trylock_unlock", "std", tryLockUnlock<StdMutex>},
        {"trylock_unlock", "uv", tryLockUnlock<UvMutex>},
        {"signal_set_wait", "zylo", setThenWait<ZyloSignal, 0>},
        {"signal_set_wait", "pthread", setThenWait<PthreadSignal, 0>},
        {"signal_set_wait", "std", setThenWait<StdSignal, 0>},
        {"signal_set_wait", "uv", setThenWait<UvSignal, 0>},
        {"signal_set_wait_timed", "zylo", setThenWait<ZyloSignal, kTimeoutMs>},
        {"signal_set_wait_timed", "pthread", setThenWait<PthreadSignal, kTimeoutMs>},
        {"signal_set_wait_timed", "std", setThenWait<StdSignal, kTimeoutMs>},
        {"signal_set_wait_timed", "uv", setThenWait<UvSignal, kTimeoutMs>},
        {"signal_broadcast", "zylo", signalBroadcast<ZyloSignal>},
        {"signal_broadcast", "pthread", signalBroadcast<PthreadSignal>},
        {"signal_broadcast", "std", signalBroadcast<StdSignal>},
        {"signal_broadcast", "uv", signalBroadcast<UvSignal>},
        {"condition_set", "zylo", conditionSet<ZyloCondition>},
        {"condition_set", "pthread", conditionSet<PthreadCondition>},
        {"condition_set", "std", conditionSet<StdCondition>},
        {"condition_set", "uv", conditionSet<UvCondition>},
        {"condition_broadcast", "zylo", conditionBroadcast<ZyloCondition>},
        {"condition_broadcast", "pthread", conditionBroadcast<PthreadCondition>},
        {"condition_broadcast", "std", conditionBroadcast<StdCondition>},
        {"condition_broadcast", "uv", conditionBroadcast<UvCondition>},
        {"thread_create_join", "zylo", threadCreateJoin<ZyloThread<>>},
        {"thread_create_join", "pthread", threadCreateJoin<PthreadThread<>>},
        {"thread_create_join", "std", threadCreateJoin<StdThread<>>},
        {"thread_create_join", "uv", threadCreateJoin<UvThread<>>},
        {"thread_create_join_alloc", "zylo", threadCreateJoin<ZyloThread<true>>},
        {"thread_create_join_alloc", "pthread", threadCreateJoin<PthreadThread<true>>},
        {"thread_create_join_alloc", "std", threadCreateJoin<StdThread<true>>},
        {"thread_create_join_alloc", "uv", threadCreateJoin<UvThread<true>>},
        {"time_read", "zylo", timeRead<ZyloTime>},
        {"time_read", "pthread", timeRead<PosixTime>},
        {"time_read", "std", timeRead<StdTime>},
        {"time_read", "uv", timeRead<UvTime>},
        {"core_count", "zylo", coreCount<ZyloCores>},
        {"core_count", "pthread", coreCount<PosixCores>},
        {"core_count", "std", coreCount<StdCores>},
        {"core_count", "uv", coreCount<UvCores>},
    };
    return all;
}

int usage() {
    fprintf(stderr, "usage: zylo_bench_ops list | <case> <implementation> <count>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "list") == 0) {
        for (const Entry& entry : entries())
            printf("%s %s\n", entry.caseName, entry.implementation);
        return 0;
    }
    if (argc != 4) return usage();
    const long count = atol(argv[3]);
    if (count < 0) return usage();
    for (const Entry& entry : entries()) {
        if (strcmp(entry.caseName, argv[1]) != 0 || strcmp(entry.implementation, argv[2]) != 0) {
            continue;
        }
        if (!entry.run(count)) bench::recordFailure("the operation misbehaved");
        if (bench::logLines() != 0) bench::recordFailure("the library logged");
        return bench::failures() == 0 ? 0 : 1;
    }
    fprintf(stderr, "unknown case %s %s\n", argv[1], argv[2]);
    return usage();
}
