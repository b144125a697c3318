// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The turn to run, handed from one thread to another.

#ifndef ZYLO_CHECK_SRC_THREADS_BATON_H
#define ZYLO_CHECK_SRC_THREADS_BATON_H

#include <semaphore.h>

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

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_BATON_H
