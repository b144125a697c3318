// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed calls of time and the machine: the clocks, the sleeps, a
// yield, the number of processors, and the platform log.

#include <dlfcn.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "model/execution.h"
#include "model/time.h"
#include "platform/calls.h"
#include "platform/interpose.h"
#include "platform/linked.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kTimeInterposersLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace model = zylo::check::engine::model;
using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::failWith;
using zylo::check::engine::Inside;
using zylo::check::engine::modelled;

constexpr int kClockGettime = static_cast<int>(Call::ClockGettime);
constexpr int kGettimeofday = static_cast<int>(Call::Gettimeofday);
constexpr int kTime = static_cast<int>(Call::Time);
constexpr int kTimespecGet = static_cast<int>(Call::TimespecGet);
constexpr int kClock = static_cast<int>(Call::Clock);

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock_id, timespec* tp) noexcept {
    if (!modelled()) return real(Call::ClockGettime, clock_gettime)(clock_id, tp);
    const Inside inside;
    return failWith(model::readClock(clock_id, tp, kClockGettime));
}

int gettimeofday(timeval* tv, void* tz) noexcept {
    if (!modelled()) return real(Call::Gettimeofday, gettimeofday)(tv, tz);
    const Inside inside;
    timespec now{};
    model::readClock(CLOCK_REALTIME, &now, kGettimeofday);
    *tv = timeval{now.tv_sec, now.tv_nsec / 1000};
    // As glibc does: a time zone asked for reads zero (UTC, no daylight saving).
    if (tz != nullptr) *static_cast<struct timezone*>(tz) = {};
    return 0;
}

time_t time(time_t* timer) noexcept {
    if (!modelled()) return real(Call::Time, time)(timer);
    const Inside inside;
    timespec now{};
    model::readClock(CLOCK_REALTIME, &now, kTime);
    if (timer != nullptr) *timer = now.tv_sec;
    return now.tv_sec;
}

// TIME_UTC and, where the C library has them, the bases of later C
// standards; any other base fails with 0, as on the platform.
int timespec_get(timespec* ts, int base) noexcept {
    if (!modelled()) return real(Call::TimespecGet, timespec_get)(ts, base);
    clockid_t clock = CLOCK_REALTIME;
    switch (base) {
    case TIME_UTC:
        break;
#ifdef TIME_MONOTONIC
    case TIME_MONOTONIC:
        clock = CLOCK_MONOTONIC;
        break;
#endif
#ifdef TIME_ACTIVE
    case TIME_ACTIVE:
        clock = CLOCK_PROCESS_CPUTIME_ID;
        break;
#endif
#ifdef TIME_THREAD_ACTIVE
    case TIME_THREAD_ACTIVE:
        clock = CLOCK_THREAD_CPUTIME_ID;
        break;
#endif
    default:
        return 0;
    }
    const Inside inside;
    model::readClock(clock, ts, kTimespecGet);
    return base;
}

// The processor time used, which in the model stands still.
clock_t clock() noexcept {
    if (!modelled()) return real(Call::Clock, clock)();
    const Inside inside;
    timespec used{};
    model::readClock(CLOCK_PROCESS_CPUTIME_ID, &used, kClock);
    return static_cast<clock_t>(model::nanosOf(used) /
                                (zylo::check::engine::kNanosPerSecond / CLOCKS_PER_SEC));
}

unsigned int sleep(unsigned int seconds) {
    if (!modelled()) return real(Call::Sleep, sleep)(seconds);
    const Inside inside;
    model::sleepFor(static_cast<long long>(seconds) * zylo::check::engine::kNanosPerSecond,
                    static_cast<int>(Call::Sleep));
    return 0;
}

int usleep(useconds_t useconds) {
    if (!modelled()) return real(Call::Usleep, usleep)(useconds);
    const Inside inside;
    return model::sleepFor(static_cast<long long>(useconds) * 1000, static_cast<int>(Call::Usleep));
}

// On the realtime clock, as the platform's is.
int nanosleep(const timespec* requested_time, timespec* remaining) {
    if (!modelled()) return real(Call::Nanosleep, nanosleep)(requested_time, remaining);
    const Inside inside;
    return failWith(model::clockSleep(CLOCK_REALTIME, 0, requested_time, remaining,
                                      static_cast<int>(Call::Nanosleep)));
}

int clock_nanosleep(clockid_t clock_id, int flags, const timespec* req, timespec* rem) {
    if (!modelled()) return real(Call::ClockNanosleep, clock_nanosleep)(clock_id, flags, req, rem);
    const Inside inside;
    return model::clockSleep(clock_id, flags, req, rem, static_cast<int>(Call::ClockNanosleep));
}

int sched_yield() noexcept {
    if (!modelled()) return real(Call::SchedYield, sched_yield)();
    const Inside inside;
    return model::yield(__builtin_return_address(0));
}

long sysconf(int name) noexcept {
    if (modelled() && (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)) {
        return model::processors();
    }
    return real(Call::Sysconf, sysconf)(name);
}

int get_nprocs() noexcept {
    if (modelled()) return static_cast<int>(model::processors());
    return real(Call::GetNprocs, get_nprocs)();
}

int get_nprocs_conf() noexcept {
    if (modelled()) return static_cast<int>(model::processors());
    return real(Call::GetNprocsConf, get_nprocs_conf)();
}

// The platform log, under its own reserved name and C-style variadic as the
// platform declares it. A modelled thread's lines go to the trace; any
// other's go on to the platform log's plain write.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;  // NOLINT(cppcoreguidelines-pro-type-vararg): the arguments of the call above
    va_start(args, format);
    // A longer line is cut to the buffer; the library's lines are short.
    static_cast<void>(std::vsnprintf(text, sizeof text, format, args));
    va_end(args);
    if (modelled()) {
        const Inside inside;
        model::log(priority, tag, text);
        return 1;
    }
    using Write = int(int, const char*, const char*);
    static auto* write = reinterpret_cast<Write*>(dlsym(RTLD_NEXT, "__android_log_write"));
    if (write != nullptr) return write(priority, tag, text);
    const std::string line = std::to_string(priority) + " " + tag + ": " + text + "\n";
    static_cast<void>(std::fputs(line.c_str(), stderr));
    return 1;
}

}  // extern "C"
