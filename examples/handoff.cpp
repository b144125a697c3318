// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The one-shot hand-off of the README's Usage section, as it is printed
// there: a worker sets a signal when its result is ready, and the waiter
// frees the signal as soon as its wait has consumed the set. Exits 0 only
// if the result arrived intact.

#include <cstdio>

#include "zylo_common.h"

struct Job {
    void* done;  // a signal, set once `result` is ready
    int result;
};

int work(void* arg) {
    auto* job = static_cast<Job*>(arg);
    job->result = 6 * 7;      // visible to the wait that consumes the set below
    zylSignalSet(job->done);  // remembered even if nobody waits yet
    return 0;                 // the thread's exit code
}

int main() {
    Job job{};
    if (zylSignalInit(&job.done) != 0) return 1;
    void* thread = nullptr;
    if (zylThreadCreate(work, &job, &thread) != 0) return 1;

    if (zylSignalWait(job.done, 500) != 0) {  // 1: 500 ms passed without a set
        zylThreadJoin(thread, nullptr);       // the worker may still set it: join first
        zylSignalDeInit(job.done);
        return 1;
    }
    zylSignalDeInit(job.done);  // at once, even if the worker is still inside zylSignalSet
    std::printf("result %d\n", job.result);

    int exitCode = -1;
    zylThreadJoin(thread, &exitCode);
    return exitCode == 0 && job.result == 42 ? 0 : 1;
}
