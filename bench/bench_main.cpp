// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Times every primitive of the library against the same operation written
// directly on POSIX threads, the C++ standard library and libuv. The cases
// and what they compare are declared in cases.h; this program registers them
// and holds the loops of the cases on several threads.
//
// Each benchmark is named "<case>/<implementation>/round:<r>". The program
// registers `--rounds` rounds of every case; inside a round the
// implementations of a case run back to back, in an order shuffled afresh for
// each round (from a fixed seed, so runs repeat), so that each round yields
// one ratio to raw POSIX threads measured under the same load, and no
// implementation always runs first or always follows the same other one. The
// report takes the median of those ratios.
//
// Every measured loop also counts its heap allocations and the library's log
// lines, and checks its own result (no lost increment, the right number of
// barrier rounds, every wait consumed its set, every exit code came back).
// A failed check marks the benchmark as errored and makes the exit code 1.
//
// `zylo_bench --cases` prints the declarations instead, one a line with a
// header line, tab-separated, for scripts/bench_report.py.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "instrument.h"

namespace {

using bench::Declaration;
using bench::Shape;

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
// The single-thread cases: the operation that cases.h declares, once per
// iteration.
// ---------------------------------------------------------------------------

template <class Case, class Implementation>
void singleThreadCase(benchmark::State& state) {
    constexpr const Declaration& declaration = Case::kDeclaration;
    typename Case::template Op<Implementation> op;
    auto step = op.step();
    LoopWatch watch;
    for (auto _ : state)
        step();
    finishLoop(state, watch, declaration.startsThreads);
    if (!op.ok()) fail(state, declaration.failure);
}

// ---------------------------------------------------------------------------
// Counters
// ---------------------------------------------------------------------------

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

template <class Case, class Mutex>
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
            fail(state, std::string(Case::kDeclaration.failure) + ": " +
                            std::to_string(Shared::value) + " of " + std::to_string(expected));
        }
    }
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

template <class Case, class Signal>
void signalPingPongCase(benchmark::State& state) {
    constexpr unsigned int timeoutMs = Case::kDeclaration.timeoutMs;
    PinnedPair pins(state, Case::kDeclaration.oneCore);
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
    if (!allConsumed || !partnerOk) fail(state, Case::kDeclaration.failure);
}

template <class Case, class Condition>
void conditionPingPongCase(benchmark::State& state) {
    constexpr unsigned int timeoutMs = Case::kDeclaration.timeoutMs;
    PinnedPair pins(state, Case::kDeclaration.oneCore);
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
    if (moves != static_cast<long>(state.iterations())) fail(state, Case::kDeclaration.failure);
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

template <class Case, class Barrier>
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
            fail(state, std::string(Case::kDeclaration.failure) + ": " +
                            std::to_string(Shared::arrivals.load()) + " arrivals of " +
                            std::to_string(expected) + ", " +
                            std::to_string(Shared::earlyLeaves.load()) + " early leaves");
        }
    }
}

}  // namespace

// The loops that cases.h names for its cases on several threads. Those on
// the framework's threads share what they work on, made by the set-up before
// the threads start and removed by the tear-down after they end.
struct bench::CounterLoop {
    template <class Mutex>
    using Shared = SharedCounter<Mutex>;
    template <class Case, class Mutex>
    static void run(benchmark::State& state) {
        counterCase<Case, Mutex>(state);
    }
};

struct bench::BarrierLoop {
    template <class Barrier>
    using Shared = SharedBarrier<Barrier>;
    template <class Case, class Barrier>
    static void run(benchmark::State& state) {
        barrierCase<Case, Barrier>(state);
    }
};

struct bench::SignalPingPongLoop {
    template <class Case, class Signal>
    static void run(benchmark::State& state) {
        signalPingPongCase<Case, Signal>(state);
    }
};

struct bench::ConditionPingPongLoop {
    template <class Case, class Condition>
    static void run(benchmark::State& state) {
        conditionPingPongCase<Case, Condition>(state);
    }
};

