// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// zylo_common.h - threading and timing primitives over POSIX threads.
//
// A C++ interface. The functions have C++ linkage: each is exported under its
// C++ name, which encodes its parameter types, and those names are the
// library's interface. A C compiler refuses this header. A C program calls
// the library through a small C++ file of its own that defines `extern "C"`
// functions, of the program's own names, that forward to these.
//
// Conventions shared by every function below:
//
// Handles. Mutexes, signals, conditions and barriers are records that the
// library allocates on the heap. The caller holds each one through an opaque
// `void*` handle, from a successful Init until DeInit. An Init writes the new
// handle into the caller's variable only on success; on failure the variable
// keeps whatever it held. DeInit frees the record whatever it returns, so a
// handle is dead after DeInit. A thread handle is the platform's thread
// identifier carried in a `void*`; no record stands behind it.
//
// Result codes. 0 is success and 1 is failure (a null handle, a bad count, a
// platform call that failed, and for signals a timeout as well). 2 means
// "timed out" and is given only by zylConditionWait. Functions documented as
// returning "the platform's result" (the mutex lock calls and the thread
// calls) hand the POSIX call's own result back unchanged: 0, or an error
// number such as EBUSY or ESRCH. This header includes <errno.h>, so those
// names are there to compare with. zylGetTime gives 0 or -1.
//
// Timeouts. Timeouts are unsigned counts of milliseconds. 0 means "no time
// limit", never "poll and return at once". The largest value is about 49.7
// days. A timed wait ends at a deadline on the realtime (wall) clock, so it
// moves with changes to the system time.
//
// Errors are reported by result codes, never by exceptions. The one exception
// an Init can let through is std::bad_alloc, when no heap storage is left for
// its record; the caller's variable is untouched then. A caller's
// `catch (const std::bad_alloc&)` sees it when the library and the caller
// share one C++ runtime. On Android that is ANDROID_STL=c++_shared. With
// c++_static, the NDK's default, each shared library carries its own copy of
// the runtime: the exception still unwinds to the caller, but only a
// `catch (...)` handler sees it.
//
// Logging. Two functions write to the platform log, one line per call, under
// the tag "ZYL"; every other function, and every other result, logs nothing:
//   zylConditionWait, result 1, null `cond` or `mutex` (error priority):
//     "zylConditionWait - Error: NULL handle"
//   zylConditionWait, result 1, the untimed wait failed (error priority):
//     "zylConditionWait - Error: pthread_cond_wait"
//   zylConditionWait, result 2, the timed wait timed out (info priority):
//     "zylConditionWait - Timeout <timeoutMs>"
//   zylConditionWait, result 1, the timed wait failed (info priority):
//     "zylConditionWait - Error: errno <error number>, wait time <timeoutMs>"
//   zylNumberOfCores, result 1, the platform gave no count (info priority):
//     "Did not find any cores available!"
// Timeouts are printed as signed 32-bit numbers. So a wait that times out,
// an expected outcome for many callers, still leaves its info line.
//
// The library has no global state and starts no threads of its own.

#ifndef ZYLO_COMMON_H
#define ZYLO_COMMON_H

#ifndef __cplusplus
#error "zylo_common.h is C++: call it from C through a C++ file of your own"
#endif

#include <errno.h>  // the error numbers that the pass-through results use

#if defined(ZYLO_COMMON_BUILDING)
#define ZYLO_COMMON_API __attribute__((visibility("default")))
#else
#define ZYLO_COMMON_API
#endif

// ---------------------------------------------------------------------------
// Mutex: a non-recursive, process-private platform mutex on the heap. The
// handle is the address of the platform mutex itself, which is what lets
// zylConditionWait take it as its mutex.
// ---------------------------------------------------------------------------

// zylMutexInit creates an unlocked mutex and stores its handle in *handle.
// Returns 0 on success; 1 if `handle` is null or the platform refuses.
ZYLO_COMMON_API int zylMutexInit(void** handle);

// zylMutexDeInit destroys the mutex and frees its record. Free a mutex only
// when it is unlocked and no other thread is inside a call on it or will make
// one. A thread may free it right after its own unlock even while the thread
// it took the mutex over from has not yet returned from zylMutexUnlock: that
// call touches the record no more once the platform has released the mutex.
// Returns 0 if the platform destroyed it, 1 if it refused (for example,
// because the mutex is still locked) or `handle` is null. The handle is dead
// either way.
ZYLO_COMMON_API int zylMutexDeInit(void* handle);

// zylMutexLock blocks until the calling thread holds the mutex. Returns the
// platform lock's result: 0, or an error number. EINVAL for a null handle.
ZYLO_COMMON_API int zylMutexLock(void* handle);

// zylMutexTryLock takes the mutex if it is free and never blocks. Returns the
// platform try-lock's result: 0 when taken, EBUSY when held elsewhere, EINVAL
// for a null handle.
ZYLO_COMMON_API int zylMutexTryLock(void* handle);

