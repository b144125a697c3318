// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The model of a platform barrier: alive or not, the threads it waits for,
// and those waiting at it. A wait blocks until the last of them comes; that
// one goes on at once with PTHREAD_BARRIER_SERIAL_THREAD, and lets the
// others out, each of which then returns 0 when the schedule runs it. The
// barrier is then ready for its next round. A barrier is made by its init
// only, and a destroy while a thread waits at it is misuse.

#include "model/barrier.h"

#include <errno.h>
#include <pthread.h>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/reduce.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::model {
namespace {

using calls::Call;

constexpr int kWait = static_cast<int>(Call::BarrierWait);

}  // namespace

int barrierInit(const void* barrier, unsigned count) {
    if (count == 0) return EINVAL;
    const int made = make(barrier, Kind::Barrier, static_cast<int>(Call::BarrierInit),
                          MutexType::Normal, CLOCK_REALTIME);
    execution().objects.at(barrier).count = count;
    return made;
}

int barrierDestroy(const void* barrier) {
    return end(barrier, Kind::Barrier, static_cast<int>(Call::BarrierDestroy));
}

int barrierWait(const void* address) {
    countCall(kWait, address);
    beforeBlocking(nullptr, kNobody);
    Object& barrier = *use(address, Kind::Barrier, kWait);
    Execution& r = execution();
    const int self = me();
    if (barrier.waiters.size() + 1 < barrier.count) {
        barrier.waiters.push_back(self);
        record(What::BarrierWaits, kWait, address).value =
            static_cast<long>(barrier.count - barrier.waiters.size());
        Thread& thread = r.thread(self);
        thread.state = State::BarrierWaiting;
        thread.mutex = address;
        thread.call = kWait;
        afterCall();
        return 0;
    }
    for (int waiter : barrier.waiters) {
        Thread& thread = r.thread(waiter);
        thread.state = State::Woken;
        thread.wokenAt = reduce::currentStep(session());
    }
    barrier.waiters.clear();
    record(What::BarrierOpens, kWait, address);
    afterCall();
    return PTHREAD_BARRIER_SERIAL_THREAD;
}

}  // namespace zylo::check::engine::model
