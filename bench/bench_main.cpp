// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Times every primitive of the library against the same operation written
// directly on POSIX threads, the C++ standard library and libuv.
//
// Each benchmark is named "<case>/<implementation>/round:<r>". The program
// registers `--rounds` rounds of every case; inside a round the
// implementations of a case run back to back, in an order shuffled afresh for
// each round (from a fixed seed, so runs repeat), so that each round yields
// one ratio to raw POSIX threads measured under the same load, and no
// implementation always runs first or always follows the same other one. The report takes the
// median of those ratios.
//
// Every measured loop also counts its heap allocations and the library's log
// lines, and checks its own result (no lost increment, the right number of
// barrier rounds, every wait consumed its set, every exit code came back).
// A failed check marks the benchmark as errored and makes the exit code 1.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "impls.h"
#include "instrument.h"

namespace {

// Long enough that no wait in a ping-pong ever runs out, even on a slow,
// loaded machine; its length costs nothing.
constexpr unsigned int kTimeoutMs = 5000;

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<int>(cpu));
        }
    }
    return cpus;
}

const std::vector<int>& cpus() {
    static const std::vector<int> all = allowedCpus();
    return all;
}

bool pinTo(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(cpu), &set);
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

// Watches one thread's measured loop: its allocations, and the log lines
// written meanwhile by any thread.
class LoopWatch {
  public:
    LoopWatch() : allocations_(bench::threadAllocations()), logLines_(bench::logLines()) {}

    uint64_t allocations() const {
        return bench::threadAllocations() - allocations_;
    }
    uint64_t logLines() const {
        return bench::logLines() - logLines_;
    }

  private:
    uint64_t allocations_;
    uint64_t logLines_;
};

// What the whole run checked, for its closing verdict. The framework runs a
// benchmark's loop more than once while it settles on an iteration count, and
// every one of those loops is checked.
std::atomic<uint64_t> loopsChecked{0};
std::atomic<uint64_t> forbiddenAllocations{0};

void fail(benchmark::State& state, const std::string& what) {
    bench::recordFailure(what.c_str());
    state.SkipWithError(what.c_str());
}

// Publishes the loop's allocations per operation, and fails the benchmark if
// there were any where there must be none, or if the library logged.
void finishLoop(benchmark::State& state, const LoopWatch& watch, bool mayAllocate = false,
                uint64_t otherAllocations = 0) {
    uint64_t allocations = watch.allocations() + otherAllocations;
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (!mayAllocate && allocations != 0) {
        forbiddenAllocations.fetch_add(allocations, std::memory_order_relaxed);
        fail(state, "allocated " + std::to_string(allocations) + " times in the measured loop");
    }
    if (state.thread_index() == 0) loopsChecked.fetch_add(1, std::memory_order_relaxed);
    if (watch.logLines() != 0) {
        fail(state, "the library logged " + std::to_string(watch.logLines()) + " lines");
    }
}

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

template <class Mutex>
void lockUnlockCase(benchmark::State& state) {
    Mutex mutex;
    LoopWatch watch;
    for (auto _ : state)
        bench::lockUnlock(mutex);
    finishLoop(state, watch);
}

template <class Mutex>
void tryLockUnlockCase(benchmark::State& state) {
    Mutex mutex;
    bool allTaken = true;
    LoopWatch watch;
    for (auto _ : state)
        allTaken &= bench::tryLockUnlock(mutex);
    finishLoop(state, watch);
    if (!allTaken) fail(state, "a try-lock of a free mutex failed");
}

// A counter under the lock, incremented by every benchmark thread. The
// framework calls the set-up before it starts the threads and the tear-down
// after they have all ended, and thread 0 checks the count once every thread
// has left the loop.
template <class Mutex>
struct SharedCounter {
    alignas(bench::kCacheLine) static inline Mutex* mutex = nullptr;
    alignas(bench::kCacheLine) static inline long value = 0;

    static void setUp(const benchmark::State&) {
        mutex = new Mutex;
        value = 0;
    }
    static void tearDown(const benchmark::State&) {
        delete mutex;
        mutex = nullptr;
    }
};

