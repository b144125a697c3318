// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The virtual clocks, sleeps, yields, the processors and the platform log in
// the model.

#ifndef ZYLO_CHECK_SRC_MODEL_TIME_H
#define ZYLO_CHECK_SRC_MODEL_TIME_H

#include <time.h>

namespace zylo::check::engine {

namespace model {

// The virtual clocks . Realtime and monotonic time both run
// from fixed instants, moved by the model's elapsed time; CPU-time clocks
// stand still. `call` is the platform call made, for the trace.
//
// readClock reads `clock` into `time`: 0, or the platform's error number for
// an id that names no clock (then `time` is left alone).
int readClock(clockid_t clock, timespec* time, int call);
// What `clock` reads as: "realtime", "monotonic" or "CPU time".
const char* clockKind(clockid_t clock);
// The elapsed time at which `clock` shows `time`, or kNever when it never
// does.
long long elapsedOf(clockid_t clock, const timespec& time);
// `time` in nanoseconds, held to the range of long long.
long long nanosOf(const timespec& time);
// clock_nanosleep: a sleep on `clock` for `request`, or until it with
// TIMER_ABSTIME in `flags`; 0, or the platform's error number for a clock it
// cannot sleep on or a request out of range (then nothing happens). The
// request is read before the remainder, which may be the same record, is
// written: zero, for a relative sleep, once it has ended.
int clockSleep(clockid_t clock, int flags, const timespec* request, timespec* remaining, int call);
// A sleep of `nanos` (none when not above 0).
int sleepFor(long long nanos, int call);
int yield(const void* pc);
long processors();
void log(int priority, const char* tag, const char* text);
// A sleeper's time comes (for schedule.cpp).
void finishSleep(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_TIME_H
