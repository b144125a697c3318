// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A tour of the library: a producer hands items to a consumer through two
// signals, a helper answers once through a signal that the waiter frees at
// once, workers share a queue guarded by a mutex and a condition, and a
// barrier lines up one worker per core for a few rounds. Every thread's exit
// code is collected by join. Prints a report that explains itself; exits 1 if
// a check fails. The checks are about results, never about speed, so a busy
// machine or a single core makes the demo slower but never fails it.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

#include "zylo_common.h"

namespace {

int failures = 0;

// Prints one check, its text formatted as by printf, and counts a failure.
__attribute__((format(printf, 2, 3))) void check(bool ok, const char* format, ...) {
    std::printf("  [%s] ", ok ? " ok " : "FAIL");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    if (!ok) ++failures;
}

// Wall-clock microseconds. Elapsed times below are differences of two reads.
unsigned long nowMicros() {
    unsigned long now = 0;
    zylGetTime(&now);
    return now;
}

double msSince(unsigned long startMicros) {
    return static_cast<double>(nowMicros() - startMicros) / 1000.0;
}

// Starts routine(arg) on a new thread; null if it could not be started, which
// the join below then reports as exit code -1.
void* startThread(ThreadEntry routine, void* arg) {
    void* thread = nullptr;
    return zylThreadCreate(routine, arg, &thread) == 0 ? thread : nullptr;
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
        if (zylSignalWait(handoff->emptied, 0) != 0) return 1;
        handoff->slot = item;
        if (zylSignalSet(handoff->filled) != 0) return 1;
    }
    return 0;
}

// Exit code: the sum of the items received.
int consume(void* arg) {
    auto* handoff = static_cast<Handoff*>(arg);
    int sum = 0;
    for (int received = 0; received < kItems; ++received) {
        if (zylSignalWait(handoff->filled, 0) != 0) return -1;
        sum += handoff->slot;
        if (zylSignalSet(handoff->emptied) != 0) return -1;
    }
    return sum;
}

void runHandoff() {
    std::printf(
        "1. Signals: a producer thread hands the numbers 1 to %d, one at a time, to a\n"
        "   consumer thread through a one-item slot; the signal \"filled\" tells the\n"
        "   consumer an item is in it, \"emptied\" tells the producer it is free again\n",
        kItems);
    Handoff handoff;
    check(zylSignalInit(&handoff.filled) == 0 && zylSignalInit(&handoff.emptied) == 0,
          "two signals created (zylSignalInit gave 0)");
    zylSignalSet(handoff.emptied);  // the slot starts out free

    unsigned long start = nowMicros();
    void* consumer = startThread(consume, &handoff);
    void* producer = startThread(produce, &handoff);
    int produced = joinForCode(producer);
    int sum = joinForCode(consumer);
    double elapsedMs = msSince(start);
    check(produced == 0, "the producer's exit code, collected by zylThreadJoin, is %d", produced);
    check(sum == kItems * (kItems + 1) / 2,
          "the consumer's exit code, the sum of what it received, is %d: 1 to %d, each once", sum,
          kItems);
    std::printf("  the %d hand-offs took %.2f ms (wall-clock time, two zylGetTime reads)\n", kItems,
                elapsedMs);
    zylSignalDeInit(handoff.filled);
    zylSignalDeInit(handoff.emptied);
}

// --- A one-shot answer -------------------------------------------------------
// The helper sets the signal once, when its answer is ready. The waiter may
// free the signal as soon as its wait returns 0, even if the helper is still
// inside zylSignalSet: a setter touches the signal no more once its set can
// be consumed. The helper must not touch the Answer after the set either.

struct Answer {
    void* ready = nullptr;
    int value = 0;
};

// Exit code: what zylSignalSet gave.
int computeAnswer(void* arg) {
    auto* answer = static_cast<Answer*>(arg);
    answer->value = 6 * 7;
    return zylSignalSet(answer->ready);
}

