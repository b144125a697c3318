// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the C++ runtime builds on the futex, taken over by the checker:
// std::future and std::promise, std::async, std::packaged_task, std::atomic's
// wait and notify, std::latch, std::barrier, std::counting_semaphore and,
// where the runtime has it, std::jthread's stop token. Each has a planted bug the exploration finds
// (a wait no one ends is a deadlock, not a stall) and a correct twin that
// passes, and a timed wait either times out or is woken.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <ostream>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <version>
#if __has_include(<stop_token>)
#include <stop_token>
#endif

#include "zylo_check.h"

namespace {

namespace check = zylo::check;
using namespace std::chrono_literals;

check::Options quietOptions(const std::string& name) {
    check::Options options;
    options.name = name;
    options.print = false;
    options.stallSeconds = 2;
    return options;
}

std::string testName(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) text += *c;
    }
    return text;
}

struct Case {
    const char* name;
    void (*body)();
    check::Failure failure;  // None: the body is correct and passes
    const char* message;     // a part of the failure's message
};

void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

// A promise set on one path only, kept alive while main waits on its future.
template <bool kAlwaysSet>
void promiseAndFuture() {
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
    std::thread setter([&] {
        if (kAlwaysSet || check::choose(2) == 0) promise.set_value(7);
    });
    check::expect(future.get() == 7, "the future holds the wrong value");
    setter.join();
}

// A task run by std::async that waits for main's input, given before main
// waits for the task's result or (the bug) only after it.
template <bool kInputFirst>
void asyncHandOff() {
    std::promise<int> input;
    std::future<int> given = input.get_future();
    std::future<int> result = std::async(std::launch::async, [&given] { return given.get() + 1; });
    if (kInputFirst) input.set_value(1);
    const int value = result.get();
    if (!kInputFirst) input.set_value(1);
    check::expect(value == 2, "the task returned the wrong value");
}

// A packaged task run on a worker on every path, or (the bug) on one only:
// its future then never becomes ready.
template <bool kAlwaysRuns>
void packagedTask() {
    std::packaged_task<int(int)> task([](int x) { return x * 2; });
    std::future<int> doubled = task.get_future();
    std::thread worker([&task] {
        if (kAlwaysRuns || check::choose(2) == 0) task(21);
    });
    check::expect(doubled.get() == 42, "the task's future holds the wrong value");
    worker.join();
}

// A flag raised and then notified, or (the bug) stored with the value it
// had and notified: the waiter waits for ever.
template <int kRaisedTo>
void atomicWait() {
    std::atomic<int> flag{0};
    std::thread raiser([&] {
        flag.store(kRaisedTo);
        flag.notify_one();
    });
    flag.wait(0);
    check::expect(flag.load() == 1, "the wait returned with the flag down");
    raiser.join();
}

// A latch for `kCount` threads, of which two count down.
template <int kCount>
void latchCountDown() {
    std::latch done(kCount);
    int results[2] = {};
    std::thread first([&] {
        results[0] = 1;
        done.count_down();
    });
    std::thread second([&] {
        results[1] = 2;
        done.count_down();
    });
    done.wait();
    check::expect(results[0] + results[1] == 3, "the latch opened before both counted down");
    first.join();
    second.join();
}

// Two phases of two threads, each reading the other's part of a phase only
// after the barrier; a barrier for three never opens.
template <int kCount>
void barrierPhases() {
    std::barrier<> phase(kCount);
    int parts[2] = {};
    auto work = [&](int self) {
        parts[self] = self + 1;
        phase.arrive_and_wait();
        check::expect(parts[1 - self] == 2 - self, "a part was read before the barrier");
        phase.arrive_and_wait();
    };
    std::thread other(work, 1);
    work(0);
    other.join();
}

// A producer releases two items, or (the bug) one, to a consumer that
// takes two.
template <int kReleases>
void semaphoreHandOff() {
    std::counting_semaphore<2> items(0);
    int made = 0;
    std::thread producer([&] {
        for (int i = 0; i < kReleases; ++i) {
            ++made;
            items.release();
        }
    });
    items.acquire();
    items.acquire();
    check::expect(made == 2, "an item was taken before it was made");
    producer.join();
}