// zylMutexUnlock releases a mutex that the calling thread holds. Returns the
// platform unlock's result: 0, or an error number. EINVAL for a null handle.
ZYLO_COMMON_API int zylMutexUnlock(void* handle);

// ---------------------------------------------------------------------------
// Signal: an auto-reset event. A set wakes one waiter, or, if nobody waits,
// is remembered until the next wait consumes it. Sets do not accumulate: a
// signal remembers at most one. A successful wait consumes the set, so each
// set releases exactly one wait. Any number of threads may use one signal at
// once. What a thread did before a set is visible to the wait that consumes it.
// ---------------------------------------------------------------------------

// zylSignalInit creates a clear signal and stores its handle in *handle.
// Returns 0 on success; 1 if `handle` is null or the platform refuses.
ZYLO_COMMON_API int zylSignalInit(void** handle);

// zylSignalWait waits until the signal is set, then clears it. A pending set
// is consumed at once, whatever the timeout. With `timeoutMs` 0 it waits with
// no limit. Otherwise each single wait ends after `timeoutMs`; a waiter woken
// without a set (see zylSignalBroadcast) starts a fresh `timeoutMs` wait, so
// it can wait longer than `timeoutMs` in all. Returns 0 when a set was
// consumed; 1 on a timeout, a null handle or a platform failure. A wait that
// fails or times out leaves the signal as it was.
ZYLO_COMMON_API int zylSignalWait(void* handle, unsigned int timeoutMs);

// zylSignalSet sets the signal and wakes one waiter. Setting a signal that is
// already set leaves it set once. Returns 0 on success; 1 on a null handle or
// a platform failure. The call is done with the signal before any wait can
// consume its set, so that the waiter may free the signal at once (see
// zylSignalDeInit).
ZYLO_COMMON_API int zylSignalSet(void* handle);

// zylSignalBroadcast wakes every waiter without setting the signal. Each one
// finds the signal clear and waits again, so a broadcast releases nobody by
// itself. Returns 0 on success; 1 on a null handle or a platform failure.
ZYLO_COMMON_API int zylSignalBroadcast(void* handle);

// zylSignalDeInit destroys the signal and frees its record. A thread whose
// zylSignalWait returned 0 may free the signal at once, even while the thread
// that set it has not yet returned from zylSignalSet: that set's caller
// touches the signal no more. That is the one-shot hand-off: a worker sets the
// signal when its result is ready, and the thread that waits for the result
// frees the signal without joining the worker first. Apart from that set, no
// call on the signal may be under way or still to come. Not allowed: a DeInit
// while another thread waits on the signal, or one before the set that its
// caller waited for (after a timed-out wait, say, when the set may still
// come). Returns 0 on success; 1 if the platform refused to destroy a part of
// it or `handle` is null. The handle is dead either way.
ZYLO_COMMON_API int zylSignalDeInit(void* handle);

// ---------------------------------------------------------------------------
// Condition: a platform condition variable on the heap, for a predicate the
// caller keeps under its own mutex. It holds no state of its own: a wake-up
// that finds no waiter is lost, and a wait can return 0 after a spurious
// wake-up, so the caller re-checks its predicate in a loop.
// ---------------------------------------------------------------------------

// zylConditionInit creates a condition and stores its handle in *handle.
// Returns 0 on success; 1 if `handle` is null or the platform refuses.
ZYLO_COMMON_API int zylConditionInit(void** handle);

// zylConditionWait atomically releases `mutex` (a handle from zylMutexInit
// that the caller holds) and waits on `cond`, once, until a wake-up or, when
// `timeoutMs` is not 0, until `timeoutMs` has passed. Returns 0 when woken
// (which may be spurious); 2 when the time ran out; 1 on a null `cond` or
// `mutex`, or a platform failure. Every result other than 0 leaves a line in
// the log. The caller holds `mutex` on return after every result:
//   0 and 2: again; the wait released it and took it back.
//   1 from a null `cond` or `mutex`: still; nothing was touched.
//   1 from a platform failure: still. The platform reports a failed wait
//     before it releases the mutex (POSIX requires that), so the mutex is
//     as it was at the call.
// So the caller unlocks `mutex` after any result, as after a wake-up.
ZYLO_COMMON_API int zylConditionWait(void* cond, void* mutex, unsigned int timeoutMs);

// zylConditionSet wakes one thread waiting on `cond`, if any. Returns 0, or 1
// if `cond` is null.
ZYLO_COMMON_API int zylConditionSet(void* cond);

// zylConditionBroadcast wakes every thread waiting on `cond`. Returns 0, or 1
// if `cond` is null.
ZYLO_COMMON_API int zylConditionBroadcast(void* cond);

