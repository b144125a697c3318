// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's speed on code not built for the check: one whole default
// exploration of each example's passing body and of a three-thread barrier,
// and the first execution alone of two threads that take one mutex many
// times, whose analysis grows with the length of the execution.
//
// Each benchmark iteration is one exploration (explore_case.h); the programs
// of scripts/checker_bench.sh run it on one core.

#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "explore_case.h"
#include "handoff.h"
#include "std_queue.h"
#include "work_queue.h"
#include "zylo_check.h"
#include "zylo_common.h"

namespace check_bench {
namespace {

void stdQueue(benchmark::State& state) {
    exploreEach(state, optionsFor("the std queue example"), Extent::Whole,
                [] { std_queue::producerAndTwoConsumers(std_queue::Bug::None); });
}

void workQueue(benchmark::State& state) {
    exploreEach(state, optionsFor("the work queue example"), Extent::Whole,
                [] { work_queue::producerAndTwoConsumers(work_queue::Bug::None); });
}

void handOff(benchmark::State& state) {
    exploreEach(state, optionsFor("the hand-off example"), Extent::Whole,
                [] { handoff::handOff(handoff::Bug::None); });
}

// Three threads, each arriving twice at one barrier for three: every wait
// must return 0, and the barrier is freed once all are joined.
constexpr int kBarrierThreads = 3;
constexpr int kBarrierRounds = 2;

int arriveEachRound(void* barrier) {
    for (int round = 0; round < kBarrierRounds; ++round) {
        check::expect(zylBarrierWaitForThreads(barrier) == 0,
                      "zylBarrierWaitForThreads did not return 0");
    }
    return 0;
}

void threeThreadBarrier() {
    void* barrier = nullptr;
    check::expect(zylBarrierInit(&barrier, kBarrierThreads) == 0, "zylBarrierInit failed");
    check::label(barrier, "barrier");
    void* threads[kBarrierThreads] = {};
    for (void*& thread : threads) {
        check::expect(zylThreadCreate(arriveEachRound, barrier, &thread) == 0,
                      "zylThreadCreate failed");
    }
    for (void* thread : threads)
        check::expect(zylThreadJoin(thread, nullptr) == 0, "zylThreadJoin failed");
    check::expect(zylBarrierDeInit(barrier) == 0, "zylBarrierDeInit failed");
}

void barrier(benchmark::State& state) {
    exploreEach(state, optionsFor("three threads at a barrier, twice each"), Extent::Whole,
                threeThreadBarrier);
}

// Two threads, each locking and unlocking one std::mutex `pairs` times: the
// first execution alone, so that the benchmark's time is that of one
// execution and its analysis, as a function of the execution's length.
void lockPairs(std::mutex& mutex, long pairs) {
    for (long i = 0; i < pairs; ++i) {
        mutex.lock();
        mutex.unlock();
    }
}

void mutexPairs(benchmark::State& state) {
    const long pairs = static_cast<long>(state.range(0));
    check::Options options =
        optionsFor("two threads, " + std::to_string(pairs) + " std::mutex lock/unlock pairs each");
    // A lock and an unlock each pair, and room for the thread's start and end.
    options.callsPerThread = static_cast<int>(2 * pairs + 16);
    exploreEach(state, options, Extent::FirstExecution, [pairs] {
        std::mutex mutex;
        std::thread other([&mutex, pairs] { lockPairs(mutex, pairs); });
        lockPairs(mutex, pairs);
        other.join();
    });
}

// Real time: the modelled threads are threads of their own (see
// explore_case.h).
BENCHMARK(stdQueue)->Name("std_queue")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(workQueue)->Name("work_queue")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(handOff)->Name("hand_off")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(barrier)->Name("barrier_3x2")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mutexPairs)
    ->Name("mutex_pairs")
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace check_bench

BENCHMARK_MAIN();