template <class Mutex>
void counterCase(benchmark::State& state) {
    using Shared = SharedCounter<Mutex>;
    Mutex& mutex = *Shared::mutex;
    LoopWatch watch;
    for (auto _ : state) {
        mutex.lock();
        ++Shared::value;
        mutex.unlock();
    }
    finishLoop(state, watch);
    if (state.thread_index() == 0) {
        long expected = static_cast<long>(state.iterations()) * state.threads();
        if (Shared::value != expected) {
            fail(state, "lost increments: " + std::to_string(Shared::value) + " of " +
                            std::to_string(expected));
        }
    }
}

// ---------------------------------------------------------------------------
// Signals and conditions on one thread: nothing ever blocks.
// ---------------------------------------------------------------------------

template <class Signal>
void setThenWaitCase(benchmark::State& state, unsigned int timeoutMs) {
    Signal signal;
    bool allConsumed = true;
    LoopWatch watch;
    for (auto _ : state)
        allConsumed &= bench::setThenWait(signal, timeoutMs);
    finishLoop(state, watch);
    if (!allConsumed) fail(state, "a wait did not consume the pending set");
}

template <class Signal>
void signalBroadcastCase(benchmark::State& state) {
    Signal signal;
    LoopWatch watch;
    for (auto _ : state)
        signal.broadcast();
    finishLoop(state, watch);
}

template <class Condition>
void conditionSetCase(benchmark::State& state) {
    Condition condition;
    LoopWatch watch;
    for (auto _ : state)
        condition.set();
    finishLoop(state, watch);
}

template <class Condition>
void conditionBroadcastCase(benchmark::State& state) {
    Condition condition;
    LoopWatch watch;
    for (auto _ : state)
        condition.broadcast();
    finishLoop(state, watch);
}

// ---------------------------------------------------------------------------
// Ping-pongs between the benchmark thread and a partner, pinned to two cores
// or both to one.
// ---------------------------------------------------------------------------

// Pins the benchmark thread and its partner for the length of one case, and
// gives the benchmark thread its old affinity back afterwards.
class PinnedPair {
  public:
    PinnedPair(benchmark::State& state, bool oneCore) : self_(pthread_self()) {
        pthread_getaffinity_np(self_, sizeof(saved_), &saved_);
        const std::vector<int>& all = cpus();
        if (all.empty() || (!oneCore && all.size() < 2)) {
            ok_ = false;
            return;
        }
        // The last allowed cores: the first ones tend to take the most interrupts.
        mine_ = all[all.size() - 1];
        partner_ = oneCore ? mine_ : all[all.size() - 2];
        ok_ = pinTo(self_, mine_);
        if (!ok_) fail(state, "could not pin the benchmark thread");
    }
    ~PinnedPair() {
        pthread_setaffinity_np(self_, sizeof(saved_), &saved_);
    }
    PinnedPair(const PinnedPair&) = delete;
    PinnedPair& operator=(const PinnedPair&) = delete;

    bool ok() const {
        return ok_;
    }
    void pinPartner() const {
        pinTo(pthread_self(), partner_);
    }

  private:
    pthread_t self_;
    cpu_set_t saved_;
    int mine_ = 0;
    int partner_ = 0;
    bool ok_ = true;
};

template <class Signal>
void signalPingPongCase(benchmark::State& state, unsigned int timeoutMs, bool oneCore) {
    PinnedPair pins(state, oneCore);
    if (!pins.ok()) {
        state.SkipWithError("not enough cores to pin to");
        return;
    }
    Signal ping;
    Signal pong;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> partnerAllocations{0};
    std::atomic<bool> partnerOk{true};
    std::thread partner([&] {
        pins.pinPartner();
        LoopWatch partnerWatch;
        for (;;) {
            if (!ping.wait(timeoutMs)) partnerOk = false;
            if (stop.load(std::memory_order_relaxed)) break;
            pong.set();
        }
        partnerAllocations = partnerWatch.allocations();
    });
    bool allConsumed = true;
    LoopWatch watch;
    for (auto _ : state) {
        ping.set();
        allConsumed &= pong.wait(timeoutMs);
    }
    stop = true;
    ping.set();
    partner.join();
    finishLoop(state, watch, false, partnerAllocations);
    if (!allConsumed || !partnerOk) fail(state, "a ping-pong wait returned without a set");
}

