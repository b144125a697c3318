// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Waiting loops, built twice: as a plain program, where only the loops'
// yields and sleeps are seen, and built for the check, where their atomic
// loads are steps too. Correct programs that wait by polling (threads that
// yield until a flag is set, a poll over two atomics, two spinners beside
// the thread that releases them, a ticket lock, a spinning barrier, a poller
// beside a sleeper, threads that try a held mutex) pass in every search, and the reduced search
// reaches exactly the plain search's outcomes at every bound. A loop that can never end is a
// livelock that names what it reads, its trace folding the loop's rounds into one run; one that
// changes something each time round runs into the call bound.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

// Built for the check, a loop may spin on its loads alone; else it must
// yield, or the checker sees nothing of it.
#if ZYLO_WAITING_FOR_CHECK
constexpr bool kSpinsAreSeen = true;
#else
constexpr bool kSpinsAreSeen = false;
#endif

// How a waiting loop goes round: spinning on its loads, or yielding too.
enum class Pause { Spin, Yield };

void pause(Pause how) {
    if (how == Pause::Yield) sched_yield();
}

// The outcomes the executions reached: what each body records at its end.
std::set<std::string> gOutcomes;

// The order in which threads got past their waits, under a mutex.
struct Arrivals {
    std::mutex mutex;
    std::string order;

    void arrive(char who) {
        const std::lock_guard<std::mutex> hold(mutex);
        order += who;
    }
};

template <Pause kPause>
void yieldingFlagWait() {
    std::atomic<bool> flag{false};
    Arrivals arrivals;
    auto wait = [&](char who) {
        while (!flag.load())
            pause(kPause);
        arrivals.arrive(who);
    };
    std::thread a(wait, 'a');
    std::thread b(wait, 'b');
    flag.store(true);
    a.join();
    b.join();
    gOutcomes.insert(arrivals.order);
}

// A consumer polls a head and a tail until they differ, as a queue's
// front() does.
template <Pause kPause>
void twoLocationPoll() {
    std::atomic<int> head{0};
    std::atomic<int> tail{0};
    int item = 0;
    std::thread producer([&] {
        item = 7;
        tail.store(1, std::memory_order_release);
    });
    while (head.load(std::memory_order_relaxed) == tail.load(std::memory_order_acquire))
        pause(kPause);
    gOutcomes.insert(std::to_string(item));
    producer.join();
}

// Two threads spin, each on its own slot's turn, while the main thread fills
// the slots one after the other.
template <Pause kPause>
void twoSpinnersAndAReleaser() {
    std::atomic<int> turn[2] = {{0}, {0}};
    Arrivals arrivals;
    auto spin = [&](int slot) {
        while (turn[slot].load(std::memory_order_acquire) == 0)
            pause(kPause);
        arrivals.arrive(static_cast<char>('a' + slot));
    };
    std::thread first(spin, 0);
    std::thread second(spin, 1);
    turn[0].store(1, std::memory_order_release);
    turn[1].store(1, std::memory_order_release);
    first.join();
    second.join();
    gOutcomes.insert(arrivals.order);
}

// Two threads try a mutex the main thread holds, yielding between tries,
// until the main thread lets it go: a failed try changes nothing.
void tryLockers() {
    std::mutex mutex;
    Arrivals arrivals;
    mutex.lock();
    auto take = [&](char who) {
        while (!mutex.try_lock())
            sched_yield();
        arrivals.arrive(who);
        mutex.unlock();
    };
    std::thread a(take, 'a');
    std::thread b(take, 'b');
    mutex.unlock();
    a.join();
    b.join();
    gOutcomes.insert(arrivals.order);
}

// A ticket lock: each thread draws a ticket and waits for its number to be
// served; the counter it guards is plain.
template <Pause kPause>
void ticketLock() {
    std::atomic<int> next{0};
    std::atomic<int> serving{0};
    std::string order;
    auto enter = [&](char who) {
        const int ticket = next.fetch_add(1, std::memory_order_relaxed);
        while (serving.load(std::memory_order_acquire) != ticket)
            pause(kPause);
        order += who;
        serving.store(ticket + 1, std::memory_order_release);
    };
    std::thread other(enter, 'b');
    enter('a');
    other.join();
    gOutcomes.insert(order);
}

