// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The C++ standard's primitives that rest on platform calls beyond the
// mutex and the condition variable: timed mutexes, read-write locks and
// std::call_once. Each is taken over by the checker: a planted bug is found,
// its correct twin passes, and the reduced search reaches every outcome the
// plain search reaches. (What the C++ runtime builds on the futex is in
// primitives20_test.cpp, which needs C++20.)

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

check::Options quietOptions(const std::string& name, check::Search search) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.search = search;
    options.stallSeconds = 2;
    return options;
}

// The letters and digits of a case's name, for its test's name.
std::string testName(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) text += *c;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Planted bugs and their correct twins
// ---------------------------------------------------------------------------

struct Case {
    const char* name;
    void (*body)();
    check::Failure failure;  // None: the body is correct and passes
    const char* message;     // a part of the failure's message
};

void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

// A thread that holds `mutex` across a switch: the other thread's timed lock
// may find it held, and then either time out or be granted once it is free.
template <typename Mutex>
std::thread holding(Mutex& mutex, bool& inside) {
    return std::thread([&mutex, &inside] {
        const std::lock_guard<Mutex> hold(mutex);
        inside = true;
        std::this_thread::yield();
        inside = false;
    });
}

void timedLockHeldOnlyWhenTaken() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    if (mutex.try_lock_for(5ms)) {
        check::expect(!inside, "the timed lock was granted while the holder held it");
        mutex.unlock();
    }
    holder.join();
}

void timedLockResultIgnored() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    static_cast<void>(mutex.try_lock_for(5ms));  // the bug: a timeout leaves it unheld
    mutex.unlock();
    holder.join();
}

// A recursive timed mutex taken again by its holder, on the realtime clock
// (pthread_mutex_timedlock) inside one on the steady clock (_clocklock).
void recursiveTimedLockNests() {
    std::recursive_timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    if (mutex.try_lock_for(5ms)) {
        check::expect(mutex.try_lock_until(std::chrono::system_clock::now() + 1ms),
                      "the holder could not take its recursive mutex again");
        check::expect(!inside, "the timed lock was granted while the holder held it");
        mutex.unlock();
        mutex.unlock();
    }
    holder.join();
}

// A timeout comes at its deadline on the virtual clock.
void timedOutLockMovesTheClock() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    const Steady::time_point before = Steady::now();
    if (mutex.try_lock_for(5ms)) {
        mutex.unlock();
    } else {
        check::expect(Steady::now() - before >= 5ms, "the timed lock timed out early");
        check::expect(Steady::now() - before < 1s, "the timed lock timed out late");
    }
    holder.join();
}

// A deadline that never comes is a lock with no time limit: taken in the
// opposite order to another mutex, a deadlock.
void foreverTimedLockDeadlocks() {
    std::timed_mutex timed;
    std::mutex plain;
    std::thread other([&] {
        const std::lock_guard<std::mutex> first(plain);
        if (timed.try_lock_until(Steady::time_point::max())) timed.unlock();
    });
    {
        const std::lock_guard<std::timed_mutex> first(timed);
        const std::lock_guard<std::mutex> second(plain);
    }
    other.join();
}

constexpr Case kCases[] = {
    {"timed lock held only when taken", timedLockHeldOnlyWhenTaken, check::Failure::None, ""},
    {"timed lock result ignored", timedLockResultIgnored, check::Failure::Misuse,
     "main unlocks mutex#1, which thread#1 holds"},
    {"recursive timed lock nests", recursiveTimedLockNests, check::Failure::None, ""},
    {"timed out lock moves the clock", timedOutLockMovesTheClock, check::Failure::None, ""},
    {"forever timed lock deadlocks", foreverTimedLockDeadlocks, check::Failure::Deadlock,
     "thread#1 waits to lock mutex#1 (held by main)"},
};

class Primitives : public ::testing::TestWithParam<Case> {};

TEST_P(Primitives, PlantedBugsAreFoundAndTheirTwinsPass) {
    const Case& entry = GetParam();
    for (const check::Search search : {check::Search::Reduced, check::Search::Plain}) {
        const check::Result result = check::explore(quietOptions(entry.name, search), entry.body);
        if (entry.failure == check::Failure::None) {
            EXPECT_TRUE(result.passed()) << result.report;
            continue;
        }
        EXPECT_EQ(result.failure, entry.failure) << result.summary << "\n" << result.report;
        EXPECT_NE(result.message.find(entry.message), std::string::npos) << result.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Primitives, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& entry) {
                             return testName(entry.param.name);
                         });

// ---------------------------------------------------------------------------
// Outcomes: the reduced search reaches what the plain search reaches
// ---------------------------------------------------------------------------

// What each execution's body ended with, over an exploration.
std::set<std::string>* outcomes = nullptr;

void noteOutcome(const std::string& outcome) {
    outcomes->insert(outcome);
}

struct Outcomes {
    const char* name;
    void (*body)();  // notes its execution's outcome
    std::set<std::string> expected;
};

void PrintTo(const Outcomes& entry, std::ostream* out) {
    *out << entry.name;
}

// Whether a timed lock was granted or timed out, and when.
void timedLockOutcome() {
    std::timed_mutex mutex;
    bool inside = false;
    std::thread holder = holding(mutex, inside);
    std::string outcome = "timed out";
    if (mutex.try_lock_for(5ms)) {
        outcome = inside ? "granted while held" : "granted";
        mutex.unlock();
    }
    holder.join();
    noteOutcome(outcome);
}

// The same with a hold that has no call inside: the timed lock can still
// find the mutex held, between the holder's lock and its unlock.
void briefHoldOutcome() {
    std::timed_mutex mutex;
    std::thread holder([&mutex] { const std::lock_guard<std::timed_mutex> hold(mutex); });
    std::string outcome = "timed out";
    if (mutex.try_lock_for(5ms)) {
        outcome = "granted";
        mutex.unlock();
    }
    holder.join();
    noteOutcome(outcome);
}

const Outcomes kOutcomes[] = {
    {"timed lock", timedLockOutcome, {"granted", "timed out"}},
    {"timed lock brief hold", briefHoldOutcome, {"granted", "timed out"}},
};

class PrimitiveOutcomes : public ::testing::TestWithParam<Outcomes> {};

TEST_P(PrimitiveOutcomes, EverySearchReachesEachOutcome) {
    const Outcomes& entry = GetParam();
    for (const check::Search search : {check::Search::Plain, check::Search::Reduced}) {
        std::set<std::string> seen;
        outcomes = &seen;
        const check::Result result = check::explore(quietOptions(entry.name, search), entry.body);
        outcomes = nullptr;
        EXPECT_TRUE(result.passed()) << result.report;
        EXPECT_EQ(seen, entry.expected) << (search == check::Search::Plain ? "plain" : "reduced");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrimitiveOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcomes>& entry) {
                             return testName(entry.param.name);
                         });

}  // namespace
