// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's speed on code built for the check (zylo_check_instrument),
// where every atomic operation is a step of the schedule and every plain read
// and write is checked for races: one whole default exploration each of two
// threads adding to an atomic twice, and of two threads adding to a plain int
// under a mutex. A program of its own, since a build for the check is made
// per target.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "explore_case.h"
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

// Real time: the modelled threads are threads of their own (see
// explore_case.h).
BENCHMARK(atomicIncrements)
    ->Name("built_atomic_adds")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(guardedInt)->Name("built_guarded_int")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace check_bench

BENCHMARK_MAIN();
