// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's virtual clock, one entry point at a time: how far each sleep
// and timed wait moves it, what each way of reading the time shows, what a
// deadline of "forever" does, and that a call the platform refuses moves
// nothing. Each case is explored twice, for the same count of executions.

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "zylo_check.h"
#include "zylo_common.h"

namespace {

namespace check = zylo::check;
namespace chrono = std::chrono;
using namespace std::chrono_literals;

constexpr long long kMilli = 1000000;
constexpr long long kSecond = 1000000000;
// The virtual realtime clock's reading when an execution begins.
constexpr long long kRealtimeStart = 1700000000LL * kSecond;

check::Options quietOptions(const std::string& name) {
    check::Options options;
    options.name = name;
    options.print = false;
    return options;
}

// Explores `body` twice and expects the same count of executions.
check::Result exploreTwice(const std::string& name, const std::function<void()>& body) {
    check::Result first = check::explore(quietOptions(name), body);
    const check::Result second = check::explore(quietOptions(name), body);
    EXPECT_EQ(second.executions, first.executions) << "not deterministic";
    EXPECT_EQ(second.verdict, first.verdict);
    return first;
}

long long nanosOf(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * kSecond + time.tv_nsec;
}

timespec timespecOf(long long nanos) {
    return timespec{static_cast<time_t>(nanos / kSecond), static_cast<long>(nanos % kSecond)};
}

long long nanosOn(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return nanosOf(now);
}

// A test's name made of the letters and digits of a case's.
std::string testName(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) text += *c;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Sleeps and timed waits: how far each moves the clock
// ---------------------------------------------------------------------------

// Where a sleep's remainder goes: nowhere, into the request itself (as the
// C++ runtimes' sleep_for passes it), or into a record of its own.
enum class Remainder { None, Aliased, Apart };

void expectRemainder(const timespec& found, const timespec& expected) {
    check::expect(nanosOf(found) == nanosOf(expected),
                  "the remainder is " + std::to_string(nanosOf(found)) + " ns, not " +
                      std::to_string(nanosOf(expected)));
}

// Makes the sleep `sleep(&request, remainder)` with its remainder where
// `remainder` says, and checks what it wrote: zero into the remainder once a
// relative sleep ended, and nothing else. Returns its error number.
template <typename Sleep>
int sleepWith(timespec request, Remainder remainder, bool relative, Sleep sleep) {
    const timespec asked = request;
    const timespec unwritten{7, 7};
    timespec apart = unwritten;
    timespec* where = remainder == Remainder::Aliased ? &request
                      : remainder == Remainder::Apart ? &apart
                                                      : nullptr;
    const int error = sleep(&request, where);
    const bool zeroed = relative && error == 0;
    if (remainder == Remainder::Aliased) expectRemainder(request, zeroed ? timespec{} : asked);
    if (remainder == Remainder::Apart) {
        expectRemainder(apart, zeroed ? timespec{} : unwritten);
        expectRemainder(request, asked);
    }
    return error;
}

int nanosleepWith(timespec request, Remainder remainder) {
    return sleepWith(request, remainder, true, [](const timespec* asked, timespec* left) {
        return nanosleep(asked, left) == -1 ? errno : 0;
    });
}

int clockSleep(clockid_t clock, int flags, timespec request, Remainder remainder) {
    return sleepWith(request, remainder, (flags & TIMER_ABSTIME) == 0,
                     [&](const timespec* asked, timespec* left) {
                         return clock_nanosleep(clock, flags, asked, left);
                     });
}

// An absolute sleep on `clock` until `offset` after the time it shows now.
int sleepUntilAfter(clockid_t clock, long long offset) {
    return clockSleep(clock, TIMER_ABSTIME, timespecOf(nanosOn(clock) + offset),
                      Remainder::Aliased);
}

// A timed condition wait no one ends: it returns when it times out.
int timedWaitAfter(long long offset) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    const timespec deadline = timespecOf(nanosOn(CLOCK_REALTIME) + offset);
    pthread_mutex_lock(&mutex);
    int error = 0;
    while (error == 0)  // until it times out; a spurious wake-up waits again
        error = pthread_cond_timedwait(&cond, &mutex, &deadline);
    pthread_mutex_unlock(&mutex);
    pthread_cond_destroy(&cond);
    return error;
}