namespace {

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

struct Implementation {
    const char* name;
    void (*run)(benchmark::State&);
    void (*setUp)(const benchmark::State&) = nullptr;     // once before the threads start
    void (*tearDown)(const benchmark::State&) = nullptr;  // once after they end
};

template <class Case, class Impl>
Implementation implementation() {
    constexpr Shape shape = Case::kDeclaration.shape;
    if constexpr (shape == Shape::kSingleThread) {
        return {Impl::kName, singleThreadCase<Case, Impl>};
    } else if constexpr (shape == Shape::kFrameworkThreads) {
        using Shared = typename Case::Body::template Shared<Impl>;
        return {Impl::kName, Case::Body::template run<Case, Impl>, Shared::setUp, Shared::tearDown};
    } else {
        return {Impl::kName, Case::Body::template run<Case, Impl>};
    }
}

// One case as it runs: a case on the framework's threads runs once for each
// thread count, "*" in its name standing for the count.
struct CaseRun {
    std::string name;
    int frameworkThreads;  // 0: the loop runs on the benchmark thread alone
    std::vector<Implementation> implementations;
};

// 2 and 4 threads, and every core on a machine with more.
std::vector<int> frameworkThreadCounts() {
    const int allCores = std::max(1, static_cast<int>(cpus().size()));
    std::vector<int> counts{2, 4};
    if (allCores > 4) counts.push_back(allCores);
    return counts;
}

std::string withThreadCount(const char* pattern, int threads) {
    std::string name = pattern;
    name.replace(name.find('*'), 1, std::to_string(threads));
    return name;
}

// Every case in the order they run.
std::vector<CaseRun> allCases() {
    std::vector<CaseRun> cases;
    bench::forEachCaseRun([&cases]<class Declared>(std::type_identity<Declared>) {
        constexpr const Declaration& declaration = Declared::kDeclaration;
        std::vector<Implementation> implementations;
        bench::forEachImplementation(
            typename Declared::Implementations{},
            [&implementations]<class Impl>(std::type_identity<Impl>) {
                implementations.push_back(implementation<Declared, Impl>());
            });
        if (declaration.shape != Shape::kFrameworkThreads) {
            cases.push_back(CaseRun{declaration.name, 0, implementations});
            return;
        }
        for (int threads : frameworkThreadCounts())
            cases.push_back(
                CaseRun{withThreadCount(declaration.name, threads), threads, implementations});
    });
    return cases;
}

// Registers every round of every case; returns how many benchmarks that is.
size_t registerRounds(const std::vector<CaseRun>& cases, int rounds) {
    size_t count = 0;
    std::mt19937 shuffler(20240611u);
    for (int round = 0; round < rounds; ++round) {
        for (const CaseRun& c : cases) {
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
                if (c.frameworkThreads != 0) registered->Threads(c.frameworkThreads);
                ++count;
            }
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// The declarations, for the report
// ---------------------------------------------------------------------------

const char* shapeName(Shape shape) {
    switch (shape) {
    case Shape::kSingleThread:
        return "single-thread";
    case Shape::kFrameworkThreads:
        return "framework-threads";
    case Shape::kPingPong:
        return "ping-pong";
    }
    return "?";
}

// A target as a number a script reads back exactly, or empty for none.
template <class Number>
std::string target(const std::optional<Number>& value) {
    if (!value) return "";
    char text[32];
    snprintf(text, sizeof(text), "%.15g", static_cast<double>(*value));
    return text;
}

// One line per case, in the report's order, after a line naming the columns.
void printDeclarations() {
    printf(
        "name\tmeasures\tshape\timplementations\ttime_target\tinstruction_target\t"
        "summary_row\tstarts_threads\ttimed_per_round\n");
    bench::forEachCaseShown([]<class Declared>(std::type_identity<Declared>) {
        constexpr const Declaration& declaration = Declared::kDeclaration;
        std::string names;
        bench::forEachImplementation(typename Declared::Implementations{},
                                     [&names]<class Impl>(std::type_identity<Impl>) {
                                         if (!names.empty()) names += ',';
                                         names += Impl::kName;
                                     });
        printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", declaration.name, declaration.measures,
               shapeName(declaration.shape), names.c_str(), target(declaration.timeTarget).c_str(),
               target(declaration.instructionTarget).c_str(),
               declaration.summaryRow == 0 ? "" : std::to_string(declaration.summaryRow).c_str(),
               declaration.startsThreads ? "yes" : "no", declaration.timedPerRound ? "yes" : "no");
    });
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
    if (argc == 2 && strcmp(argv[1], "--cases") == 0) {
        printDeclarations();
        return 0;
    }
    int rounds = takeRounds(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    const std::vector<CaseRun> cases = allCases();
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