void runOneShot() {
    std::printf(
        "\n2. One-shot signal: a helper thread writes an answer, then sets a signal once;\n"
        "   the main thread waits for it and frees the signal as soon as its wait gives 0,\n"
        "   before joining the helper: a setter no longer touches a signal once its set\n"
        "   can be consumed\n");
    Answer result;
    check(zylSignalInit(&result.ready) == 0, "signal created");
    void* helper = startThread(computeAnswer, &result);
    int waited = zylSignalWait(result.ready, 0);
    int freed = zylSignalDeInit(result.ready);
    check(waited == 0 && freed == 0, "the wait gave %d, and zylSignalDeInit right after it gave %d",
          waited, freed);
    check(result.value == 42, "the answer read after the wait is %d, as written before the set",
          result.value);
    int setResult = joinForCode(helper);
    check(setResult == 0, "the helper's exit code, joined after the free, is %d: its set succeeded",
          setResult);
}

// --- A work queue under a mutex and a condition ---------------------------

constexpr int kWorkers = 3;
constexpr int kJobs = 30;
constexpr int kJobMs = 2;

struct WorkQueue {
    void* mutex = nullptr;
    void* ready = nullptr;  // a job was queued, or the queue was closed
    std::deque<int> jobs;
    bool closed = false;
    int runs[kJobs] = {};  // how often each job ran; each entry written by one worker
};

// A job stands for work that waits on something outside, a disk or the
// network: it sleeps for a while, during which its worker holds no lock.
void runJob(WorkQueue* queue, int job) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kJobMs));
    ++queue->runs[job];
}

// Exit code: the number of jobs this worker ran. It takes one job at a time
// under the mutex and runs it with the mutex released, so the other workers
// can take jobs meanwhile. The predicate is re-checked after every wake-up,
// since a condition wait may return without a job.
int drainQueue(void* arg) {
    auto* queue = static_cast<WorkQueue*>(arg);
    int done = 0;
    for (;;) {
        zylMutexLock(queue->mutex);
        while (queue->jobs.empty() && !queue->closed) {
            zylConditionWait(queue->ready, queue->mutex, 0);
        }
        if (queue->jobs.empty()) {
            zylMutexUnlock(queue->mutex);
            return done;
        }
        int job = queue->jobs.front();
        queue->jobs.pop_front();
        zylMutexUnlock(queue->mutex);
        runJob(queue, job);
        ++done;
    }
}

