// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The implementations that every benchmark case compares, side by side: the
// library, the same operation written directly on POSIX threads, the C++
// standard library, and libuv. Each family has one small interface, so one
// template case runs each implementation through the very same loop. Each
// implementation names itself (kName, the middle part of a benchmark's name),
// and each family lists its members in the order every case compares them:
// the library, raw POSIX threads (the reference of every ratio), the peers.
//
// The raw POSIX versions of the signal and the barrier are the library's own
// algorithms (a mutex, a condition variable and a flag or a round counter)
// with nothing around them: they are the floor a wrapper can reach.

#ifndef ZYLO_BENCH_IMPLS_H
#define ZYLO_BENCH_IMPLS_H

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <uv.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "zylo_common.h"

namespace bench {

// Every object that threads share sits on cache lines of its own, so that no
// implementation gains or loses by what happens to lie next to it in memory.
constexpr size_t kCacheLine = 64;

// The implementations of one operation, as cases.h hands them to the
// programs.
template <class... Implementations>
struct Family {};

// A deadline `timeoutMs` from now on the realtime clock, read only when a
// wait has to block.
inline timespec realtimeDeadline(unsigned int timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

inline void initRealtimeCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_REALTIME);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

// ---------------------------------------------------------------------------
// Mutexes: lock(), tryLock() (true when taken), unlock().
// ---------------------------------------------------------------------------

struct alignas(kCacheLine) ZyloMutex {
    static constexpr const char* kName = "zylo";
    void* handle = nullptr;
    ZyloMutex() {
        zylMutexInit(&handle);
    }
    ~ZyloMutex() {
        zylMutexDeInit(handle);
    }
    ZyloMutex(const ZyloMutex&) = delete;
    ZyloMutex& operator=(const ZyloMutex&) = delete;
    void lock() {
        zylMutexLock(handle);
    }
    bool tryLock() {
        return zylMutexTryLock(handle) == 0;
    }
    void unlock() {
        zylMutexUnlock(handle);
    }
};

struct alignas(kCacheLine) PthreadMutex {
    static constexpr const char* kName = "pthread";
    pthread_mutex_t mutex;
    PthreadMutex() {
        pthread_mutex_init(&mutex, nullptr);
    }
    ~PthreadMutex() {
        pthread_mutex_destroy(&mutex);
    }
    PthreadMutex(const PthreadMutex&) = delete;
    PthreadMutex& operator=(const PthreadMutex&) = delete;
    void lock() {
        pthread_mutex_lock(&mutex);
    }
    bool tryLock() {
        return pthread_mutex_trylock(&mutex) == 0;
    }
    void unlock() {
        pthread_mutex_unlock(&mutex);
    }
};

struct alignas(kCacheLine) StdMutex {
    static constexpr const char* kName = "std";
    std::mutex mutex;
    void lock() {
        mutex.lock();
    }
    bool tryLock() {
        return mutex.try_lock();
    }
    void unlock() {
        mutex.unlock();
    }
};

struct alignas(kCacheLine) UvMutex {
    static constexpr const char* kName = "uv";
    uv_mutex_t mutex;
    UvMutex() {
        uv_mutex_init(&mutex);
    }
    ~UvMutex() {
        uv_mutex_destroy(&mutex);
    }
    UvMutex(const UvMutex&) = delete;
    UvMutex& operator=(const UvMutex&) = delete;
    void lock() {
        uv_mutex_lock(&mutex);
    }
    bool tryLock() {
        return uv_mutex_trylock(&mutex) == 0;
    }
    void unlock() {
        uv_mutex_unlock(&mutex);
    }
};

using Mutexes = Family<ZyloMutex, PthreadMutex, StdMutex, UvMutex>;

// ---------------------------------------------------------------------------
// Signals (auto-reset events): set(), wait(timeoutMs) (true when a set was
// consumed; 0 = no limit), broadcast(). Only the library has a signal; the
// others are its algorithm written on each threading layer.
// ---------------------------------------------------------------------------

struct alignas(kCacheLine) ZyloSignal {
    static constexpr const char* kName = "zylo";
    void* handle = nullptr;
    ZyloSignal() {
        zylSignalInit(&handle);
    }
    ~ZyloSignal() {
        zylSignalDeInit(handle);
    }
    ZyloSignal(const ZyloSignal&) = delete;
    ZyloSignal& operator=(const ZyloSignal&) = delete;
    void set() {
        zylSignalSet(handle);
    }
    bool wait(unsigned int timeoutMs) {
        return zylSignalWait(handle, timeoutMs) == 0;
    }
    void broadcast() {
        zylSignalBroadcast(handle);
    }
};

struct alignas(kCacheLine) PthreadSignal {
    static constexpr const char* kName = "pthread";
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signaled = 0;
    PthreadSignal() {
        pthread_mutex_init(&mutex, nullptr);
        initRealtimeCond(&cond);
    }
    ~PthreadSignal() {
        pthread_mutex_destroy(&mutex);
        pthread_cond_destroy(&cond);
    }
    PthreadSignal(const PthreadSignal&) = delete;
    PthreadSignal& operator=(const PthreadSignal&) = delete;
    void set() {
        pthread_mutex_lock(&mutex);
        signaled = 1;
        pthread_cond_signal(&cond);
        pthread_mutex_unlock(&mutex);
    }
    bool wait(unsigned int timeoutMs) {
        pthread_mutex_lock(&mutex);
        while (signaled == 0) {
            int waited = 0;
            if (timeoutMs == 0) {
                waited = pthread_cond_wait(&cond, &mutex);
            } else {
                timespec deadline = realtimeDeadline(timeoutMs);
                waited = pthread_cond_timedwait(&cond, &mutex, &deadline);
            }
            if (waited != 0) {
                pthread_mutex_unlock(&mutex);
                return false;
            }
        }
        signaled = 0;
        pthread_mutex_unlock(&mutex);
        return true;
    }
    void broadcast() {
        pthread_mutex_lock(&mutex);
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
    }
};

// The standard library measures timed waits on the steady clock; that is its
// contract, and what a user of it would write.
struct alignas(kCacheLine) StdSignal {
    static constexpr const char* kName = "std";
    std::mutex mutex;
    std::condition_variable cond;
    bool signaled = false;
    void set() {
        std::lock_guard<std::mutex> lock(mutex);
        signaled = true;
        cond.notify_one();
    }
    bool wait(unsigned int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!signaled) {
            if (timeoutMs == 0) {
                cond.wait(lock);
            } else if (cond.wait_for(lock, std::chrono::milliseconds(timeoutMs)) ==
                       std::cv_status::timeout) {
                return false;
            }
        }
        signaled = false;
        return true;
    }
    void broadcast() {
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
    }
};

