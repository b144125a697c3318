// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The classic litmus tests of weak memory, built for the check, each with
// relaxed accesses, release stores and acquire loads, sequentially
// consistent accesses, and relaxed accesses with sequentially consistent
// fences between: the outcomes explored are exactly those the C++ memory
// model (RC11) allows, the sequentially consistent ones and the weak one
// where it is allowed (load buffering's never: a load reads only a store
// made before it), and the reduced search reaches the plain search's at
// every bound.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// The orders of one column of the table.
struct Orders {
    const char* name;
    std::memory_order store;
    std::memory_order load;
    bool fences;
};

constexpr Orders kRelaxed{"relaxed", std::memory_order_relaxed, std::memory_order_relaxed, false};
constexpr Orders kAcquireRelease{"acquire release", std::memory_order_release,
                                 std::memory_order_acquire, false};
constexpr Orders kOrdered{"seq_cst", std::memory_order_seq_cst, std::memory_order_seq_cst, false};
constexpr Orders kFenced{"seq_cst fences", std::memory_order_relaxed, std::memory_order_relaxed,
                         true};

// The execution's outcome, and the outcomes seen.
std::set<std::string> gOutcomes;

std::atomic<int> gX{0};
std::atomic<int> gY{0};

// The accesses and the fence between a thread's two, in a column's orders.
template <const Orders& kOrders>
struct Access {
    static void store(std::atomic<int>& a, int value) {
        a.store(value, kOrders.store);
    }
    static int load(std::atomic<int>& a) {
        return a.load(kOrders.load);
    }
    static void between() {
        if (kOrders.fences) std::atomic_thread_fence(std::memory_order_seq_cst);
    }
};

// Runs `threads` with x and y at 0, each with two slots for what it reads,
// and records what `outcome` makes of the values read and the final values.
template <typename Outcome>
void run(std::vector<void (*)(int*)> threads, Outcome outcome) {
    gX.store(0);
    gY.store(0);
    int read[4][2] = {};
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads.size(); ++t)
        running.emplace_back(threads[t], read[t]);
    for (std::thread& thread : running)
        thread.join();
    gOutcomes.insert(outcome(read, gX.load(), gY.load()));
}

std::string pair(int a, int b) {
    return std::to_string(a) + std::to_string(b);
}

// Store buffering: each thread stores one and loads the other.
template <const Orders& kOrders>
void storeBuffering() {
    using A = Access<kOrders>;
    run({[](int* r) {
             A::store(gX, 1);
             A::between();
             *r = A::load(gY);
         },
         [](int* r) {
             A::store(gY, 1);
             A::between();
             *r = A::load(gX);
         }},
        [](const int(*r)[2], int, int) { return pair(r[0][0], r[1][0]); });
}

// Message passing: data, then a flag; the flag, then the data.
template <const Orders& kOrders>
void messagePassing() {
    using A = Access<kOrders>;
    run({[](int*) {
             A::store(gX, 1);
             A::between();
             A::store(gY, 1);
         },
         [](int* r) {
             r[0] = A::load(gY);
             A::between();
             r[1] = A::load(gX);
         }},
        [](const int(*r)[2], int, int) { return pair(r[1][0], r[1][1]); });
}

// Load buffering: each thread loads one, then stores the other.
template <const Orders& kOrders>
void loadBuffering() {
    using A = Access<kOrders>;
    run({[](int* r) {
             *r = A::load(gX);
             A::between();
             A::store(gY, 1);
         },
         [](int* r) {
             *r = A::load(gY);
             A::between();
             A::store(gX, 1);
         }},
        [](const int(*r)[2], int, int) { return pair(r[0][0], r[1][0]); });
}

// Independent reads of independent writes: two readers, each of both
// variables in opposite orders.
template <const Orders& kOrders>
void iriw() {
    using A = Access<kOrders>;
    run({[](int*) { A::store(gX, 1); }, [](int*) { A::store(gY, 1); },
         [](int* r) {
             r[0] = A::load(gX);
             A::between();
             r[1] = A::load(gY);
         },
         [](int* r) {
             r[0] = A::load(gY);
             A::between();
             r[1] = A::load(gX);
         }},
        [](const int(*r)[2], int, int) { return pair(r[2][0], r[2][1]) + pair(r[3][0], r[3][1]); });
}

// Two threads that each store both variables, in opposite orders.
template <const Orders& kOrders>
void twoPlusTwoWrites() {
    using A = Access<kOrders>;
    run({[](int*) {
             A::store(gX, 1);
             A::between();
             A::store(gY, 2);
         },
         [](int*) {
             A::store(gY, 1);
             A::between();
             A::store(gX, 2);
         }},
        [](const int(*)[2], int x, int y) { return pair(x, y); });
}

