// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed platform calls. The test program defines them, so the
// dynamic loader binds the library's calls (and everyone else's) here. A call
// from a scenario goes to the model; any other call (the test framework's,
// the C++ runtime's) goes on to the real one, found through the loader as the
// next definition after this program's own.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "model.h"
#include "next_definition.h"

namespace {

namespace model = interleave::model;

enum class Real {
    MutexInit,
    MutexDestroy,
    MutexLock,
    MutexTrylock,
    MutexUnlock,
    CondInit,
    CondDestroy,
    CondWait,
    CondTimedwait,
    CondSignal,
    CondBroadcast,
    ClockGettime,
    Count,
};

struct Symbol {
    const char* name;
    // On x86-64 glibc keeps a second, older version of the condition-variable
    // calls for binaries from before 2002, and a plain lookup can find that
    // one; these are looked up by the version programs link against today.
    // arm64 has a single version of each, and the versioned lookup fails.
    bool versioned;
};

constexpr Symbol kSymbols[static_cast<int>(Real::Count)] = {
    {"pthread_mutex_init", false},    {"pthread_mutex_destroy", false},
    {"pthread_mutex_lock", false},    {"pthread_mutex_trylock", false},
    {"pthread_mutex_unlock", false},  {"pthread_cond_init", true},
    {"pthread_cond_destroy", true},   {"pthread_cond_wait", true},
    {"pthread_cond_timedwait", true}, {"pthread_cond_signal", true},
    {"pthread_cond_broadcast", true}, {"clock_gettime", false},
};

std::atomic<void*> resolved[static_cast<int>(Real::Count)];

void* lookUp(Real which) {
    const auto index = static_cast<int>(which);
    void* address = resolved[index].load(std::memory_order_acquire);
    if (address != nullptr) return address;
    const Symbol& symbol = kSymbols[index];
    address = support::nextDefinition(symbol.name, symbol.versioned ? "GLIBC_2.3.2" : nullptr);
    resolved[index].store(address, std::memory_order_release);
    return address;
}

// real(which, f) is the real call behind the interposed `f`, of f's type.
template <typename Function>
Function* real(Real which, Function* /*interposed*/) {
    return reinterpret_cast<Function*>(lookUp(which));
}

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) noexcept {
    if (model::modelled()) return model::mutexInit(mutex);
    return real(Real::MutexInit, pthread_mutex_init)(mutex, attr);
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept {
    if (model::modelled()) return model::mutexDestroy(mutex);
    return real(Real::MutexDestroy, pthread_mutex_destroy)(mutex);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    if (model::modelled()) return model::mutexLock(mutex);
    return real(Real::MutexLock, pthread_mutex_lock)(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    if (model::modelled()) return model::mutexTrylock(mutex);
    return real(Real::MutexTrylock, pthread_mutex_trylock)(mutex);
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept {
    if (model::modelled()) return model::mutexUnlock(mutex);
    return real(Real::MutexUnlock, pthread_mutex_unlock)(mutex);
}

int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) noexcept {
    if (model::modelled()) return model::condInit(cond);
    return real(Real::CondInit, pthread_cond_init)(cond, attr);
}

int pthread_cond_destroy(pthread_cond_t* cond) noexcept {
    if (model::modelled()) return model::condDestroy(cond);
    return real(Real::CondDestroy, pthread_cond_destroy)(cond);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    if (model::modelled()) return model::condWait(cond, mutex, nullptr);
    return real(Real::CondWait, pthread_cond_wait)(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* abstime) {
    if (model::modelled()) return model::condWait(cond, mutex, abstime);
    return real(Real::CondTimedwait, pthread_cond_timedwait)(cond, mutex, abstime);
}

int pthread_cond_signal(pthread_cond_t* cond) noexcept {
    if (model::modelled()) return model::condSignal(cond);
    return real(Real::CondSignal, pthread_cond_signal)(cond);
}

int pthread_cond_broadcast(pthread_cond_t* cond) noexcept {
    if (model::modelled()) return model::condBroadcast(cond);
    return real(Real::CondBroadcast, pthread_cond_broadcast)(cond);
}

// Both clocks a deadline could be read from give the model's time; timed
// waits are measured against it whichever clock their condition was made for.
int clock_gettime(clockid_t clock_id, timespec* tp) noexcept {
    if (model::modelled() && (clock_id == CLOCK_REALTIME || clock_id == CLOCK_MONOTONIC)) {
        model::readClock(tp);
        return 0;
    }
    return real(Real::ClockGettime, clock_gettime)(clock_id, tp);
}

// The platform log, under its own reserved name and C-style variadic as the
// platform declares it. The program defines it, as the log capture of the
// other test programs does, so that a line the library writes from a scenario
// thread takes no lock of the test framework's and shows in the trace.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[256];
    va_list args;  // NOLINT(cppcoreguidelines-pro-type-vararg): the arguments of the call above
    va_start(args, format);
    // A longer line would be cut to the buffer; the library's lines are short.
    static_cast<void>(std::vsnprintf(text, sizeof text, format, args));
    va_end(args);
    if (model::modelled()) {
        model::log(text);
    } else {
        const std::string line = "log " + std::to_string(priority) + " " + tag + ": " + text + "\n";
        static_cast<void>(std::fputs(line.c_str(), stderr));
    }
    return 1;
}

}  // extern "C"
