// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A configuration built on first use by double-checked initialisation, and
// the body of its checks (instrumented_test.cpp). Built for the check: the
// pointer's loads and stores are steps of their own.
//
// get() reads the atomic pointer without the mutex and returns the
// configuration when it is there; otherwise it takes the mutex, looks again,
// and only then builds it. Without that second look, two threads that both
// found the pointer empty build one each, in turn, and are handed different
// configurations. No access races in that case (the pointer is atomic, each
// configuration is written by its builder before it is published, and the
// count under the mutex): the check finds the bug by what it expects.

#ifndef ZYLO_EXAMPLES_CHECK_LAZY_INIT_H
#define ZYLO_EXAMPLES_CHECK_LAZY_INIT_H

#include <atomic>
#include <mutex>
#include <thread>

#include "zylo_check.h"

namespace lazy_init {

namespace check = zylo::check;

enum class Bug {
    None,
    NoSecondLook,  // get() builds under the mutex without looking at the pointer again
};

struct Config {
    int retries = 3;
};

class Lazy {
  public:
    explicit Lazy(Bug bug) : bug_(bug) {
        check::label(&config_, "config");
    }
    ~Lazy() {
        delete config_.load();
    }
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    const Config& get() {
        if (const Config* built = config_.load(std::memory_order_acquire)) return *built;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (bug_ != Bug::NoSecondLook) {
            if (const Config* built = config_.load(std::memory_order_relaxed)) return *built;
        }
        auto* built = new Config;
        ++builds_;
        config_.store(built, std::memory_order_release);
        return *built;
    }

    // How many configurations were built; read once every user has joined.
    int builds() const {
        return builds_;
    }

  private:
    const Bug bug_;
    std::atomic<Config*> config_{nullptr};
    std::mutex mutex_;
    int builds_ = 0;  // under mutex_
};

// Two threads get the configuration and read it; it must be the one.
inline void twoThreadsGetTheConfig(Bug bug) {
    Lazy lazy(bug);
    const Config* seenByOther = nullptr;
    int retriesOfOther = 0;
    std::thread other([&] {
        seenByOther = &lazy.get();
        retriesOfOther = seenByOther->retries;
    });
    const Config* seen = &lazy.get();
    check::expect(seen->retries == 3, "the configuration was read before it was built");
    other.join();
    check::expect(retriesOfOther == 3, "the configuration was read before it was built");
    check::expect(lazy.builds() == 1 && seen == seenByOther,
                  "the configuration was built twice, one for each thread");
}

}  // namespace lazy_init

#endif  // ZYLO_EXAMPLES_CHECK_LAZY_INIT_H