// libuv's timed wait takes a relative timeout on the monotonic clock.
struct alignas(kCacheLine) UvSignal {
    static constexpr const char* kName = "uv";
    uv_mutex_t mutex;
    uv_cond_t cond;
    int signaled = 0;
    UvSignal() {
        uv_mutex_init(&mutex);
        uv_cond_init(&cond);
    }
    ~UvSignal() {
        uv_mutex_destroy(&mutex);
        uv_cond_destroy(&cond);
    }
    UvSignal(const UvSignal&) = delete;
    UvSignal& operator=(const UvSignal&) = delete;
    void set() {
        uv_mutex_lock(&mutex);
        signaled = 1;
        uv_cond_signal(&cond);
        uv_mutex_unlock(&mutex);
    }
    bool wait(unsigned int timeoutMs) {
        uv_mutex_lock(&mutex);
        while (signaled == 0) {
            if (timeoutMs == 0) {
                uv_cond_wait(&cond, &mutex);
            } else if (uv_cond_timedwait(&cond, &mutex, uint64_t{timeoutMs} * 1000000u) != 0) {
                uv_mutex_unlock(&mutex);
                return false;
            }
        }
        signaled = 0;
        uv_mutex_unlock(&mutex);
        return true;
    }
    void broadcast() {
        uv_mutex_lock(&mutex);
        uv_cond_broadcast(&cond);
        uv_mutex_unlock(&mutex);
    }
};

