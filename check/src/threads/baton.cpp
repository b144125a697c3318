// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The baton: a turn handed from one real thread to another through a
// semaphore of the platform's.

#include "threads/baton.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>

#include "model/execution.h"
#include "platform/calls.h"

namespace zylo::check::engine {

// The baton's semaphore calls go to the platform's, whichever thread makes
// them: the program takes the semaphore calls over too.
Baton::Baton() {
    calls::real(calls::Call::SemInit, sem_init)(&semaphore_, 0, 0);
}

Baton::~Baton() {
    calls::real(calls::Call::SemDestroy, sem_destroy)(&semaphore_);
}

void Baton::pass() {
    calls::real(calls::Call::SemPost, sem_post)(&semaphore_);
}

void Baton::take() {
    while (calls::real(calls::Call::SemWait, sem_wait)(&semaphore_) != 0) {
    }
}

bool Baton::takeWithin(double seconds) {
    timespec deadline{};
    using Read = int(clockid_t, timespec*);
    reinterpret_cast<Read*>(calls::real(calls::Call::ClockGettime))(CLOCK_MONOTONIC, &deadline);
    const auto nanos = static_cast<long long>(seconds * 1e9) + deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(nanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    for (;;) {
        if (calls::real(calls::Call::SemClockwait, sem_clockwait)(&semaphore_, CLOCK_MONOTONIC,
                                                                  &deadline) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace zylo::check::engine
