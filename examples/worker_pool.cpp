// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A pool of worker threads that take jobs from a queue. The queue is guarded
// by a mutex, and a condition wakes the workers when a job is queued or the
// pool shuts down. It shows the predicate loop around zylConditionWait, what
// a worker does with each of its results, and a shutdown that lets the
// workers finish the queue first. Exits 0 only if every job ran once and
// every worker ended well.

#include <cstdio>
#include <deque>

#include "zylo_common.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kJobs = 200;
constexpr unsigned int kIdleMs = 500;  // how long a worker waits before it looks around

struct Pool {
    void* mutex = nullptr;  // guards every field below
    void* wake = nullptr;   // a condition: a job was queued, or `stopping` was set
    std::deque<int> jobs;
    bool stopping = false;
    int done = 0;    // jobs run
    long total = 0;  // the sum of their results
};

// The work of one job, done without the lock so that others can take jobs.
long run(int job) {
    return static_cast<long>(job) * job;
}

// Waits, holding the mutex, until there is a job or the pool is stopping.
// Returns false if the platform's wait failed. Whatever zylConditionWait
// returns, the caller holds the mutex after it, so it unlocks as usual.
bool waitForWork(Pool* pool) {
    while (pool->jobs.empty() && !pool->stopping) {  // the predicate, checked after every wait
        int waited = zylConditionWait(pool->wake, pool->mutex, kIdleMs);
        // 0: woken, perhaps spuriously. 2: kIdleMs passed with nothing to do
        // (the library logs that); an idle worker could tidy up here. Either
        // way the loop checks the predicate again.
        if (waited == 1) return false;  // the wait failed; another would likely fail too
    }
    return true;
}

// Exit code: 0 after a shutdown, 1 if the worker had to give up.
int worker(void* arg) {
    auto* pool = static_cast<Pool*>(arg);
    int exitCode = 0;
    zylMutexLock(pool->mutex);
    for (;;) {
        if (!waitForWork(pool)) {
            exitCode = 1;
            break;
        }
        if (pool->jobs.empty()) break;  // stopping, and the queue is done
        int job = pool->jobs.front();
        pool->jobs.pop_front();
        zylMutexUnlock(pool->mutex);
        long result = run(job);
        zylMutexLock(pool->mutex);
        ++pool->done;
        pool->total += result;
    }
    zylMutexUnlock(pool->mutex);
    return exitCode;
}

}  // namespace

int main() {
    Pool pool;
    if (zylMutexInit(&pool.mutex) != 0) return 1;
    if (zylConditionInit(&pool.wake) != 0) return 1;
    void* threads[kWorkers] = {};
    for (void*& thread : threads) {
        if (zylThreadCreate(worker, &pool, &thread) != 0) return 1;
    }

    for (int job = 0; job < kJobs; ++job) {
        zylMutexLock(pool.mutex);
        pool.jobs.push_back(job);
        zylConditionSet(pool.wake);  // one job: one worker is enough
        zylMutexUnlock(pool.mutex);
    }

    // Shutdown: every worker must see `stopping`, so all are woken. They
    // finish the queue before they leave.
    zylMutexLock(pool.mutex);
    pool.stopping = true;
    zylConditionBroadcast(pool.wake);
    zylMutexUnlock(pool.mutex);

    int failed = 0;
    for (void* thread : threads) {
        int exitCode = 1;
        if (zylThreadJoin(thread, &exitCode) != 0 || exitCode != 0) ++failed;
    }
    // Every worker has been joined: nobody uses the mutex or the condition now.
    zylConditionDeInit(pool.wake);
    zylMutexDeInit(pool.mutex);

    long expected = 0;
    for (int job = 0; job < kJobs; ++job)
        expected += run(job);
    std::printf("worker pool: %d of %d jobs run, total %ld of %ld, %d of %d workers failed\n",
                pool.done, kJobs, pool.total, expected, failed, kWorkers);
    return failed == 0 && pool.done == kJobs && pool.total == expected ? 0 : 1;
}