using Signals = Family<ZyloSignal, PthreadSignal, StdSignal, UvSignal>;

// ---------------------------------------------------------------------------
// Conditions with their mutex: lock(), unlock(), wait(timeoutMs) (one wait,
// the caller holding the mutex; 0 = no limit), set(), broadcast().
// ---------------------------------------------------------------------------

struct alignas(kCacheLine) ZyloCondition {
    static constexpr const char* kName = "zylo";
    void* mutex = nullptr;
    void* cond = nullptr;
    ZyloCondition() {
        zylMutexInit(&mutex);
        zylConditionInit(&cond);
    }
    ~ZyloCondition() {
        zylConditionDeInit(cond);
        zylMutexDeInit(mutex);
    }
    ZyloCondition(const ZyloCondition&) = delete;
    ZyloCondition& operator=(const ZyloCondition&) = delete;
    void lock() {
        zylMutexLock(mutex);
    }
    void unlock() {
        zylMutexUnlock(mutex);
    }
    void wait(unsigned int timeoutMs) {
        zylConditionWait(cond, mutex, timeoutMs);
    }
    void set() {
        zylConditionSet(cond);
    }
    void broadcast() {
        zylConditionBroadcast(cond);
    }
};

struct alignas(kCacheLine) PthreadCondition {
    static constexpr const char* kName = "pthread";
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    PthreadCondition() {
        pthread_mutex_init(&mutex, nullptr);
        initRealtimeCond(&cond);
    }
    ~PthreadCondition() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    PthreadCondition(const PthreadCondition&) = delete;
    PthreadCondition& operator=(const PthreadCondition&) = delete;
    void lock() {
        pthread_mutex_lock(&mutex);
    }
    void unlock() {
        pthread_mutex_unlock(&mutex);
    }
    void wait(unsigned int timeoutMs) {
        if (timeoutMs == 0) {
            pthread_cond_wait(&cond, &mutex);
        } else {
            timespec deadline = realtimeDeadline(timeoutMs);
            pthread_cond_timedwait(&cond, &mutex, &deadline);
        }
    }
    void set() {
        pthread_cond_signal(&cond);
    }
    void broadcast() {
        pthread_cond_broadcast(&cond);
    }
};

struct alignas(kCacheLine) StdCondition {
    static constexpr const char* kName = "std";
    std::mutex mutex;
    std::condition_variable cond;
    void lock() {
        mutex.lock();
    }
    void unlock() {
        mutex.unlock();
    }
    void wait(unsigned int timeoutMs) {
        // Borrows the lock the caller already holds, and hands it back held.
        std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
        if (timeoutMs == 0) {
            cond.wait(lock);
        } else {
            cond.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        }
        lock.release();
    }
    void set() {
        cond.notify_one();
    }
    void broadcast() {
        cond.notify_all();
    }
};

struct alignas(kCacheLine) UvCondition {
    static constexpr const char* kName = "uv";
    uv_mutex_t mutex;
    uv_cond_t cond;
    UvCondition() {
        uv_mutex_init(&mutex);
        uv_cond_init(&cond);
    }
    ~UvCondition() {
        uv_cond_destroy(&cond);
        uv_mutex_destroy(&mutex);
    }
    UvCondition(const UvCondition&) = delete;
    UvCondition& operator=(const UvCondition&) = delete;
    void lock() {
        uv_mutex_lock(&mutex);
    }
    void unlock() {
        uv_mutex_unlock(&mutex);
    }
    void wait(unsigned int timeoutMs) {
        if (timeoutMs == 0) {
            uv_cond_wait(&cond, &mutex);
        } else {
            uv_cond_timedwait(&cond, &mutex, uint64_t{timeoutMs} * 1000000u);
        }
    }
    void set() {
        uv_cond_signal(&cond);
    }
    void broadcast() {
        uv_cond_broadcast(&cond);
    }
};

using Conditions = Family<ZyloCondition, PthreadCondition, StdCondition, UvCondition>;

// ---------------------------------------------------------------------------
// Barriers for rounds of `count` threads: wait().
// ---------------------------------------------------------------------------