void runWorkQueue() {
    std::printf(
        "\n3. Mutex and condition: %d worker threads share a queue of %d jobs that the main\n"
        "   thread fills; a condition wakes an idle worker when a job is queued\n",
        kWorkers, kJobs);
    WorkQueue queue;
    check(zylMutexInit(&queue.mutex) == 0 && zylConditionInit(&queue.ready) == 0,
          "mutex and condition created");

    // No worker runs yet, so nothing can wake this wait: it times out. A wait
    // may also return 0 on a spurious wake-up, and is then simply made again.
    std::printf(
        "  first a 100 ms timed wait on the empty queue, with no worker yet to wake it;\n"
        "  the library logs every timeout, and the ZYL line below is that log line (the\n"
        "  platform log writes to standard error on a host, to logcat on a device)\n");
    zylMutexLock(queue.mutex);
    unsigned long start = nowMicros();
    int waited = 0;
    while (waited == 0) {
        waited = zylConditionWait(queue.ready, queue.mutex, 100);
    }
    double waitedMs = msSince(start);
    zylMutexUnlock(queue.mutex);
    check(waited == 2 && waitedMs >= 99.0,
          "zylConditionWait gave %d (timed out) after %.1f ms, not before the 100 ms", waited,
          waitedMs);

    std::printf(
        "  then the jobs: each sleeps %d ms, as one waiting on a disk would; a worker\n"
        "  takes one job at a time with the mutex held and runs it with the mutex\n"
        "  released, so that the other workers can take jobs meanwhile\n",
        kJobMs);
    start = nowMicros();
    std::vector<void*> workers(kWorkers);
    for (void*& worker : workers)
        worker = startThread(drainQueue, &queue);
    for (int job = 0; job < kJobs; ++job) {
        zylMutexLock(queue.mutex);
        queue.jobs.push_back(job);
        zylConditionSet(queue.ready);  // wakes one idle worker, if any
        zylMutexUnlock(queue.mutex);
    }
    zylMutexLock(queue.mutex);
    queue.closed = true;
    zylConditionBroadcast(queue.ready);  // wakes them all, to find the queue closed
    zylMutexUnlock(queue.mutex);

    int total = 0;
    for (int w = 0; w < kWorkers; ++w) {
        int done = joinForCode(workers[static_cast<size_t>(w)]);
        std::printf("  worker %d ran %d jobs (its exit code)\n", w + 1, done);
        total += done;
    }
    double elapsedMs = msSince(start);
    bool eachOnce = total == kJobs;
    for (int runs : queue.runs) {
        eachOnce = eachOnce && runs == 1;
    }
    check(eachOnce, "every job ran exactly once, and the exit codes add up to %d", total);
    std::printf(
        "  how the jobs fall to the workers is the scheduler's choice: shown, not checked\n"
        "  the %d jobs took %.1f ms on %d workers; one worker alone needs at least %d ms\n",
        kJobs, elapsedMs, kWorkers, kJobs * kJobMs);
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

// Exit code: the rounds in which this worker, once past the barrier, found
// every peer counted in.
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
    std::printf(
        "\n4. Barrier: %d worker threads (one per online core) meet for %d rounds; in each\n"
        "   round a worker counts itself in, waits at the barrier, then reads the count\n",
        rounds.threads, kRounds);
    check(zylBarrierInit(&rounds.barrier, rounds.threads) == 0 && zylMutexInit(&rounds.mutex) == 0,
          "barrier and mutex created");

    unsigned long start = nowMicros();
    std::vector<void*> workers(static_cast<size_t>(rounds.threads));
    for (void*& worker : workers)
        worker = startThread(lineUp, &rounds);
    bool allComplete = true;
    for (void* worker : workers)
        allComplete = joinForCode(worker) == kRounds && allComplete;
    double elapsedMs = msSince(start);
    check(allComplete, "in every round, each worker past the barrier found all %d counted in",
          rounds.threads);
    std::printf("  the %d rounds took %.2f ms\n", kRounds, elapsedMs);
    zylBarrierDeInit(rounds.barrier);
    zylMutexDeInit(rounds.mutex);
}

// Prints a zylGetTime reading as a calendar time in UTC, to the microsecond.
void printUtc(unsigned long micros) {
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000UL);
    std::tm utc{};
    char text[32] = "?";
    if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(text, sizeof text, "%F %T", &utc);
    std::printf("%s.%06lu UTC", text, micros % 1000000UL);
}

}  // namespace

int main() {
    // Line by line, so that the library's log lines, which the host's
    // platform log writes to standard error, land where they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    unsigned long start = nowMicros();
    std::printf(
        "zylo_common demo: a tour of the library, narrated as it runs\n"
        "  lines marked [ ok ] or [FAIL] are checks; if any fails, the demo exits with status 1\n");
    std::printf("  online cores, from zylNumberOfCores: %d\n", zylNumberOfCores());
    std::printf("  wall clock, from zylGetTime: %lu us since 1970, that is ", start);
    printUtc(start);
    std::printf("\n\n");
    runHandoff();
    runOneShot();
    runWorkQueue();
    runBarrier();
    std::printf("\n%s in %.1f ms\n",
                failures == 0 ? "All checks passed" : "Some checks FAILED (exit status 1)",
                msSince(start));
    return failures == 0 ? 0 : 1;
}
