// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Threads with integer exit codes, the online processor count, and sleep.

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include <new>
#include <type_traits>

#include "../log.h"
#include "zylo_common.h"

// A thread handle is the platform's thread identifier carried in a void*.
// Both glibc and bionic define pthread_t as a pointer-sized integer.
static_assert(std::is_integral<pthread_t>::value, "pthread_t must be an integer type");
static_assert(sizeof(pthread_t) == sizeof(void*), "pthread_t must fit a void* exactly");
// The exit code travels in the thread's pointer-sized exit value.
static_assert(sizeof(intptr_t) >= sizeof(int), "an int exit code must fit in intptr_t");

namespace {

// What the new thread needs to run its routine. It lives only until the new
// thread has copied it out, so nothing stays allocated for a thread that is
// later released without a join.
struct StartRecord {
    ThreadEntry routine;
    void* arg;
};

void* toHandle(pthread_t thread) {
    // The handle is the identifier itself, so that any thread's handle, its
    // own included, is at hand without a record to keep.
    return reinterpret_cast<void*>(thread);  // NOLINT(performance-no-int-to-ptr)
}

pthread_t toThread(void* handle) {
    return reinterpret_cast<pthread_t>(handle);
}

// The exit code rides in the exit value itself rather than in heap storage,
// so it outlives the ending thread's stack and costs nothing to discard.
void* toExitValue(int exitCode) {
    // The platform's exit value is a pointer, so the code must become one.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<void*>(static_cast<intptr_t>(exitCode));
}

int toExitCode(void* exitValue) {
    return static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
}

void* runThread(void* raw) {
    auto* start = static_cast<StartRecord*>(raw);
    ThreadEntry routine = start->routine;
    void* arg = start->arg;
    delete start;
    return toExitValue(routine(arg));
}

}  // namespace

int zylThreadCreate(ThreadEntry routine, void* arg, void** thread) {
    if (routine == nullptr || thread == nullptr) return EINVAL;
    // Out of memory is a lack of resources like any other for a thread, so
    // it is reported as the platform reports its own: EAGAIN, not a throw.
    auto* start = new (std::nothrow) StartRecord{routine, arg};
    if (start == nullptr) return EAGAIN;
    pthread_t created{};
    int result = pthread_create(&created, nullptr, runThread, start);
    if (result != 0) {
        delete start;  // the thread never ran, so the record is still ours
        return result;
    }
    *thread = toHandle(created);
    return 0;
}

int zylThreadJoin(void* thread, int* exitCode) {
    if (thread == nullptr) {
        if (exitCode != nullptr) *exitCode = 0;
        return ESRCH;
    }
    if (exitCode == nullptr) return pthread_join(toThread(thread), nullptr);
    void* exitValue = nullptr;
    int result = pthread_join(toThread(thread), &exitValue);
    *exitCode = result == 0 ? toExitCode(exitValue) : 0;
    return result;
}

void zylThreadExit(int exitCode) {
    pthread_exit(toExitValue(exitCode));
}

int zylThreadRelease(void* thread) {
    return thread != nullptr ? pthread_detach(toThread(thread)) : ESRCH;
}

void* zylThreadGetHandle() {
    return toHandle(pthread_self());
}

int zylNumberOfCores() {
    // The low 32 bits, read as a signed int: the platform's -1 stays -1.
    int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (online > 0) return online;
    ZYL_LOG(zylo::kLogInfo, "Did not find any cores available!");
    return 1;
}

unsigned int zylSleep(int seconds) {
    // Handed to the platform's unsigned count, a negative value would become a
    // pause of over a century.
    if (seconds < 0) return 0;
    // The platform's sleep, with its count of unslept seconds, is the call this
    // function stands for. The check lists it as unsafe in threads for the
    // signal handling of old implementations; glibc's and bionic's make one
    // nanosleep call, with no state of their own.
    return sleep(static_cast<unsigned int>(seconds));  // NOLINT(concurrency-mt-unsafe)
}