struct alignas(kCacheLine) ZyloBarrier {
    static constexpr const char* kName = "zylo";
    void* handle = nullptr;
    explicit ZyloBarrier(int count) {
        zylBarrierInit(&handle, count);
    }
    ~ZyloBarrier() {
        zylBarrierDeInit(handle);
    }
    ZyloBarrier(const ZyloBarrier&) = delete;
    ZyloBarrier& operator=(const ZyloBarrier&) = delete;
    void wait() {
        zylBarrierWaitForThreads(handle);
    }
};

// The library's algorithm: the last arrival bumps the round and wakes all; an
// early arrival waits until the round it joined has ended.
struct alignas(kCacheLine) PthreadRoundBarrier {
    static constexpr const char* kName = "pthread";
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int threshold;
    int arrived = 0;
    unsigned int round = 0;
    explicit PthreadRoundBarrier(int count) : threshold(count) {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&cond, nullptr);
    }
    ~PthreadRoundBarrier() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    PthreadRoundBarrier(const PthreadRoundBarrier&) = delete;
    PthreadRoundBarrier& operator=(const PthreadRoundBarrier&) = delete;
    void wait() {
        pthread_mutex_lock(&mutex);
        if (++arrived >= threshold) {
            arrived = 0;
            ++round;
            pthread_cond_broadcast(&cond);
            pthread_mutex_unlock(&mutex);
            return;
        }
        const unsigned int myRound = round;
        while (round == myRound)
            pthread_cond_wait(&cond, &mutex);
        pthread_mutex_unlock(&mutex);
    }
};

struct alignas(kCacheLine) PthreadBarrier {
    static constexpr const char* kName = "pthread_barrier";
    pthread_barrier_t barrier;
    explicit PthreadBarrier(int count) {
        pthread_barrier_init(&barrier, nullptr, static_cast<unsigned int>(count));
    }
    ~PthreadBarrier() {
        pthread_barrier_destroy(&barrier);
    }
    PthreadBarrier(const PthreadBarrier&) = delete;
    PthreadBarrier& operator=(const PthreadBarrier&) = delete;
    void wait() {
        pthread_barrier_wait(&barrier);
    }
};

struct alignas(kCacheLine) StdBarrier {
    static constexpr const char* kName = "std";
    std::barrier<> barrier;
    explicit StdBarrier(int count) : barrier(count) {}
    void wait() {
        barrier.arrive_and_wait();
    }
};

struct alignas(kCacheLine) UvBarrier {
    static constexpr const char* kName = "uv";
    uv_barrier_t barrier;
    explicit UvBarrier(int count) {
        uv_barrier_init(&barrier, static_cast<unsigned int>(count));
    }
    ~UvBarrier() {
        uv_barrier_destroy(&barrier);
    }
    UvBarrier(const UvBarrier&) = delete;
    UvBarrier& operator=(const UvBarrier&) = delete;
    void wait() {
        uv_barrier_wait(&barrier);
    }
};

// glibc's own barrier is a fifth member: a faster algorithm than the
// library's, shown beside the same algorithm written raw.
using Barriers = Family<ZyloBarrier, PthreadRoundBarrier, PthreadBarrier, StdBarrier, UvBarrier>;

// ---------------------------------------------------------------------------
// Threads: run(code) starts a thread whose routine ends with `code`, joins
// it, and returns the exit code it collected. With kAllocates, the routine
// first takes one heap block and gives it back, as most real routines do
// something on the heap; that is also the thread's first call into the
// allocator, which sets up the allocator's per-thread cache.
// ---------------------------------------------------------------------------

inline void useOneHeapBlock() {
    char* block = new char[64];
    asm volatile("" : : "r"(block) : "memory");  // the pair is not optimised away
    delete[] block;
}

template <bool kAllocates>
int routineEndingWith(void* arg) {
    if (kAllocates) useOneHeapBlock();
    return static_cast<int>(reinterpret_cast<intptr_t>(arg));
}