#if defined(_LIBCPP_VERSION)
// libc++ waits on the futex for two seconds at a time and then looks again,
// so a wait that no one ends polls for ever: the call bound ends it.
constexpr check::Failure kWaitsForever = check::Failure::CallBound;
constexpr const char* kWaitsForeverText = "runs past the call bound";
#else
constexpr check::Failure kWaitsForever = check::Failure::Deadlock;
constexpr const char* kWaitsForeverText = "waits on futex#";
#endif

#if defined(__cpp_lib_jthread)
// A worker that waits until it is asked to stop, or (the bug) waits without
// its stop token: jthread's destructor asks it to stop and then joins it.
template <bool kHeedsTheToken>
void jthreadStops() {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::jthread worker([&](const std::stop_token& token) {
        std::unique_lock<std::mutex> lock(mutex);
        if (kHeedsTheToken) {
            changed.wait(lock, token, [] { return false; });
        } else {
            changed.wait(lock, [] { return false; });
        }
    });
}
#endif

constexpr Case kCases[] = {
    {"promise always set", promiseAndFuture<true>, check::Failure::None, ""},
    {"promise never set", promiseAndFuture<false>, check::Failure::Deadlock, "main waits on "},
    {"async given its input first", asyncHandOff<true>, check::Failure::None, ""},
    {"async awaited before its input", asyncHandOff<false>, check::Failure::Deadlock,
     "thread#1 waits on "},
    {"packaged task run", packagedTask<true>, check::Failure::None, ""},
    {"packaged task never run", packagedTask<false>, check::Failure::Deadlock, "main waits on "},
    {"atomic wait notified", atomicWait<1>, check::Failure::None, ""},
    {"atomic wait on a flag never raised", atomicWait<0>, kWaitsForever, kWaitsForeverText},
    {"latch counted down", latchCountDown<2>, check::Failure::None, ""},
    {"latch short of a count", latchCountDown<3>, kWaitsForever, kWaitsForeverText},
    {"barrier phases", barrierPhases<2>, check::Failure::None, ""},
    {"barrier for one too many", barrierPhases<3>, kWaitsForever, kWaitsForeverText},
    {"semaphore hand-off", semaphoreHandOff<2>, check::Failure::None, ""},
    {"semaphore short of a release", semaphoreHandOff<1>, kWaitsForever, kWaitsForeverText},
#if defined(__cpp_lib_jthread)
    {"jthread stops when asked", jthreadStops<true>, check::Failure::None, ""},
    {"jthread waiting without its token", jthreadStops<false>, check::Failure::Deadlock,
     "main joins thread#1"},
#endif
};

class FutexPrimitives : public ::testing::TestWithParam<Case> {};

TEST_P(FutexPrimitives, PlantedBugsAreFoundAndTheirTwinsPass) {
    const Case& entry = GetParam();
    const check::Result result = check::explore(quietOptions(entry.name), entry.body);
    if (entry.failure == check::Failure::None) {
        EXPECT_TRUE(result.passed()) << result.summary << "\n" << result.report;
        return;
    }
    EXPECT_EQ(result.failure, entry.failure) << result.summary << "\n" << result.report;
    EXPECT_NE(result.message.find(entry.message), std::string::npos) << result.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, FutexPrimitives, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& entry) {
                             return testName(entry.param.name);
                         });

// A timed wait on a future either times out, on the virtual clock, or finds
// the value set; both happen.
TEST(FutexTimeouts, AFutureWaitForTimesOutOrIsWoken) {
    std::set<std::string> seen;
    const check::Result result = check::explore(quietOptions("future wait_for"), [&seen] {
        std::promise<int> promise;
        std::future<int> future = promise.get_future();
        std::thread setter([&] { promise.set_value(1); });
        const auto before = std::chrono::steady_clock::now();
        const std::future_status status = future.wait_for(5ms);
        const auto waited = std::chrono::steady_clock::now() - before;
        if (status == std::future_status::timeout) {
            check::expect(waited >= 5ms, "the wait timed out early");
            seen.insert("timed out");
        } else {
            seen.insert("ready");
        }
        setter.join();
    });
    EXPECT_TRUE(result.passed()) << result.report;
    EXPECT_EQ(seen, (std::set<std::string>{"ready", "timed out"}));
}

}  // namespace
