// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Settings published through an atomic flag, and the body of their checks
// (instrumented_test.cpp). Built for the check: the flag's store and load
// are steps, the settings' plain writes and reads are checked for races.
//
// A worker fills in the settings, then sets the flag; the main thread spins
// on the flag and, once it is set, reads the settings. The release store and
// the acquire load order the worker's writes before the main thread's reads.
// Stored relaxed, the flag still arrives, but orders nothing: the reads race
// with the writes, even in the executions where they happen to come later.
// Never stored, it leaves the main thread spinning with nothing left to set
// it: a livelock.
//
// The same hand-off through fences: the worker's release fence before a
// relaxed store of the flag, and the main thread's acquire fence after the
// relaxed load that saw it, order the writes before the reads as the release
// store and the acquire load did. Either fence left out, nothing is ordered.

#ifndef ZYLO_EXAMPLES_CHECK_PUBLISHED_FLAG_H
#define ZYLO_EXAMPLES_CHECK_PUBLISHED_FLAG_H

#include <atomic>
#include <thread>

#include "zylo_check.h"

namespace published_flag {

namespace check = zylo::check;

enum class Bug {
    None,
    RelaxedStore,    // the worker publishes with a relaxed store
    NoReleaseFence,  // through fences: the worker has none before its store
    NoAcquireFence,  // through fences: the main thread has none after its load
    NeverSet,        // the worker fills in the settings and forgets the flag
};

struct Settings {
    int width = 0;
    int height = 0;
};

struct Published {
    Settings settings;
    std::atomic<bool> ready{false};
};

inline void publish(Published& published, Bug bug) {
    check::nameThread("worker");
    published.settings.width = 640;
    published.settings.height = 480;
    if (bug == Bug::NeverSet) return;
    published.ready.store(
        true, bug == Bug::RelaxedStore ? std::memory_order_relaxed : std::memory_order_release);
}

inline void workerPublishesSettings(Bug bug) {
    Published published;
    check::label(&published.settings.width, "settings.width");
    check::label(&published.settings.height, "settings.height");
    check::label(&published.ready, "ready");
    std::thread worker([&published, bug] { publish(published, bug); });
    while (!published.ready.load(std::memory_order_acquire)) {
    }
    const Settings& seen = published.settings;
    check::expect(seen.width == 640 && seen.height == 480, "the settings came after the flag");
    worker.join();
}

inline void publishThroughFence(Published& published, Bug bug) {
    check::nameThread("worker");
    published.settings.width = 640;
    published.settings.height = 480;
    if (bug != Bug::NoReleaseFence) std::atomic_thread_fence(std::memory_order_release);
    published.ready.store(true, std::memory_order_relaxed);
}

inline void workerPublishesThroughFences(Bug bug) {
    Published published;
    check::label(&published.settings.width, "settings.width");
    check::label(&published.settings.height, "settings.height");
    check::label(&published.ready, "ready");
    std::thread worker([&published, bug] { publishThroughFence(published, bug); });
    while (!published.ready.load(std::memory_order_relaxed)) {
    }
    if (bug != Bug::NoAcquireFence) std::atomic_thread_fence(std::memory_order_acquire);
    const Settings& seen = published.settings;
    check::expect(seen.width == 640 && seen.height == 480, "the settings came after the flag");
    worker.join();
}

}  // namespace published_flag

#endif  // ZYLO_EXAMPLES_CHECK_PUBLISHED_FLAG_H
