// SPDX-License-Identifier: Apache-2.0
// A tour of the library: a producer hands items to a consumer through two
// signals, workers drain a queue guarded by a mutex and a condition, a barrier
// lines up one worker per core for a few rounds, and every thread's exit code
// is collected by join. Prints a short report; exits non-zero if a check fails.

#include <cstdio>
#include <deque>
#include <vector>

#include "zylo_common.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what);
    if (!ok) ++failures;
}

unsigned long nowMicros() {
    unsigned long now = 0;
    zylGetTime(&now);
    return now;
}

double msSince(unsigned long startMicros) {
    return static_cast<double>(nowMicros() - startMicros) / 1000.0;
}

// Joins a thread and returns its exit code, or -1 if the join failed.
int joinForCode(void* thread) {
    int code = -1;
    return zylThreadJoin(thread, &code) == 0 ? code : -1;
}

// --- Hand-off through signals --------------------------------------------
// A one-item slot: `filled` tells the consumer an item is there, `emptied`
// tells the producer the slot is free again. Each signal remembers one set,
// so neither side can miss the other's, whichever runs first.

constexpr int kItems = 20;

struct Handoff {
    void* filled = nullptr;
    void* emptied = nullptr;
    int slot = 0;
};

int produce(void* arg) {
    auto* handoff = static_cast<Handoff*>(arg);
    for (int item = 1; item <= kItems; ++item) {
        if (zylSignalWait(handoff->emptied, 2000) != 0) return 1;
        handoff->slot = item;
        zylSignalSet(handoff->filled);
    }
    return 0;
}

// Exit code: the sum of the items received.
int consume(void* arg) {
    auto* handoff = static_cast<Handoff*>(arg);
    int sum = 0;
    for (int received = 0; received < kItems; ++received) {
        if (zylSignalWait(handoff->filled, 2000) != 0) return -1;
        sum += handoff->slot;
        zylSignalSet(handoff->emptied);
    }
    return sum;
}

void runHandoff() {
    std::printf("Signals: a producer hands %d items to a consumer\n", kItems);
    Handoff handoff;
    check(zylSignalInit(&handoff.filled) == 0 && zylSignalInit(&handoff.emptied) == 0,
          "two signals created");
    zylSignalSet(handoff.emptied);  // the slot starts out free

    unsigned long start = nowMicros();
    void* producer = nullptr;
    void* consumer = nullptr;
    check(zylThreadCreate(consume, &handoff, &consumer) == 0 &&
              zylThreadCreate(produce, &handoff, &producer) == 0,
          "producer and consumer started");
    int produced = joinForCode(producer);
    int sum = joinForCode(consumer);
    std::printf("  consumer received items summing to %d in %.2f ms\n", sum, msSince(start));
    check(produced == 0, "producer exit code 0");
    check(sum == kItems * (kItems + 1) / 2, "consumer exit code is the sum of all items");
    zylSignalDeInit(handoff.filled);
    zylSignalDeInit(handoff.emptied);
}

// --- A work queue under a mutex and a condition ---------------------------

struct WorkQueue {
    void* mutex = nullptr;
    void* ready = nullptr;  // a job was queued, or the queue was closed
    std::deque<int> jobs;
    bool closed = false;
};

// Exit code: the number of jobs this worker ran. The predicate is re-checked
// after every wake-up, since a condition wait may return without a job.
int drainQueue(void* arg) {
    auto* queue = static_cast<WorkQueue*>(arg);
    int done = 0;
    zylMutexLock(queue->mutex);
    for (;;) {
        while (queue->jobs.empty() && !queue->closed) {
            zylConditionWait(queue->ready, queue->mutex, 0);
        }
        if (queue->jobs.empty()) break;
        queue->jobs.pop_front();
        ++done;
    }
    zylMutexUnlock(queue->mutex);
    return done;
}