// Two threads meet at a barrier that counts arrivals and spins until both
// are in. (Three take about 115,000 executions: each spinner's loads may
// read any count its view has not yet passed.)
template <Pause kPause>
void spinningBarrier() {
    constexpr int kThreads = 2;
    std::atomic<int> arrived{0};
    std::atomic<int> past{0};
    auto meet = [&] {
        arrived.fetch_add(1, std::memory_order_acq_rel);
        while (arrived.load(std::memory_order_acquire) != kThreads)
            pause(kPause);
        past.fetch_add(1, std::memory_order_relaxed);
    };
    std::thread other(meet);
    meet();
    other.join();
    gOutcomes.insert(std::to_string(past.load()));
}

// A thread sleeps 10 ms and sets a flag while the main thread polls it with
// 1 ms sleeps, as an event loop would: the sleeper's time comes, after nine
// polls or more, or before them where the poller's sleeps end late.
void pollerBesideASleeper() {
    std::atomic<bool> flag{false};
    std::thread sleeper([&flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flag.store(true);
    });
    int polls = 0;
    while (!flag.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++polls;
    }
    sleeper.join();
    gOutcomes.insert(polls >= 9 ? "after nine polls" : "poller late");
}

struct Waiting {
    std::string name;
    void (*body)();
    std::set<std::string> outcomes;  // every one that can happen
    // The largest bound at which the plain search is cheap: three threads'
    // spins take it minutes unbounded.
    int plainBound = check::kUnbounded;
};

void PrintTo(const Waiting& waiting, std::ostream* out) {
    *out << waiting.name;
}

template <Pause kPause>
std::vector<Waiting> loops(const std::string& how) {
    std::vector<Waiting> all = {
        {"yielding flag wait" + how, yieldingFlagWait<kPause>, {"ab", "ba"}, 2},
        {"two-location poll" + how, twoLocationPoll<kPause>, {"7"}},
        {"two spinners and a releaser" + how, twoSpinnersAndAReleaser<kPause>, {"ab", "ba"}, 2},
        {"spinning barrier" + how, spinningBarrier<kPause>, {"2"}},
    };
    // Which ticket a thread draws is told only by the atomic's steps: not
    // built for the check, the threads draw in the one order their calls
    // allow.
    if (kSpinsAreSeen) all.push_back({"ticket lock" + how, ticketLock<kPause>, {"ab", "ba"}});
    return all;
}

std::vector<Waiting> table() {
    std::vector<Waiting> all = loops<Pause::Yield>(", yielding");
    if (kSpinsAreSeen) {
        const std::vector<Waiting> spinning = loops<Pause::Spin>(", spinning");
        all.insert(all.end(), spinning.begin(), spinning.end());
    }
    all.push_back(
        {"poller beside a sleeper", pollerBesideASleeper, {"after nine polls", "poller late"}});
    all.push_back({"two try-lockers and the holder", tryLockers, {"ab", "ba"}, 2});
    return all;
}

check::Options optionsFor(const Waiting& waiting, check::Search search, int preemptions) {
    check::Options options;
    options.name = waiting.name;
    options.print = false;
    options.search = search;
    options.preemptions = preemptions;
    options.maxSeconds = 0;
    return options;
}

std::set<std::string> outcomesOf(const Waiting& waiting, check::Search search, int preemptions) {
    gOutcomes.clear();
    const check::Result result =
        check::explore(optionsFor(waiting, search, preemptions), waiting.body);
    EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
    return gOutcomes;
}

class WaitingLoop : public ::testing::TestWithParam<Waiting> {};

TEST_P(WaitingLoop, PassesInEverySearch) {
    const Waiting& waiting = GetParam();
    EXPECT_EQ(outcomesOf(waiting, check::Search::Reduced, check::kUnbounded), waiting.outcomes);
    EXPECT_EQ(outcomesOf(waiting, check::Search::Random, check::kUnbounded), waiting.outcomes);
    EXPECT_EQ(outcomesOf(waiting, check::Search::Plain, waiting.plainBound), waiting.outcomes);
}

