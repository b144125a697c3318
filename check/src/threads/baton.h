// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The turn to run, handed from one thread to another, and what the carriers
// of an execution share.

#ifndef ZYLO_CHECK_SRC_THREADS_BATON_H
#define ZYLO_CHECK_SRC_THREADS_BATON_H

#include <semaphore.h>

#include <atomic>
#include <vector>

namespace zylo::check::engine {

// A turn to run, passed from one thread to another through a semaphore of
// the platform's: its calls go to the real ones, so a hand-off never enters
// the model.
class Baton {
  public:
    Baton();
    ~Baton();
    Baton(const Baton&) = delete;
    Baton& operator=(const Baton&) = delete;
    Baton(Baton&&) = delete;
    Baton& operator=(Baton&&) = delete;

    void pass();
    void take();
    // Waits at most `seconds`; false when the turn did not come.
    bool takeWithin(double seconds);

  private:
    sem_t semaphore_{};
};

struct Worker;

// What the exploring thread and the carriers of an execution's threads share:
// each thread's worker, the count of modelled calls the stall watch reads,
// and the exploring thread's turn, which comes back when the execution ends.
struct Handoff {
    std::vector<Worker*> workers;  // by thread index, this execution's
    std::atomic<long> progress{0};
    Baton done;
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_BATON_H
