// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model's clocks, sleeps, processors and log.
//
// Time is virtual: one count of elapsed nanoseconds, read through the
// realtime clocks from a fixed instant (2023-11-14 22:13:20 UTC) and through
// the monotonic ones from another, the same in every execution. It never goes
// backwards, and it moves only when the model lets time pass: when a timed
// wait times out (to its deadline, if that is later) and when a sleeper's
// time comes (to the end of its sleep). So a wait that timed out reads a time
// past its deadline, a sleep of N seconds moves the sleeper's view on by
// exactly N, and nothing depends on how fast the machine is.
//
// CPU-time clocks stand at 0: a modelled thread takes no time to run, and a
// sleeping or waiting one uses no processor. So a sleep on the process's CPU
// clock to a time it has not reached never ends, as in a process whose
// threads all sleep.
//
// The count stops short of kNever, where the realtime clock would leave a
// 64-bit count of nanoseconds (April 2262). Every timespec is turned into
// nanoseconds with saturation, a deadline at or past kNever never comes, and
// a sleep until then leaves its thread unable to go on.
//
// Whether an id names a clock, and whether a thread can sleep on it, is the
// platform's answer, since it varies (alarm clocks need a real-time clock
// device; a CPU clock names a process or thread that may have ended).
// Asking costs no time: clock_getres reads none, and an absolute sleep until
// a clock's zero has ended before it begins.
//
// A thread that reads the clock more than eight times having done nothing
// since the first but read it, yield or spin on an atomic is polling it, and
// sees time pass: a microsecond at the ninth read, twice as much at each read
// after, up to about a second. A few reads in a row are straight-line code
// (the start of a measure, a deadline, another clock) and see the same time;
// more is a loop. A poll that waits for time to pass (a spin that backs off to a
// yield and then to a futex after so many microseconds, as libc++'s atomic
// waits do, or a loop until a deadline) so goes on in a few reads, where a
// clock that stood still would keep it polling for ever.

#include "model/time.h"

#include <errno.h>

#include <algorithm>
#include <string>

#include "memory/atomics.h"
#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr long long kNanosPerMilli = 1000000LL;
constexpr long long kFirstPoll = 1000;  // a microsecond
constexpr int kQuietReads = 8;          // reads in a row that see no time pass
constexpr int kLongestPoll = 20;        // doublings: about a second
// Ids below 0 are made at run time; their low bits say what they name.
constexpr clockid_t kDynamicTypeBits = 7;
constexpr clockid_t kDeviceClock = 3;  // a clock device's file; the others are CPU clocks

enum class ClockKind { Realtime, Monotonic, CpuTime };

ClockKind kindOf(clockid_t clock) {
    switch (clock) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI:  // its offset from UTC is the kernel's, 0 until a time service sets it
        return ClockKind::Realtime;
    case CLOCK_PROCESS_CPUTIME_ID:
    case CLOCK_THREAD_CPUTIME_ID:
        return ClockKind::CpuTime;
    default:
        break;
    }
    // A process's or thread's CPU clock (clock_getcpuclockid,
    // pthread_getcpuclockid), or a clock device's, which keeps wall time.
    if (clock < 0) {
        return (clock & kDynamicTypeBits) == kDeviceClock ? ClockKind::Realtime
                                                          : ClockKind::CpuTime;
    }
    return ClockKind::Monotonic;
}

long long startOf(ClockKind kind) {
    return kind == ClockKind::Realtime ? kRealtimeStart : kMonotonicStart;
}

// The nanoseconds a clock of `kind` shows at the model's elapsed time `now`.
long long shownAt(ClockKind kind, long long now) {
    return kind == ClockKind::CpuTime ? 0 : startOf(kind) + now;
}

long long saturatedSum(long long a, long long b) {
    if (b > 0 && a > LLONG_MAX - b) return LLONG_MAX;
    if (b < 0 && a < LLONG_MIN - b) return LLONG_MIN;
    return a + b;
}

// What the kernel takes for a sleep's request: no negative time, and a
// fraction below one second.
bool inRange(const timespec& time) {
    return time.tv_sec >= 0 && time.tv_nsec >= 0 && time.tv_nsec < kNanosPerSecond;
}

// The platform's answer to a sleep on `clock`: 0; EINVAL for an id that
// names no clock, or a thread's CPU clock; ENOTSUP for a clock the kernel
// keeps no timers on (the raw and coarse ones, alarm clocks without a device).
int sleepRefused(clockid_t clock) {
    if (clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC) return 0;
    const timespec zero{};
    return calls::real(Call::ClockNanosleep, clock_nanosleep)(clock, TIMER_ABSTIME, &zero, nullptr);
}

// The time a poll of the clock lets pass at its `polls`-th read in a row.
long long pollTime(int polls) {
    return polls < kQuietReads ? 0 : kFirstPoll << std::min(polls - kQuietReads, kLongestPoll);
}

// A log priority as the platform's log tools show it: V, D, I, W, E, F for
// verbose to fatal, the number for any other.
std::string priorityText(int priority) {
    constexpr const char* kLetters = "VDIWEF";
    constexpr int kVerbose = 2;
    constexpr int kFatal = 7;
    if (priority < kVerbose || priority > kFatal) return std::to_string(priority);
    return std::string(1, kLetters[priority - kVerbose]);
}

}  // namespace