TEST_P(WaitingLoop, ReachesThePlainSearchsOutcomesAtEachBound) {
    const Waiting& waiting = GetParam();
    for (const int bound : {0, 1, 2}) {
        EXPECT_EQ(outcomesOf(waiting, check::Search::Reduced, bound),
                  outcomesOf(waiting, check::Search::Plain, bound))
            << "bound " << bound;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, WaitingLoop, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Waiting>& entry) {
                             std::string name;
                             for (const char c : entry.param.name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
                             }
                             return name;
                         });

std::atomic<bool> gNeverSet{false};

// A consumer that waits for a flag nobody sets (an `if` where a `while`
// belonged, and the one notify gone): no search may pass it.
void waitsForEver() {
    gNeverSet.store(false);
    check::label(&gNeverSet, "ready");
    std::thread waiter([] {
        while (!gNeverSet.load())
            sched_yield();
    });
    waiter.join();
}

TEST(WaitingLoop, ThatCannotEndIsALivelockNamingWhatItReads) {
    for (const check::Search search :
         {check::Search::Reduced, check::Search::Plain, check::Search::Random}) {
        check::Options options;
        options.name = "waits for ever";
        options.print = false;
        options.search = search;
        const check::Result result = check::explore(options, waitsForEver);
        EXPECT_EQ(result.failure, check::Failure::Livelock) << result.summary;
        // The loop's line is its yield's.
        EXPECT_NE(result.message.find("thread#1 waits at waiting_test.cpp:"), std::string::npos)
            << result.message;
        const std::string loop =
            kSpinsAreSeen ? "reads ready again and again, yielding" : "yields again and again";
        EXPECT_NE(result.message.find(loop), std::string::npos) << result.message;
    }
}

std::atomic<int> gHead{0};
std::atomic<int> gTail{0};

// A consumer that polls a head and a tail nobody moves: a livelock whose
// trace folds the loop into one run, the two loads a round of their own
// where they are seen (built for the check), the yield alone where not.
TEST(WaitingLoop, ALivelocksTraceFoldsTheLoop) {
    check::Options options;
    options.name = "polls for ever";
    options.print = false;
    const check::Result result = check::explore(options, [] {
        gHead.store(0);
        gTail.store(0);
        check::label(&gHead, "head");
        check::label(&gTail, "tail");
        std::thread consumer([] {
            while (gHead.load(std::memory_order_relaxed) == gTail.load(std::memory_order_acquire))
                pause(kSpinsAreSeen ? Pause::Spin : Pause::Yield);
        });
        consumer.join();
    });
    ASSERT_EQ(result.failure, check::Failure::Livelock) << result.summary;
    const std::string folded = kSpinsAreSeen
                                   ? "        *** steps 4-1003: the 2 lines below, 500 times\n"
                                   : "  2-1001    0.000 s  thread#1    sched_yield";
    EXPECT_NE(result.report.find(folded), std::string::npos) << result.report;
    const std::string load = "atomic load(head)";
    EXPECT_EQ(result.report.find(load), result.report.rfind(load)) << result.report;
    size_t lines = 0;
    for (const char c : result.report)
        lines += c == '\n' ? 1U : 0U;
    EXPECT_LT(lines, 30U) << result.report;
}

// A loop whose every round takes and releases a mutex changes something
// each time: only the call bound ends it.
TEST(WaitingLoop, ThatKeepsChangingSomethingRunsIntoTheCallBound) {
    check::Options options;
    options.name = "counts for ever";
    options.print = false;
    const check::Result result = check::explore(options, [] {
        std::mutex mutex;
        std::thread other([&mutex] {
            for (;;) {
                const std::lock_guard<std::mutex> hold(mutex);
                sched_yield();
            }
        });
        other.join();
    });
    EXPECT_EQ(result.failure, check::Failure::CallBound) << result.summary;
}

}  // namespace
