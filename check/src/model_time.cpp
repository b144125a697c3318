// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model's clocks, sleeps, processors and log.
//
// Time is virtual: one count of elapsed nanoseconds, read through the
// realtime clock from a fixed instant (2023-11-14 22:13:20 UTC) and through
// the monotonic ones from another, the same in every execution. It never goes
// backwards, and it moves only when the model lets time pass: when a timed
// wait times out (to its deadline, if that is later) and when a sleeper's
// time comes (to the end of its sleep). So a wait that timed out reads a time
// past its deadline, a sleep of N seconds moves the sleeper's view on by at
// least N, and nothing depends on how fast the machine is.

#include <algorithm>
#include <string>

#include "calls.h"
#include "engine.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr long long kRealtimeStart = 1700000000LL * kNanosPerSecond;
constexpr long long kMonotonicStart = 100000LL * kNanosPerSecond;

long long startOf(clockid_t clock) {
    switch (clock) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_TAI:
        return kRealtimeStart;
    default:
        return kMonotonicStart;
    }
}

long long nanosOf(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

void readClock(clockid_t clock, timespec* time) {
    const int call = static_cast<int>(Call::ClockGettime);
    countCall(call, nullptr);
    Run& r = run();
    const long long now = startOf(clock) + r.now;
    time->tv_sec = static_cast<time_t>(now / kNanosPerSecond);
    time->tv_nsec = static_cast<long>(now % kNanosPerSecond);
    record(What::ReadsClock, call).value = clock;
    // Inside a library call the clock is read for a wait's deadline, under
    // the object's mutex; the model lets a timed wait time out whatever its
    // deadline, so a switch there shows nothing one at the lock does not.
    if (r.thread(me()).libraryDepth == 0) afterCall();
}

long long elapsedOf(clockid_t clock, const timespec& time) {
    return nanosOf(time) - startOf(clock);
}

int sleepFor(long long nanos, int call) {
    countCall(call, nullptr);
    Run& r = run();
    Thread& thread = r.thread(me());
    thread.state = State::Sleeping;
    thread.deadline = r.now + std::max(0LL, nanos);
    thread.call = call;
    record(What::Sleeps, call).value = static_cast<long>(nanos / 1000000);
    afterCall();
    return 0;
}

void finishSleep(int index) {
    Run& r = run();
    Thread& thread = r.thread(index);
    r.now = std::max(r.now, thread.deadline);
    recordFor(index, What::WakesUp, thread.call);
    thread.state = State::Ready;
}

int yield() {
    const int call = static_cast<int>(Call::SchedYield);
    countCall(call, nullptr);
    record(What::Yields, call);
    run().thread(me()).yielding = true;
    afterCall();
    run().thread(me()).yielding = false;
    return 0;
}

long processors() {
    return session().options.processors;
}

void log(int priority, const char* tag, const char* text) {
    Run& r = run();
    Event& event = record(What::Log, static_cast<int>(Call::Count));
    event.value = static_cast<long>(r.logs.size());
    ++r.thread(me()).logLines;
    r.logs.push_back(std::to_string(priority) + " " + (tag != nullptr ? tag : "") + ": " +
                     (text != nullptr ? text : ""));
}

}  // namespace zylo::check::engine::model