// R: one thread stores x then y, the other y then loads x.
template <const Orders& kOrders>
void r() {
    using A = Access<kOrders>;
    run({[](int*) {
             A::store(gX, 1);
             A::between();
             A::store(gY, 1);
         },
         [](int* r) {
             A::store(gY, 2);
             A::between();
             *r = A::load(gX);
         }},
        [](const int(*r)[2], int, int y) { return pair(y, r[1][0]); });
}

// S: one thread stores x then y, the other loads y then stores x.
template <const Orders& kOrders>
void s() {
    using A = Access<kOrders>;
    run({[](int*) {
             A::store(gX, 2);
             A::between();
             A::store(gY, 1);
         },
         [](int* r) {
             *r = A::load(gY);
             A::between();
             A::store(gX, 1);
         }},
        [](const int(*r)[2], int x, int) { return pair(r[1][0], x); });
}

// A test in one column: its sequentially consistent outcomes, its weak one
// and whether the model allows that, and the largest bound at which the
// plain search is cheap on it.
struct Litmus {
    std::string name;
    void (*body)();
    std::set<std::string> consistent;
    std::string weak;
    bool allowed;
    int plainBound = check::kUnbounded;
};

void PrintTo(const Litmus& litmus, std::ostream* out) {
    *out << litmus.name;
}

template <const Orders& kOrders>
std::vector<Litmus> column(bool sb, bool mp, bool iriw22wR, bool sTest) {
    const std::string in = std::string(", ") + kOrders.name;
    return {
        {"SB" + in, storeBuffering<kOrders>, {"01", "10", "11"}, "00", sb},
        {"MP" + in, messagePassing<kOrders>, {"00", "01", "11"}, "10", mp},
        {"LB" + in, loadBuffering<kOrders>, {"00", "01", "10"}, "11", false},
        {"IRIW" + in,
         iriw<kOrders>,
         {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111", "1000", "1001", "1011",
          "1100", "1101", "1110", "1111"},
         "1010",
         iriw22wR,
         1},
        {"2+2W" + in, twoPlusTwoWrites<kOrders>, {"21", "12", "22"}, "11", iriw22wR},
        {"R" + in, r<kOrders>, {"21", "10", "11"}, "20", iriw22wR},
        {"S" + in, s<kOrders>, {"11", "02", "01"}, "12", sTest},
    };
}