template <bool kAllocates = false>
struct ZyloThread {
    static constexpr const char* kName = "zylo";
    static int run(int code) {
        void* thread = nullptr;
        if (zylThreadCreate(routineEndingWith<kAllocates>, reinterpret_cast<void*>(intptr_t{code}),
                            &thread) != 0) {
            return -1;
        }
        int exitCode = -1;
        zylThreadJoin(thread, &exitCode);
        return exitCode;
    }
};

template <bool kAllocates = false>
struct PthreadThread {
    static constexpr const char* kName = "pthread";
    static void* entry(void* arg) {
        if (kAllocates) useOneHeapBlock();
        return arg;
    }
    static int run(int code) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, entry, reinterpret_cast<void*>(intptr_t{code})) != 0) {
            return -1;
        }
        void* exitValue = nullptr;
        pthread_join(thread, &exitValue);
        return static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
    }
};

// Neither std::thread nor libuv's threads carry an exit code: the routine
// leaves it in a variable that the joiner reads.
template <bool kAllocates = false>
struct StdThread {
    static constexpr const char* kName = "std";
    static int run(int code) {
        int exitCode = -1;
        std::thread thread([&exitCode, code] {
            if (kAllocates) useOneHeapBlock();
            exitCode = code;
        });
        thread.join();
        return exitCode;
    }
};

template <bool kAllocates = false>
struct UvThread {
    static constexpr const char* kName = "uv";
    struct Job {
        int code;
        int exitCode;
    };
    static void entry(void* arg) {
        if (kAllocates) useOneHeapBlock();
        auto* job = static_cast<Job*>(arg);
        job->exitCode = job->code;
    }
    static int run(int code) {
        Job job{code, -1};
        uv_thread_t thread;
        if (uv_thread_create(&thread, entry, &job) != 0) return -1;
        uv_thread_join(&thread);
        return job.exitCode;
    }
};

template <bool kAllocates>
using Threads = Family<ZyloThread<kAllocates>, PthreadThread<kAllocates>, StdThread<kAllocates>,
                       UvThread<kAllocates>>;

// ---------------------------------------------------------------------------
// One wall-clock read in microseconds since the epoch: now().
// ---------------------------------------------------------------------------

struct ZyloTime {
    static constexpr const char* kName = "zylo";
    static unsigned long now() {
        unsigned long micros;  // written on every path for a non-null pointer
        zylGetTime(&micros);
        return micros;
    }
};

struct PosixTime {
    static constexpr const char* kName = "pthread";
    static unsigned long now() {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return static_cast<unsigned long>(tv.tv_sec) * 1000000UL +
               static_cast<unsigned long>(tv.tv_usec);
    }
};

struct StdTime {
    static constexpr const char* kName = "std";
    static unsigned long now() {
        auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<unsigned long>(
            std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
    }
};

struct UvTime {
    static constexpr const char* kName = "uv";
    static unsigned long now() {
        uv_timeval64_t tv{};
        uv_gettimeofday(&tv);
        return static_cast<unsigned long>(tv.tv_sec) * 1000000UL +
               static_cast<unsigned long>(tv.tv_usec);
    }
};

using Clocks = Family<ZyloTime, PosixTime, StdTime, UvTime>;

// ---------------------------------------------------------------------------
// One processor count: count(). The standard library and libuv answer a
// different question (the processors this thread may run on), by another call.
// ---------------------------------------------------------------------------

struct ZyloCores {
    static constexpr const char* kName = "zylo";
    static long count() {
        return zylNumberOfCores();
    }
};

struct PosixCores {
    static constexpr const char* kName = "pthread";
    static long count() {
        return sysconf(_SC_NPROCESSORS_ONLN);
    }
};

struct StdCores {
    static constexpr const char* kName = "std";
    static long count() {
        return static_cast<long>(std::thread::hardware_concurrency());
    }
};

struct UvCores {
    static constexpr const char* kName = "uv";
    static long count() {
        return static_cast<long>(uv_available_parallelism());
    }
};

using CoreCounts = Family<ZyloCores, PosixCores, StdCores, UvCores>;

}  // namespace bench

#endif  // ZYLO_BENCH_IMPLS_H