void runWorkQueue() {
    constexpr int kWorkers = 3;
    constexpr int kJobs = 30;
    std::printf("Mutex and condition: %d workers drain a queue of %d jobs\n", kWorkers, kJobs);
    WorkQueue queue;
    check(zylMutexInit(&queue.mutex) == 0 && zylConditionInit(&queue.ready) == 0,
          "mutex and condition created");

    // Nothing is queued yet, so this wait runs out of time; the library
    // logs the timeout under the tag ZYL.
    std::fflush(stdout);  // keeps the report and the log line in order
    zylMutexLock(queue.mutex);
    unsigned long start = nowMicros();
    int waited = zylConditionWait(queue.ready, queue.mutex, 100);
    double waitedMs = msSince(start);
    zylMutexUnlock(queue.mutex);
    std::printf("  a 100 ms wait on the empty queue gave %d after %.1f ms\n", waited, waitedMs);
    check(waited == 2 && waitedMs >= 99.0, "timed wait reported a timeout (2)");

    std::vector<void*> workers(kWorkers);
    for (void*& worker : workers)
        zylThreadCreate(drainQueue, &queue, &worker);
    for (int job = 0; job < kJobs; ++job) {
        zylMutexLock(queue.mutex);
        queue.jobs.push_back(job);
        zylConditionSet(queue.ready);
        zylMutexUnlock(queue.mutex);
    }
    zylMutexLock(queue.mutex);
    queue.closed = true;
    zylConditionBroadcast(queue.ready);
    zylMutexUnlock(queue.mutex);

    int total = 0;
    for (void* worker : workers) {
        int done = joinForCode(worker);
        std::printf("  a worker ran %d jobs\n", done);
        total += done;
    }
    check(total == kJobs, "every job ran exactly once");
    zylConditionDeInit(queue.ready);
    zylMutexDeInit(queue.mutex);
}

// --- A barrier for one worker per core -------------------------------------

constexpr int kRounds = 4;

struct Rounds {
    void* barrier = nullptr;
    void* mutex = nullptr;
    int threads = 0;
    int arrived[kRounds] = {};
};

// Exit code: the rounds in which this worker found every peer had arrived.
int lineUp(void* arg) {
    auto* rounds = static_cast<Rounds*>(arg);
    int complete = 0;
    for (int round = 0; round < kRounds; ++round) {
        zylMutexLock(rounds->mutex);
        ++rounds->arrived[round];
        zylMutexUnlock(rounds->mutex);

        if (zylBarrierWaitForThreads(rounds->barrier) != 0) break;

        zylMutexLock(rounds->mutex);
        if (rounds->arrived[round] == rounds->threads) ++complete;
        zylMutexUnlock(rounds->mutex);
    }
    return complete;
}

void runBarrier() {
    Rounds rounds;
    rounds.threads = zylNumberOfCores();
    std::printf("Barrier: %d workers (one per online core) meet for %d rounds\n", rounds.threads,
                kRounds);
    check(zylBarrierInit(&rounds.barrier, rounds.threads) == 0 && zylMutexInit(&rounds.mutex) == 0,
          "barrier and mutex created");

    unsigned long start = nowMicros();
    std::vector<void*> workers(static_cast<size_t>(rounds.threads));
    for (void*& worker : workers)
        zylThreadCreate(lineUp, &rounds, &worker);
    bool allComplete = true;
    for (void* worker : workers)
        allComplete = joinForCode(worker) == kRounds && allComplete;
    std::printf("  %d rounds took %.2f ms\n", kRounds, msSince(start));
    check(allComplete, "no worker left a round before all had arrived");
    zylBarrierDeInit(rounds.barrier);
    zylMutexDeInit(rounds.mutex);
}

}  // namespace

int main() {
    unsigned long start = nowMicros();
    std::printf("zylo_common demo: %d online cores, wall clock at %lu us\n\n", zylNumberOfCores(),
                start);
    runHandoff();
    runWorkQueue();
    runBarrier();
    std::printf("\n%s in %.1f ms\n", failures == 0 ? "All checks passed" : "Some checks FAILED",
                msSince(start));
    return failures == 0 ? 0 : 1;
}