// zylConditionDeInit destroys the condition and frees its record. Free it
// only when no thread waits on it and no zylConditionSet or
// zylConditionBroadcast on it is under way or still to come. A waiter that
// finds, under the mutex, that nobody will wake it again may free the
// condition at once if the wake it got was made with the mutex held: that
// call has returned by the time the waiter holds the mutex. A wake made after
// unlocking may still be on its way, and would reach a freed condition.
// Returns 0 on success; 1 if the platform refused or `cond` is null. The
// handle is dead either way.
ZYLO_COMMON_API int zylConditionDeInit(void* cond);

// ---------------------------------------------------------------------------
// Barrier: holds threads back until `count` of them have arrived, then lets
// them all go, round after round. What a thread did before it arrived is
// visible to every thread of its round after they leave.
// ---------------------------------------------------------------------------

// zylBarrierInit creates a barrier for rounds of `count` threads and stores
// its handle in *handle. Returns 0 on success; 1 if `handle` is null, `count`
// is below 1, or the platform refuses.
ZYLO_COMMON_API int zylBarrierInit(void** handle, int count);

// zylBarrierWaitForThreads counts the caller into the current round. The
// arrival that completes the round returns at once and releases the others;
// every earlier arrival returns only after that, never on a spurious wake-up.
// Returns 0 after passing; 1 on a null handle or a platform failure (a caller
// that fails before its round completes is not counted in it).
ZYLO_COMMON_API int zylBarrierWaitForThreads(void* handle);

// zylBarrierDeInit destroys the barrier and frees its record. Free it only
// after every thread of the last round has returned from
// zylBarrierWaitForThreads. A thread's own return does not tell it that: the
// arrival that completes a round returns at once, while the threads it
// releases may still be waking inside the call, so even the last thread to
// arrive must learn of the others' returns (by joining them, say) before it
// frees the barrier. Always returns 0, also for a null handle.
ZYLO_COMMON_API int zylBarrierDeInit(void* handle);

// ---------------------------------------------------------------------------
// Threads. A thread runs a routine whose int result is its exit code. Each
// thread is given up exactly once: joined (which collects the code) or
// released (which discards it).
// ---------------------------------------------------------------------------

// A thread routine: takes the argument given at creation, returns the exit code.
typedef int (*ThreadEntry)(void*);

// zylThreadCreate starts a joinable thread with default attributes running
// routine(arg), and stores its handle in *thread. Returns the platform
// create's result: 0, or an error number (EAGAIN when out of resources,
// memory included: it does not throw). A null `routine` or `thread` gives
// EINVAL. On failure nothing is started and *thread is untouched.
ZYLO_COMMON_API int zylThreadCreate(ThreadEntry routine, void* arg, void** thread);

// zylThreadJoin waits until the thread has ended and gives its resources back.
// When `exitCode` is not null, stores the thread's exit code there, or 0 if
// the join failed. Returns the platform join's result: 0, or an error number
// (ESRCH for a null handle, EDEADLK for a thread joining itself).
ZYLO_COMMON_API int zylThreadJoin(void* thread, int* exitCode);

// zylThreadExit ends the calling thread with `exitCode`; it does not return.
[[noreturn]] ZYLO_COMMON_API void zylThreadExit(int exitCode);

// zylThreadRelease detaches the thread: its exit code is discarded, and its
// resources are freed when it ends. The handle is dead from then on: never
// join a released thread, nor release it again. The platform does not
// promise an error result for that (one C library gives EINVAL, others may
// abort), and once the thread has ended its identifier may already belong
// to a new thread. Returns the platform detach's result: 0, or an error
// number (ESRCH for a null handle).
ZYLO_COMMON_API int zylThreadRelease(void* thread);

// zylThreadGetHandle returns the calling thread's own handle, the same value
// that zylThreadCreate stored for it.
ZYLO_COMMON_API void* zylThreadGetHandle();

// ---------------------------------------------------------------------------
// Processors, sleep and time.
// ---------------------------------------------------------------------------

// zylNumberOfCores returns the number of processors currently online, never
// less than 1. When the platform reports none or fails, it logs
// "Did not find any cores available!" and returns 1.
ZYLO_COMMON_API int zylNumberOfCores();

// zylSleep suspends the calling thread for `seconds` whole seconds. A signal
// handler can end the pause early. Returns the seconds left unslept, as the
// platform's sleep gives them: 0 when the full time passed. A negative count
// does not pause and returns 0.
ZYLO_COMMON_API unsigned int zylSleep(int seconds);

// zylGetTime stores the wall-clock time, in microseconds since 1970-01-01
// 00:00:00 UTC, in *microseconds. The time follows every adjustment of the
// system clock; it is not monotonic. Returns the platform read's result: 0 on
// success; otherwise -1, and *microseconds is 0. A null `microseconds` stores
// nothing and returns -1.
ZYLO_COMMON_API int zylGetTime(unsigned long* microseconds);

#endif  // ZYLO_COMMON_H