std::vector<Litmus> table() {
    std::vector<Litmus> all;
    for (auto part : {column<kRelaxed>(true, true, true, true),
                      column<kAcquireRelease>(true, false, true, false),
                      column<kOrdered>(false, false, false, false),
                      column<kFenced>(false, false, false, false)}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// What one exploration of a litmus test reached: its outcomes, and how many
// executions it took.
struct Explored {
    std::set<std::string> outcomes;
    long executions = 0;
};

Explored explore(const Litmus& litmus, check::Search search, int preemptions,
                 check::MemoryModel memory = check::MemoryModel::Cxx) {
    check::Options options;
    options.name = litmus.name;
    options.print = false;
    options.search = search;
    options.preemptions = preemptions;
    options.memory = memory;
    gOutcomes.clear();
    const check::Result result = check::explore(options, litmus.body);
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
    return {gOutcomes, result.executions};
}

std::set<std::string> outcomesOf(const Litmus& litmus, check::Search search, int preemptions) {
    return explore(litmus, search, preemptions).outcomes;
}

class LitmusOutcomes : public ::testing::TestWithParam<Litmus> {};

// Under the C++ model, the consistent outcomes and the weak one where it is
// allowed; under sequential consistency, the consistent ones alone. The row
// is printed for the users' page ("litmus: " lines, which
// scripts/checker_counts.sh makes into its table).
TEST_P(LitmusOutcomes, AreThoseTheModelAllows) {
    const Litmus& litmus = GetParam();
    std::set<std::string> expected = litmus.consistent;
    if (litmus.allowed) expected.insert(litmus.weak);
    const Explored cxx = explore(litmus, check::Search::Reduced, check::kUnbounded);
    EXPECT_EQ(cxx.outcomes, expected);
    const Explored sequential =
        explore(litmus, check::Search::Reduced, check::kUnbounded, check::MemoryModel::Sequential);
    EXPECT_EQ(sequential.outcomes, litmus.consistent);
    std::printf("litmus: %s: %s, %s, %ld, %ld\n", litmus.name.c_str(),
                litmus.allowed ? "allowed" : "forbidden",
                cxx.outcomes.count(litmus.weak) != 0 ? "explored" : "not explored", cxx.executions,
                sequential.executions);
}

TEST_P(LitmusOutcomes, OfTheReducedSearchAreThoseOfThePlainOneAtEachBound) {
    const Litmus& litmus = GetParam();
    for (const int bound : {0, 1, 2, check::kUnbounded}) {
        const bool cheap = litmus.plainBound == check::kUnbounded ||
                           (bound != check::kUnbounded && bound <= litmus.plainBound);
        if (!cheap) continue;
        EXPECT_EQ(outcomesOf(litmus, check::Search::Reduced, bound),
                  outcomesOf(litmus, check::Search::Plain, bound))
            << "bound " << bound;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LitmusOutcomes, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Litmus>& entry) {
                             std::string name;
                             for (const char c : entry.param.name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
                                 if (c == '+') name += "plus";
                             }
                             return name;
                         });

}  // namespace

namespace {

// Programs users write that break only on weak outcomes, and their correct
// twins.

// Peterson's lock: each thread sets its flag, gives the other the turn, and
// waits while the other wants in and has the turn. With release stores and
// acquire loads each thread's load of the other's flag may miss the other's
// store (store buffering): both go in. Sequentially consistent, one waits.
template <std::memory_order kStore, std::memory_order kLoad>
void peterson() {
    std::atomic<bool> wants[2] = {{false}, {false}};
    std::atomic<int> turn{0};
    std::atomic<int> inside{0};
    auto run = [&](int self) {
        const int other = 1 - self;
        wants[self].store(true, kStore);
        turn.store(other, kStore);
        while (wants[other].load(kLoad) && turn.load(kLoad) == other) {
        }
        check::expect(inside.fetch_add(1, std::memory_order_relaxed) == 0,
                      "both threads are in the critical section");
        inside.fetch_sub(1, std::memory_order_relaxed);
        wants[self].store(false, kStore);
    };
    std::thread other(run, 1);
    run(0);
    other.join();
}

// A sequence lock: the writer makes its count odd, writes two words, and
// makes the count even again; the reader reads the count, the words and the
// count again, and takes the words only where the two counts are the same
// and even. Without the writer's release fence after the first count and
// the reader's acquire fence before the second, the reader can take a new
// word and an old one.
template <bool kFences>
void seqlock() {
    std::atomic<unsigned> count{0};
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::thread writer([&] {
        count.store(1, std::memory_order_relaxed);
        if (kFences) std::atomic_thread_fence(std::memory_order_release);
        first.store(1, std::memory_order_relaxed);
        second.store(1, std::memory_order_relaxed);
        count.store(2, std::memory_order_release);
    });
    const unsigned before = count.load(std::memory_order_acquire);
    const int one = first.load(std::memory_order_relaxed);
    const int two = second.load(std::memory_order_relaxed);
    if (kFences) std::atomic_thread_fence(std::memory_order_acquire);
    const unsigned after = count.load(std::memory_order_relaxed);
    if (before == after && before % 2 == 0) check::expect(one == two, "a torn read was taken");
    writer.join();
}

struct Program {
    const char* name;
    void (*body)();
    check::Failure failure;
};

void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

const Program kPrograms[] = {
    {"Peterson, release and acquire",
     peterson<std::memory_order_release, std::memory_order_acquire>, check::Failure::Expectation},
    {"Peterson, seq_cst", peterson<std::memory_order_seq_cst, std::memory_order_seq_cst>,
     check::Failure::None},
    {"seqlock without fences", seqlock<false>, check::Failure::Expectation},
    {"seqlock with fences", seqlock<true>, check::Failure::None},
};

class WeakMemoryPrograms : public ::testing::TestWithParam<Program> {};

TEST_P(WeakMemoryPrograms, FailOnlyWhereTheirBugIs) {
    const Program& program = GetParam();
    check::Options options;
    options.name = program.name;
    options.print = false;
    const check::Result result = check::explore(options, program.body);
    EXPECT_EQ(result.failure, program.failure) << result.summary << "\n" << result.report;
    // Under sequential consistency each passes.
    options.memory = check::MemoryModel::Sequential;
    EXPECT_TRUE(check::explore(options, program.body).passed()) << program.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, WeakMemoryPrograms, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& entry) {
                             std::string name;
                             for (const char* c = entry.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

}  // namespace

namespace {

// A sequentially consistent compare-exchange and load of one atomic against
// relaxed read-modify-write and store of it by a third thread. The two
// sequentially consistent operations only read it where the exchange fails,
// yet the order of the two decides what the load may read: it may read a
// store older than the newest only before the exchange has seen the newest.
void sequentialReadsAgainstRelaxedWrites() {
    gX.store(0);
    std::string seen[3];
    std::thread loader([&seen] { seen[1] = std::to_string(gX.load()); });
    std::thread writer([&seen] {
        seen[2] = std::to_string(gX.fetch_add(1, std::memory_order_relaxed));
        gX.store(31, std::memory_order_relaxed);
    });
    int expected = 0;
    seen[0] = gX.compare_exchange_strong(expected, 10) ? "swapped" : std::to_string(expected);
    loader.join();
    writer.join();
    gOutcomes.insert(seen[0] + " " + seen[1] + " " + seen[2] + " " + std::to_string(gX.load()));
}

TEST(LitmusOutcomes, OfSequentiallyConsistentReadsAreThoseOfThePlainSearch) {
    const Litmus litmus{"sequential reads against relaxed writes",
                        sequentialReadsAgainstRelaxedWrites,
                        {},
                        "",
                        false};
    for (const int bound : {0, 1, 2, check::kUnbounded}) {
        EXPECT_EQ(outcomesOf(litmus, check::Search::Reduced, bound),
                  outcomesOf(litmus, check::Search::Plain, bound))
            << "bound " << bound;
    }
}

}  // namespace

namespace {

// Store buffering with the two threads' orders mixed: a sequentially
// consistent access is one of a total order with the others and with the
// fences of that order, but it orders nothing else. So a release store
// before a sequentially consistent load is no fence, and both loads may
// read 0; a fence on one side with sequentially consistent accesses on the
// other forbids it.
template <std::memory_order kStore0, std::memory_order kLoad0, bool kFence0,
          std::memory_order kStore1, std::memory_order kLoad1, bool kFence1>
void mixedStoreBuffering() {
    run({[](int* r) {
             gX.store(1, kStore0);
             if (kFence0) std::atomic_thread_fence(std::memory_order_seq_cst);
             *r = gY.load(kLoad0);
         },
         [](int* r) {
             gY.store(1, kStore1);
             if (kFence1) std::atomic_thread_fence(std::memory_order_seq_cst);
             *r = gX.load(kLoad1);
         }},
        [](const int(*r)[2], int, int) { return pair(r[0][0], r[1][0]); });
}

constexpr std::memory_order kRel = std::memory_order_release;
constexpr std::memory_order kAcq = std::memory_order_acquire;
constexpr std::memory_order kRlx = std::memory_order_relaxed;
constexpr std::memory_order kSc = std::memory_order_seq_cst;

// A thread that reads one atomic twice in a row, then another, beside a
// writer of both: the two reads of the first are no loop, so the writer's
// second store may still come after all three ("110"); a newer value never
// comes before an older one.
void readAgainThenOther() {
    gX.store(0);
    gY.store(0);
    std::thread writer([] {
        gX.store(1);
        gY.store(1);
    });
    const int first = gX.load();
    const int again = gX.load();
    const int other = gY.load();
    writer.join();
    gOutcomes.insert(std::to_string(first) + std::to_string(again) + std::to_string(other));
}

TEST(LitmusOutcomes, OfMixedOrdersAreThoseTheModelAllows) {
    const std::set<std::string> consistent{"01", "10", "11"};
    std::set<std::string> weak = consistent;
    weak.insert("00");
    const Litmus mixed[] = {
        {"SB, release stores, seq_cst loads",
         mixedStoreBuffering<kRel, kSc, false, kRel, kSc, false>, weak, "", false},
        {"SB, seq_cst stores, acquire loads",
         mixedStoreBuffering<kSc, kAcq, false, kSc, kAcq, false>, weak, "", false},
        {"SB, a fence against seq_cst accesses",
         mixedStoreBuffering<kRlx, kRlx, true, kSc, kSc, false>, consistent, "", false},
        {"SB, seq_cst accesses against a fence",
         mixedStoreBuffering<kSc, kSc, false, kRlx, kRlx, true>, consistent, "", false},
        {"read again, then another",
         readAgainThenOther,
         {"000", "001", "010", "011", "110", "111"},
         "",
         false},
    };
    for (const Litmus& litmus : mixed) {
        EXPECT_EQ(outcomesOf(litmus, check::Search::Reduced, check::kUnbounded), litmus.consistent)
            << litmus.name;
        for (const int bound : {0, 1, 2, check::kUnbounded}) {
            EXPECT_EQ(outcomesOf(litmus, check::Search::Reduced, bound),
                      outcomesOf(litmus, check::Search::Plain, bound))
                << litmus.name << ", bound " << bound;
        }
    }
}

}  // namespace