template <class Condition>
void conditionPingPongCase(benchmark::State& state, unsigned int timeoutMs, bool oneCore) {
    PinnedPair pins(state, oneCore);
    if (!pins.ok()) {
        state.SkipWithError("not enough cores to pin to");
        return;
    }
    Condition condition;
    int turn = 0;  // 1: the partner's move; 0: the benchmark thread's
    bool stop = false;
    std::atomic<uint64_t> partnerAllocations{0};
    std::thread partner([&] {
        pins.pinPartner();
        LoopWatch partnerWatch;
        condition.lock();
        for (;;) {
            while (turn != 1 && !stop)
                condition.wait(timeoutMs);
            if (stop) break;
            turn = 0;
            condition.set();
        }
        condition.unlock();
        partnerAllocations = partnerWatch.allocations();
    });
    long moves = 0;
    LoopWatch watch;
    for (auto _ : state) {
        condition.lock();
        turn = 1;
        condition.set();
        while (turn != 0)
            condition.wait(timeoutMs);
        ++moves;
        condition.unlock();
    }
    condition.lock();
    stop = true;
    condition.set();
    condition.unlock();
    partner.join();
    finishLoop(state, watch, false, partnerAllocations);
    if (moves != static_cast<long>(state.iterations())) fail(state, "ping-pong moves went missing");
}

// ---------------------------------------------------------------------------
// Barrier rounds: every benchmark thread passes the barrier once per
// iteration. Each thread counts its arrival before it waits; once it has left
// a round, every arrival of that round must have been counted.
// ---------------------------------------------------------------------------

template <class Barrier>
struct SharedBarrier {
    alignas(bench::kCacheLine) static inline Barrier* barrier = nullptr;
    alignas(bench::kCacheLine) static inline std::atomic<uint64_t> arrivals{0};
    alignas(bench::kCacheLine) static inline std::atomic<uint64_t> earlyLeaves{0};

    static void setUp(const benchmark::State& state) {
        barrier = new Barrier(state.threads());
        arrivals = 0;
        earlyLeaves = 0;
    }
    static void tearDown(const benchmark::State&) {
        delete barrier;
        barrier = nullptr;
    }
};

template <class Barrier>
void barrierCase(benchmark::State& state) {
    using Shared = SharedBarrier<Barrier>;
    const auto threads = static_cast<uint64_t>(state.threads());
    Barrier& barrier = *Shared::barrier;
    uint64_t rounds = 0;
    LoopWatch watch;
    for (auto _ : state) {
        Shared::arrivals.fetch_add(1, std::memory_order_relaxed);
        barrier.wait();
        ++rounds;
        if (Shared::arrivals.load(std::memory_order_relaxed) < rounds * threads) {
            Shared::earlyLeaves.fetch_add(1, std::memory_order_relaxed);
        }
    }
    finishLoop(state, watch);
    if (state.thread_index() == 0) {
        uint64_t expected = static_cast<uint64_t>(state.iterations()) * threads;
        if (Shared::arrivals != expected || Shared::earlyLeaves != 0) {
            fail(state, "wrong barrier rounds: " + std::to_string(Shared::arrivals.load()) +
                            " arrivals of " + std::to_string(expected) + ", " +
                            std::to_string(Shared::earlyLeaves.load()) + " early leaves");
        }
    }
}

// ---------------------------------------------------------------------------
// Threads, time and processors
// ---------------------------------------------------------------------------

template <class Thread>
void threadCase(benchmark::State& state) {
    bool allCodes = true;
    int code = 0;
    LoopWatch watch;
    for (auto _ : state) {
        code = (code + 1) & 0xff;
        allCodes &= Thread::run(code) == code;
    }
    finishLoop(state, watch, true);
    if (!allCodes) fail(state, "a thread's exit code was lost");
}

template <class Time>
void timeCase(benchmark::State& state) {
    LoopWatch watch;
    for (auto _ : state)
        benchmark::DoNotOptimize(Time::now());
    finishLoop(state, watch);
}

