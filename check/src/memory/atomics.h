// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The atomics of code built for the check under the C++ memory model: which
// store each load reads, where each store goes in its atomic's modification
// order, as decisions of the execution.

#ifndef ZYLO_CHECK_SRC_MEMORY_ATOMICS_H
#define ZYLO_CHECK_SRC_MEMORY_ATOMICS_H

#include <cstddef>
#include <cstdint>

#include "model/execution.h"

namespace zylo::check::engine::atomics {

// What an operation did, for its event: the message it read and the one it
// stored (kNone: none), and whether the read was of the newest store and the
// store went last.
struct Done {
    int read = kNone;
    int stored = kNone;
    bool readNewest = true;
    bool storedLast = true;
    // A load that read again what its thread's look read, with nothing new
    // read since: the thread is waiting, and yields.
    bool repeats = false;
};

// The operations of the calling modelled thread on the atomic of `size`
// bytes at `address`, whose memory holds `memory` now, with the
// instrumentation's memory order. A load reads a store its thread may read
// there (a decision, the newest store first), but not one that would only
// repeat what its thread's loads just read (atomics.cpp). A
// store takes its place in the modification order (a decision, last
// first). The memory is to hold the newest store's value after each: the
// caller writes it when Done::storedLast.
Done load(const void* pc, const void* address, size_t size, AtomicBits memory, int order);
Done store(const void* address, size_t size, AtomicBits memory, AtomicBits value, int order);
// A fence with the instrumentation's memory order.
void fence(int order);
// The message read or stored, by index.
const Message& message(int index);
// The newest store of the atomic a message belongs to.
const Message& newest(const Message& of);
// The message placed right after `of` in its atomic's modification order.
const Message& following(const Message& of);
// Whether the calling thread's look (what its loads read since its last
// step with an effect) read the newest store of every atomic it read: then
// it has nothing new to read until another thread stores.
bool sawNewest();
// Memory [begin, end) starts afresh: its atomics are forgotten.
void forget(Atomics& atomics, std::uintptr_t begin, std::uintptr_t end);

// A read-modify-write by the calling thread, in parts: the message it
// reads, as a load does, one that no other read-modify-write read where
// `replaces` says it would store after it (a decision); then either the
// store of `value` right after it (returning the message stored), or, where
// it does not replace the value, the read alone, as a load with `order`.
int updateRead(const void* pc, const void* address, size_t size, AtomicBits memory, int order,
               bool (*replaces)(const void* context, AtomicBits read), const void* context);
int updateStore(const void* pc, int read, AtomicBits value, int order);
void updateFailed(const void* pc, int read, int order);

}  // namespace zylo::check::engine::atomics

#endif  // ZYLO_CHECK_SRC_MEMORY_ATOMICS_H