int readClock(clockid_t clock, timespec* time, int call) {
    if (clock_getres(clock, nullptr) != 0) return errno;
    countCall(call, nullptr);
    Execution& r = execution();
    Thread& self = r.thread(me());
    const long long before = r.now;
    r.now = std::min(saturatedSum(r.now, pollTime(self.polls)), kNever - 1);
    const int polls = self.polls + 1;
    const long long shown = shownAt(kindOf(clock), r.now);
    time->tv_sec = static_cast<time_t>(shown / kNanosPerSecond);
    time->tv_nsec = static_cast<long>(shown % kNanosPerSecond);
    Event& read = record(What::ReadsClock, call);
    read.value = clock;
    // A poll that let time pass moved the clock, as a timeout does.
    read.arguments[0] = r.now != before ? 1 : 0;
    execution().thread(me()).polls = std::min(polls, kQuietReads + kLongestPoll);
    // Inside a library call the clock is read for a wait's deadline, under
    // the object's mutex; the model lets a timed wait time out whatever its
    // deadline, so a switch there shows nothing one at the lock does not.
    if (r.thread(me()).libraryDepth == 0) afterCall();
    return 0;
}

const char* clockKind(clockid_t clock) {
    switch (kindOf(clock)) {
    case ClockKind::Realtime:
        return "realtime";
    case ClockKind::Monotonic:
        return "monotonic";
    case ClockKind::CpuTime:
        return "CPU time";
    }
    return "";
}

long long nanosOf(const timespec& time) {
    constexpr long long kMostSeconds = LLONG_MAX / kNanosPerSecond;
    if (time.tv_sec > kMostSeconds) return LLONG_MAX;
    if (time.tv_sec < -kMostSeconds) return LLONG_MIN;
    return saturatedSum(static_cast<long long>(time.tv_sec) * kNanosPerSecond, time.tv_nsec);
}

long long elapsedOf(clockid_t clock, const timespec& time) {
    const long long nanos = nanosOf(time);
    const ClockKind kind = kindOf(clock);
    if (kind == ClockKind::CpuTime) return nanos <= 0 ? 0 : kNever;
    return std::min(saturatedSum(nanos, -startOf(kind)), kNever);
}

int clockSleep(clockid_t clock, int flags, const timespec* request, timespec* remaining, int call) {
    const int refused = sleepRefused(clock);
    if (refused != 0) return refused;
    if (request == nullptr) return EFAULT;
    if (!inRange(*request)) return EINVAL;
    const bool absolute = (flags & TIMER_ABSTIME) != 0;
    long long nanos = nanosOf(*request);
    if (absolute) {
        nanos = saturatedSum(elapsedOf(clock, *request), -execution().now);
    } else if (kindOf(clock) == ClockKind::CpuTime && nanos > 0) {
        nanos = kNever;
    }
    sleepFor(nanos, call);
    // The platform leaves an absolute sleep's remainder alone.
    if (!absolute && remaining != nullptr) *remaining = timespec{};
    return 0;
}

int sleepFor(long long nanos, int call) {
    countCall(call, nullptr);
    Execution& r = execution();
    Thread& thread = r.thread(me());
    thread.state = State::Sleeping;
    thread.deadline = std::min(saturatedSum(r.now, std::max(0LL, nanos)), kNever);
    thread.call = call;
    record(What::Sleeps, call).value =
        thread.deadline == kNever ? kSleepsForEver
                                  : static_cast<long>((thread.deadline - r.now) / kNanosPerMilli);
    afterCall();
    return 0;
}

void finishSleep(int index) {
    Execution& r = execution();
    Thread& thread = r.thread(index);
    // Every sleeper's time is an option of a decision; for one whose time
    // never comes, that option is the execution in which it waits for ever.
    if (thread.deadline == kNever) {
        fail(Failure::Deadlock,
             "deadlock: " + threadName(index) +
                 " sleeps for ever: the virtual clock never reaches its deadline");
    }
    r.now = std::max(r.now, thread.deadline);
    recordFor(index, What::WakesUp, thread.call);
    thread.state = State::Ready;
}

int yield(const void* pc) {
    const int call = static_cast<int>(Call::SchedYield);
    countCall(call, nullptr);
    record(What::Yields, call).pc = pc;
    Thread& self = execution().thread(me());
    // A second yield with nothing but polls since the first, which read
    // the newest of what they read: a loop that waits.
    const bool again = self.yieldedAt == self.looks && atomics::sawNewest();
    self.waitingFrom = again ? execution().effects : kNone;
    self.yieldedAt = self.looks;
    self.yielding = true;
    afterCall();
    execution().thread(me()).yielding = false;
    return 0;
}

long processors() {
    return session().options.processors;
}

void log(int priority, const char* tag, const char* text) {
    countEvent();
    Execution& r = execution();
    Event& event = record(What::Log, static_cast<int>(Call::Count));
    event.value = static_cast<long>(r.logs.size());
    ++r.thread(me()).logLines;
    r.logs.push_back(priorityText(priority) + " " + (tag != nullptr ? tag : "") + ": " +
                     (text != nullptr ? text : ""));
}

}  // namespace zylo::check::engine::model