template <class Cores>
void coresCase(benchmark::State& state) {
    LoopWatch watch;
    for (auto _ : state)
        benchmark::DoNotOptimize(Cores::count());
    finishLoop(state, watch);
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

struct Implementation {
    const char* name;
    std::function<void(benchmark::State&)> run;
    void (*setUp)(const benchmark::State&) = nullptr;     // once before the threads start
    void (*tearDown)(const benchmark::State&) = nullptr;  // once after they end
};

// Every case lists its implementations in one order: the library, raw POSIX
// threads (the reference of every ratio), then the peers.
struct Case {
    std::string name;
    int threads;
    bool frameworkThreads;  // the framework runs the loop on `threads` threads
    std::vector<Implementation> implementations;
};

std::vector<Case> allCases() {
    using namespace bench;
    std::vector<Case> cases;
    auto add = [&cases](std::string name, int threads, std::vector<Implementation> impls) {
        bool frameworkThreads = name.rfind("counter_", 0) == 0 || name.rfind("barrier_", 0) == 0;
        cases.push_back(Case{std::move(name), threads, frameworkThreads, std::move(impls)});
    };

    add("lock_unlock", 1,
        {{"zylo", lockUnlockCase<ZyloMutex>},
         {"pthread", lockUnlockCase<PthreadMutex>},
         {"std", lockUnlockCase<StdMutex>},
         {"uv", lockUnlockCase<UvMutex>}});
    add("trylock_unlock", 1,
        {{"zylo", tryLockUnlockCase<ZyloMutex>},
         {"pthread", tryLockUnlockCase<PthreadMutex>},
         {"std", tryLockUnlockCase<StdMutex>},
         {"uv", tryLockUnlockCase<UvMutex>}});

    const int allCores = std::max(1, static_cast<int>(cpus().size()));
    std::vector<int> threadCounts{2, 4};
    if (allCores > 4) threadCounts.push_back(allCores);
    for (int threads : threadCounts) {
        add("counter_" + std::to_string(threads) + "t", threads,
            {{"zylo", counterCase<ZyloMutex>, SharedCounter<ZyloMutex>::setUp,
              SharedCounter<ZyloMutex>::tearDown},
             {"pthread", counterCase<PthreadMutex>, SharedCounter<PthreadMutex>::setUp,
              SharedCounter<PthreadMutex>::tearDown},
             {"std", counterCase<StdMutex>, SharedCounter<StdMutex>::setUp,
              SharedCounter<StdMutex>::tearDown},
             {"uv", counterCase<UvMutex>, SharedCounter<UvMutex>::setUp,
              SharedCounter<UvMutex>::tearDown}});
    }

    for (unsigned int timeout : {0u, kTimeoutMs}) {
        std::string suffix = timeout == 0 ? "" : "_timed";
        auto with = [timeout](auto caseFunction) {
            return
                [caseFunction, timeout](benchmark::State& state) { caseFunction(state, timeout); };
        };
        add("signal_set_wait" + suffix, 1,
            {{"zylo", with(setThenWaitCase<ZyloSignal>)},
             {"pthread", with(setThenWaitCase<PthreadSignal>)},
             {"std", with(setThenWaitCase<StdSignal>)},
             {"uv", with(setThenWaitCase<UvSignal>)}});
    }
    add("signal_broadcast", 1,
        {{"zylo", signalBroadcastCase<ZyloSignal>},
         {"pthread", signalBroadcastCase<PthreadSignal>},
         {"std", signalBroadcastCase<StdSignal>},
         {"uv", signalBroadcastCase<UvSignal>}});
    add("condition_set", 1,
        {{"zylo", conditionSetCase<ZyloCondition>},
         {"pthread", conditionSetCase<PthreadCondition>},
         {"std", conditionSetCase<StdCondition>},
         {"uv", conditionSetCase<UvCondition>}});
    add("condition_broadcast", 1,
        {{"zylo", conditionBroadcastCase<ZyloCondition>},
         {"pthread", conditionBroadcastCase<PthreadCondition>},
         {"std", conditionBroadcastCase<StdCondition>},
         {"uv", conditionBroadcastCase<UvCondition>}});

    for (bool oneCore : {false, true}) {
        for (unsigned int timeout : {0u, kTimeoutMs}) {
            std::string suffix =
                std::string(timeout == 0 ? "" : "_timed") + (oneCore ? "_1core" : "_2cores");
            auto with = [timeout, oneCore](auto caseFunction) {
                return [caseFunction, timeout, oneCore](benchmark::State& state) {
                    caseFunction(state, timeout, oneCore);
                };
            };
            add("signal_pingpong" + suffix, 2,
                {{"zylo", with(signalPingPongCase<ZyloSignal>)},
                 {"pthread", with(signalPingPongCase<PthreadSignal>)},
                 {"std", with(signalPingPongCase<StdSignal>)},
                 {"uv", with(signalPingPongCase<UvSignal>)}});
            add("condition_pingpong" + suffix, 2,
                {{"zylo", with(conditionPingPongCase<ZyloCondition>)},
                 {"pthread", with(conditionPingPongCase<PthreadCondition>)},
                 {"std", with(conditionPingPongCase<StdCondition>)},
                 {"uv", with(conditionPingPongCase<UvCondition>)}});
        }
    }

    for (int threads : threadCounts) {
        add("barrier_" + std::to_string(threads) + "t", threads,
            {{"zylo", barrierCase<ZyloBarrier>, SharedBarrier<ZyloBarrier>::setUp,
              SharedBarrier<ZyloBarrier>::tearDown},
             {"pthread", barrierCase<PthreadRoundBarrier>,
              SharedBarrier<PthreadRoundBarrier>::setUp,
              SharedBarrier<PthreadRoundBarrier>::tearDown},
             {"pthread_barrier", barrierCase<PthreadBarrier>, SharedBarrier<PthreadBarrier>::setUp,
              SharedBarrier<PthreadBarrier>::tearDown},
             {"std", barrierCase<StdBarrier>, SharedBarrier<StdBarrier>::setUp,
              SharedBarrier<StdBarrier>::tearDown},
             {"uv", barrierCase<UvBarrier>, SharedBarrier<UvBarrier>::setUp,
              SharedBarrier<UvBarrier>::tearDown}});
    }

    add("thread_create_join", 1,
        {{"zylo", threadCase<ZyloThread<>>},
         {"pthread", threadCase<PthreadThread<>>},
         {"std", threadCase<StdThread<>>},
         {"uv", threadCase<UvThread<>>}});
    add("thread_create_join_alloc", 1,
        {{"zylo", threadCase<ZyloThread<true>>},
         {"pthread", threadCase<PthreadThread<true>>},
         {"std", threadCase<StdThread<true>>},
         {"uv", threadCase<UvThread<true>>}});
    add("time_read", 1,
        {{"zylo", timeCase<ZyloTime>},
         {"pthread", timeCase<PosixTime>},
         {"std", timeCase<StdTime>},
         {"uv", timeCase<UvTime>}});
    add("core_count", 1,
        {{"zylo", coresCase<ZyloCores>},
         {"pthread", coresCase<PosixCores>},
         {"std", coresCase<StdCores>},
         {"uv", coresCase<UvCores>}});
    return cases;
}

// Registers every round of every case; returns how many benchmarks that is.
size_t registerRounds(const std::vector<Case>& cases, int rounds) {
    size_t count = 0;
    std::mt19937 shuffler(20240611u);
    for (int round = 0; round < rounds; ++round) {
        for (const Case& c : cases) {
            std::vector<const Implementation*> order;
            for (const Implementation& impl : c.implementations)
                order.push_back(&impl);
            std::shuffle(order.begin(), order.end(), shuffler);
            for (const Implementation* chosen : order) {
                const Implementation& impl = *chosen;
                std::string name = c.name + "/" + impl.name + "/round:" + std::to_string(round);
                auto* registered = benchmark::RegisterBenchmark(name.c_str(), impl.run);
                registered->UseRealTime();
                if (impl.setUp != nullptr) registered->Setup(impl.setUp);
                if (impl.tearDown != nullptr) registered->Teardown(impl.tearDown);
                if (c.frameworkThreads) registered->Threads(c.threads);
                ++count;
            }
        }
    }
    return count;
}

// Takes "--rounds=N" out of the arguments; the framework's own flags stay.
int takeRounds(int* argc, char** argv) {
    int rounds = 1;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, atoi(argv[i] + 9));
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return rounds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = takeRounds(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    const std::vector<Case> cases = allCases();
    const size_t benchmarks = registerRounds(cases, rounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The closing verdict, one line that scripts can show on its own.
    auto count = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    fprintf(stderr,
            "%zu benchmarks of %zu cases, %llu measured loops checked: %llu allocations where none "
            "may be, %llu log lines, %llu failed checks\n",
            benchmarks, cases.size(), count(loopsChecked.load()),
            count(forbiddenAllocations.load()), count(bench::logLines()), count(bench::failures()));
    return bench::failures() == 0 ? 0 : 1;
}