struct Entry {
    const char* name;
    int (*call)();      // the call, made as a program makes it: its error number, or 0
    int error;          // the error number it must give
    long long advance;  // how far it must move the virtual clock, in nanoseconds
};

void PrintTo(const Entry& entry, std::ostream* out) {
    *out << entry.name;
}

constexpr Entry kEntries[] = {
    // The C++ runtime's sleeps, which pass nanosleep its request as the
    // remainder too.
    {"sleep_for 1500 ms",
     [] {
         std::this_thread::sleep_for(1500ms);
         return 0;
     },
     0, 1500 * kMilli},
    {"sleep_until steady now + 5 ms",
     [] {
         std::this_thread::sleep_until(chrono::steady_clock::now() + 5ms);
         return 0;
     },
     0, 5 * kMilli},
    {"sleep_until system now + 5 ms",
     [] {
         std::this_thread::sleep_until(chrono::system_clock::now() + 5ms);
         return 0;
     },
     0, 5 * kMilli},
    {"sleep_for 200 years",
     [] {
         std::this_thread::sleep_for(chrono::hours(24LL * 365 * 200));
         return 0;
     },
     0, 24LL * 365 * 200 * 3600 * kSecond},
    // The last whole second but one that the realtime clock can show:
    // close to the end of the virtual clock, yet before it.
    {"clock_nanosleep until the last second but one",
     [] {
         return clockSleep(CLOCK_REALTIME, TIMER_ABSTIME, {LLONG_MAX / kSecond - 1, 0},
                           Remainder::Aliased);
     },
     0, (LLONG_MAX / kSecond - 1) * kSecond - kRealtimeStart},
    {"sleep 2 s", [] { return static_cast<int>(sleep(2)); },  // NOLINT(concurrency-mt-unsafe)
     0, 2 * kSecond},
    {"usleep 2500 us", [] { return usleep(2500) == -1 ? errno : 0; }, 0, 2500 * 1000LL},
    {"zylSleep 1 s", [] { return static_cast<int>(zylSleep(1)); }, 0, kSecond},
    {"nanosleep remainder aliased",
     [] {
         return nanosleepWith({1, 500 * kMilli}, Remainder::Aliased);
     },
     0, 1500 * kMilli},
    {"nanosleep no remainder",
     [] {
         return nanosleepWith({0, 3000}, Remainder::None);
     },
     0, 3000},
    {"nanosleep remainder apart",
     [] {
         return nanosleepWith({2, 0}, Remainder::Apart);
     },
     0, 2 * kSecond},
    {"nanosleep fraction of 1 s",
     [] {
         return nanosleepWith({0, kSecond}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"nanosleep negative",
     [] {
         return nanosleepWith({-1, 0}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"nanosleep negative fraction",
     [] {
         return nanosleepWith({1, -1}, Remainder::Aliased);
     },
     EINVAL, 0},
    // Relative sleeps on each clock that takes them.
    {"clock_nanosleep realtime remainder aliased",
     [] {
         return clockSleep(CLOCK_REALTIME, 0, {0, 250 * kMilli}, Remainder::Aliased);
     },
     0, 250 * kMilli},
    {"clock_nanosleep monotonic no remainder",
     [] {
         return clockSleep(CLOCK_MONOTONIC, 0, {3, 0}, Remainder::None);
     },
     0, 3 * kSecond},
    {"clock_nanosleep boottime remainder apart",
     [] {
         return clockSleep(CLOCK_BOOTTIME, 0, {0, 40}, Remainder::Apart);
     },
     0, 40},
    {"clock_nanosleep tai remainder aliased",
     [] {
         return clockSleep(CLOCK_TAI, 0, {1, 1}, Remainder::Aliased);
     },
     0, kSecond + 1},
    {"clock_nanosleep process CPU time 0 s",
     [] {
         return clockSleep(CLOCK_PROCESS_CPUTIME_ID, 0, {0, 0}, Remainder::Aliased);
     },
     0, 0},
    // Absolute sleeps, which leave the remainder alone.
    {"clock_nanosleep until realtime + 7 ms",
     [] { return sleepUntilAfter(CLOCK_REALTIME, 7 * kMilli); }, 0, 7 * kMilli},
    {"clock_nanosleep until monotonic + 7 ms",
     [] { return sleepUntilAfter(CLOCK_MONOTONIC, 7 * kMilli); }, 0, 7 * kMilli},
    {"clock_nanosleep until boottime + 7 ms",
     [] { return sleepUntilAfter(CLOCK_BOOTTIME, 7 * kMilli); }, 0, 7 * kMilli},
    {"clock_nanosleep until tai + 7 ms", [] { return sleepUntilAfter(CLOCK_TAI, 7 * kMilli); }, 0,
     7 * kMilli},
    {"clock_nanosleep until a passed time",
     [] { return sleepUntilAfter(CLOCK_MONOTONIC, -3 * kMilli); }, 0, 0},
    {"clock_nanosleep until the epoch",
     [] {
         return clockSleep(CLOCK_REALTIME, TIMER_ABSTIME, {0, 0}, Remainder::Aliased);
     },
     0, 0},
    {"clock_nanosleep until process CPU time 0",
     [] {
         return clockSleep(CLOCK_PROCESS_CPUTIME_ID, TIMER_ABSTIME, {0, 0}, Remainder::Aliased);
     },
     0, 0},
    // What the platform refuses, with its error number.
    {"clock_nanosleep absolute fraction of 1 s",
     [] {
         return clockSleep(CLOCK_MONOTONIC, TIMER_ABSTIME, {200000, kSecond}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"clock_nanosleep negative",
     [] {
         return clockSleep(CLOCK_MONOTONIC, 0, {-2, 0}, Remainder::Apart);
     },
     EINVAL, 0},
    {"clock_nanosleep thread CPU time",
     [] {
         return clockSleep(CLOCK_THREAD_CPUTIME_ID, 0, {0, 1000}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"clock_nanosleep monotonic raw",
     [] {
         return clockSleep(CLOCK_MONOTONIC_RAW, 0, {0, 1000}, Remainder::Aliased);
     },
     ENOTSUP, 0},
    {"clock_nanosleep monotonic coarse",
     [] {
         return clockSleep(CLOCK_MONOTONIC_COARSE, 0, {0, 1000}, Remainder::Aliased);
     },
     ENOTSUP, 0},
    {"clock_nanosleep realtime coarse",
     [] {
         return clockSleep(CLOCK_REALTIME_COARSE, 0, {0, 1000}, Remainder::Aliased);
     },
     ENOTSUP, 0},
    {"clock_nanosleep unknown clock",
     [] {
         return clockSleep(static_cast<clockid_t>(40), 0, {0, 1000}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"clock_nanosleep unknown clock and bad request",
     [] {
         return clockSleep(static_cast<clockid_t>(-1), 0, {0, -1}, Remainder::Aliased);
     },
     EINVAL, 0},
    {"clock_gettime unknown clock",
     [] {
         timespec time{5, 5};
         const int error = clock_gettime(static_cast<clockid_t>(40), &time) == -1 ? errno : 0;
         check::expect(time.tv_sec == 5 && time.tv_nsec == 5, "a refused read wrote the time");
         return error;
     },
     EINVAL, 0},
    // Timed waits that time out, moved to their deadlines.
    {"condition wait_for 20 ms",
     [] {
         std::mutex mutex;
         std::condition_variable never;
         std::unique_lock<std::mutex> lock(mutex);
         return never.wait_for(lock, 20ms, [] { return false; }) ? EAGAIN : 0;
     },
     0, 20 * kMilli},
    {"pthread_cond_timedwait until realtime + 30 ms", [] { return timedWaitAfter(30 * kMilli); },
     ETIMEDOUT, 30 * kMilli},
    {"pthread_cond_timedwait until a passed time", [] { return timedWaitAfter(-kSecond); },
     ETIMEDOUT, 0},
};

class ClockSleeps : public ::testing::TestWithParam<Entry> {};

TEST_P(ClockSleeps, MoveTheVirtualClockByTheirLength) {
    const Entry& entry = GetParam();
    const check::Result result = exploreTwice(entry.name, [&entry] {
        const long long before = nanosOn(CLOCK_MONOTONIC);
        const int error = entry.call();
        const long long moved = nanosOn(CLOCK_MONOTONIC) - before;
        check::expect(error == entry.error, "the call gave error " + std::to_string(error));
        check::expect(moved == entry.advance,
                      "the clock moved by " + std::to_string(moved) + " ns");
    });
    EXPECT_TRUE(result.passed()) << result.report;
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ClockSleeps, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry>& entry) {
                             return testName(entry.param.name);
                         });

// ---------------------------------------------------------------------------
// Reads: what each way of reading the time shows
// ---------------------------------------------------------------------------

// The clock a reading of CPU time must show: one that stands at 0.
constexpr clockid_t kStandsStill = -1000;

struct Reading {
    const char* name;
    long long (*read)();  // the time it reads, in nanoseconds
    clockid_t shows;      // the clock whose virtual time it must show
    long long unit;       // what it counts in: it shows that time cut to a whole number of them
};

void PrintTo(const Reading& reading, std::ostream* out) {
    *out << reading.name;
}

// What system_clock counts in: 1 ns with one C++ runtime, 1 us with another.
constexpr long long kSystemTick =
    kSecond * chrono::system_clock::period::num / chrono::system_clock::period::den;

long long readOn(clockid_t clock) {
    return nanosOn(clock);
}

constexpr Reading kReadings[] = {
    {"time", [] { return static_cast<long long>(time(nullptr)) * kSecond; }, CLOCK_REALTIME,
     kSecond},
    {"time into its argument",
     [] {
         time_t into = 0;
         const time_t returned = time(&into);
         return returned == into ? static_cast<long long>(into) * kSecond : -1;
     },
     CLOCK_REALTIME, kSecond},
    {"timespec_get TIME_UTC",
     [] {
         timespec now{};
         return timespec_get(&now, TIME_UTC) == TIME_UTC ? nanosOf(now) : -1;
     },
     CLOCK_REALTIME, 1},
    {"gettimeofday",
     [] {
         timeval now{};
         struct timezone zone {
             - 1, -1
         };
         if (gettimeofday(&now, &zone) != 0 || zone.tz_minuteswest != 0) return -1LL;
         return static_cast<long long>(now.tv_sec) * kSecond + now.tv_usec * 1000LL;
     },
     CLOCK_REALTIME, 1000},
    {"zylGetTime",
     [] {
         unsigned long micros = 0;
         zylGetTime(&micros);
         return static_cast<long long>(micros) * 1000;
     },
     CLOCK_REALTIME, 1000},
    {"system_clock",
     [] {
         return static_cast<long long>(chrono::duration_cast<chrono::nanoseconds>(
                                           chrono::system_clock::now().time_since_epoch())
                                           .count());
     },
     CLOCK_REALTIME, kSystemTick},
    {"steady_clock",
     [] {
         return static_cast<long long>(chrono::duration_cast<chrono::nanoseconds>(
                                           chrono::steady_clock::now().time_since_epoch())
                                           .count());
     },
     CLOCK_MONOTONIC, 1},
    {"clock_gettime realtime coarse", [] { return readOn(CLOCK_REALTIME_COARSE); }, CLOCK_REALTIME,
     1},
    {"clock_gettime tai", [] { return readOn(CLOCK_TAI); }, CLOCK_REALTIME, 1},
    {"clock_gettime monotonic raw", [] { return readOn(CLOCK_MONOTONIC_RAW); }, CLOCK_MONOTONIC, 1},
    {"clock_gettime monotonic coarse", [] { return readOn(CLOCK_MONOTONIC_COARSE); },
     CLOCK_MONOTONIC, 1},
    {"clock_gettime boottime", [] { return readOn(CLOCK_BOOTTIME); }, CLOCK_MONOTONIC, 1},
    {"clock_gettime process CPU time", [] { return readOn(CLOCK_PROCESS_CPUTIME_ID); },
     kStandsStill, 1},
    {"clock_gettime thread CPU time", [] { return readOn(CLOCK_THREAD_CPUTIME_ID); }, kStandsStill,
     1},
    {"clock", [] { return static_cast<long long>(std::clock()) * (kSecond / CLOCKS_PER_SEC); },
     kStandsStill, 1},
};

class ClockReads : public ::testing::TestWithParam<Reading> {};

TEST_P(ClockReads, ShowTheVirtualClockInAnExecution) {
    const Reading& reading = GetParam();
    const check::Result result = exploreTwice(reading.name, [&reading] {
        // Off a whole second, so that a reading cut to its unit shows it.
        const timespec offWhole{1, 234567891};
        nanosleep(&offWhole, nullptr);
        long long expected = reading.shows == kStandsStill ? 0 : nanosOn(reading.shows);
        expected -= expected % reading.unit;
        const long long read = reading.read();
        check::expect(read == expected,
                      "it read " + std::to_string(read) + ", not " + std::to_string(expected));
    });
    EXPECT_TRUE(result.passed()) << result.report;
}

TEST_P(ClockReads, ShowThePlatformsClockOutsideOne) {
    const Reading& reading = GetParam();
    const long long read = reading.read();
    // The platform's CPU time has moved on from the model's 0: this process
    // has run.
    if (reading.shows == kStandsStill) {
        EXPECT_GT(read, 0);
        return;
    }
    const long long platform = nanosOn(reading.shows);
    EXPECT_LE(std::llabs(platform - read), 2 * kSecond) << read << " against " << platform;
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ClockReads, ::testing::ValuesIn(kReadings),
                         [](const ::testing::TestParamInfo<Reading>& reading) {
                             return testName(reading.param.name);
                         });

// ---------------------------------------------------------------------------
// Forever: deadlines past the end of the virtual clock
// ---------------------------------------------------------------------------

constexpr timespec kForever{LONG_MAX, 999999999};

// A wait for ever on a condition until a flag is set, with its lock held.
using Wait = void (*)(std::unique_lock<std::mutex>&, std::condition_variable&, const bool&);

// The wait, ended by another thread that sets the flag: the clock must not
// move.
void notifiedWaitUntil(Wait wait) {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    const long long before = nanosOn(CLOCK_MONOTONIC);
    std::thread setter([&] {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            set = true;
        }
        changed.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        wait(lock, changed, set);
    }
    setter.join();
    check::expect(nanosOn(CLOCK_MONOTONIC) == before, "a wait for ever moved the clock");
}

void untilSteadyMax(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    const bool& set) {
    changed.wait_until(lock, chrono::steady_clock::time_point::max(), [&] { return set; });
}

void timedwaitForever(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      const bool& set) {
    while (!set)
        pthread_cond_timedwait(changed.native_handle(), lock.mutex()->native_handle(), &kForever);
}

void clockwaitForever(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      const bool& set) {
    while (!set) {
        pthread_cond_clockwait(changed.native_handle(), lock.mutex()->native_handle(),
                               CLOCK_MONOTONIC, &kForever);
    }
}

// The same wait with no other thread: it waits for ever.
void lonelyWaitUntil(Wait wait) {
    std::mutex mutex;
    std::condition_variable changed;
    const bool set = false;
    std::unique_lock<std::mutex> lock(mutex);
    wait(lock, changed, set);
}

struct Forever {
    const char* name;
    void (*body)();
    check::Failure failure;  // None: the check passes
    const char* message;     // a part of the failure's message
};

void PrintTo(const Forever& forever, std::ostream* out) {
    *out << forever.name;
}

constexpr Forever kForevers[] = {
    {"wait_until steady max notified", [] { notifiedWaitUntil(untilSteadyMax); },
     check::Failure::None, ""},
    {"pthread_cond_timedwait forever signalled", [] { notifiedWaitUntil(timedwaitForever); },
     check::Failure::None, ""},
    {"pthread_cond_clockwait forever signalled", [] { notifiedWaitUntil(clockwaitForever); },
     check::Failure::None, ""},
    {"wait_until steady max alone", [] { lonelyWaitUntil(untilSteadyMax); },
     check::Failure::Deadlock, "main waits on cond#1 with no time limit"},
    {"pthread_cond_timedwait forever alone", [] { lonelyWaitUntil(timedwaitForever); },
     check::Failure::Deadlock, "main waits on cond#1 with no time limit"},
    {"sleep_until steady max",
     [] { std::this_thread::sleep_until(chrono::steady_clock::time_point::max()); },
     check::Failure::Deadlock, "main sleeps for ever"},
    {"nanosleep forever", [] { nanosleepWith(kForever, Remainder::Aliased); },
     check::Failure::Deadlock, "main sleeps for ever"},
    {"clock_nanosleep until forever",
     [] { clockSleep(CLOCK_MONOTONIC, TIMER_ABSTIME, kForever, Remainder::None); },
     check::Failure::Deadlock, "main sleeps for ever"},
    {"clock_nanosleep until realtime seconds max",
     [] {
         clockSleep(CLOCK_REALTIME, TIMER_ABSTIME, {LONG_MAX, 0}, Remainder::None);
     },
     check::Failure::Deadlock, "main sleeps for ever"},
    {"clock_nanosleep process CPU time 1 ms",
     [] {
         clockSleep(CLOCK_PROCESS_CPUTIME_ID, 0, {0, kMilli}, Remainder::None);
     },
     check::Failure::Deadlock, "main sleeps for ever"},
    {"a joined thread sleeps for ever",
     [] {
         std::thread sleeper([] { nanosleepWith(kForever, Remainder::None); });
         sleeper.join();
     },
     check::Failure::Deadlock, "thread#1 sleeps for ever"},
};

class ClockForever : public ::testing::TestWithParam<Forever> {};

TEST_P(ClockForever, NeverComesAndNeverOverflows) {
    const Forever& forever = GetParam();
    const check::Result result = exploreTwice(forever.name, forever.body);
    if (forever.failure == check::Failure::None) {
        EXPECT_TRUE(result.passed()) << result.report;
        return;
    }
    EXPECT_EQ(result.failure, forever.failure) << result.report;
    EXPECT_NE(result.message.find(forever.message), std::string::npos) << result.report;
}

INSTANTIATE_TEST_SUITE_P(Deadlines, ClockForever, ::testing::ValuesIn(kForevers),
                         [](const ::testing::TestParamInfo<Forever>& forever) {
                             return testName(forever.param.name);
                         });

}  // namespace

namespace {

// A loop that waits for time to pass by reading the clock sees it pass, so
// it ends within the call bound; a few reads in a row still see one time.
TEST(ClockPolls, SeeTimePassOnlyWhenTheyLoop) {
    long long polls = 0;
    long long quiet = -1;
    const check::Result result = exploreTwice("a poll of the clock", [&] {
        const auto first = chrono::steady_clock::now();
        quiet = (chrono::steady_clock::now() - first).count() +
                (chrono::steady_clock::now() - first).count();
        polls = 0;
        while (chrono::steady_clock::now() - first < 10ms)
            ++polls;
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_EQ(quiet, 0);
    EXPECT_GT(polls, 5);
    EXPECT_LT(polls, 100);
}

}  // namespace
