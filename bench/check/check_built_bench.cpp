// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's speed on code built for the check (zylo_check_instrument),
// where every atomic operation is a step of the schedule and every plain read
// and write is checked for races: one whole default exploration each of two
// threads adding to an atomic twice, of two threads adding to a plain int
// under a mutex, and of two examples whose loads may read older stores (the
// seqlock and the lock-free stack), under the C++ memory model and under
// sequential consistency: what the weak outcomes cost. A program of its own,
// since a build for the check is made per target.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "explore_case.h"
#include "lock_free_stack.h"
#include "seqlock.h"
#include "zylo_check.h"

namespace check_bench {
namespace {

constexpr int kAdds = 2;

// Both threads run `add` on shared state made afresh for each execution,
// then `holds` must hold for it.
template <typename Shared, typename Add, typename Holds>
void twoThreads(Add add, Holds holds, const char* message) {
    const auto shared = std::make_unique<Shared>();
    std::thread other([&shared, &add] { add(*shared); });
    add(*shared);
    other.join();
    check::expect(holds(*shared), message);
}

void atomicAdds() {
    twoThreads<std::atomic<int>>(
        [](std::atomic<int>& counter) {
            for (int i = 0; i < kAdds; ++i)
                counter.fetch_add(1);
        },
        [](const std::atomic<int>& counter) { return counter.load() == 2 * kAdds; },
        "an addition to the atomic was lost");
}

// A read and a write of a plain int in two steps, which loses an update
// unless the mutex covers both, as it does here.
struct Guarded {
    std::mutex mutex;
    int value = 0;
};

void guardedAdds() {
    twoThreads<Guarded>(
        [](Guarded& guarded) {
            const std::lock_guard<std::mutex> hold(guarded.mutex);
            const int seen = guarded.value;
            guarded.value = seen + 1;
        },
        [](Guarded& guarded) { return guarded.value == 2; }, "an update of the int was lost");
}

void atomicIncrements(benchmark::State& state) {
    exploreEach(state, optionsFor("two threads, two atomic adds each, built for the check"),
                Extent::Whole, atomicAdds);
}

void guardedInt(benchmark::State& state) {
    exploreEach(state,
                optionsFor("two threads adding to an int under a mutex, built for the check"),
                Extent::Whole, guardedAdds);
}

// The options with sequential consistency for the memory model, where the
// checker has the choice; a checker built before it had one explores only
// sequentially consistent executions anyway.
template <typename Options>
auto sequentially(Options options, int)
    -> decltype(options.memory = decltype(options.memory)::Sequential, Options()) {
    options.memory = decltype(options.memory)::Sequential;
    return options;
}
template <typename Options>
Options sequentially(Options options, long) {
    return options;
}

// An example's passing body, explored under the C++ memory model (the
// default) or, with a `sequential` range argument of 1, under sequential
// consistency.
void explorePassing(benchmark::State& state, const std::string& name, void (*body)()) {
    const bool sequential = state.range(0) == 1;
    check::Options options =
        optionsFor(name + (sequential ? ", sequentially consistent" : ", C++ model"));
    if (sequential) options = sequentially(options, 0);
    exploreEach(state, options, Extent::Whole, body);
}

void seqlockExample(benchmark::State& state) {
    explorePassing(state, "the seqlock example",
                   [] { seqlock::readerBesideWriter(seqlock::Bug::None); });
}

void stackExample(benchmark::State& state) {
    explorePassing(state, "the lock-free stack example",
                   [] { lock_free_stack::takeAndGiveBack(lock_free_stack::Bug::None); });
}

// Real time: the modelled threads are threads of their own (see
// explore_case.h).
BENCHMARK(atomicIncrements)
    ->Name("built_atomic_adds")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(guardedInt)->Name("built_guarded_int")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(seqlockExample)
    ->Name("built_seqlock")
    ->ArgName("sequential")
    ->DenseRange(0, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stackExample)
    ->Name("built_lock_free_stack")
    ->ArgName("sequential")
    ->DenseRange(0, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace check_bench

BENCHMARK_MAIN();
