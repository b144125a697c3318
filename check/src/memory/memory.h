// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The memory of code built for the check: stable keys and names across
// executions, the heap blocks, plain accesses as touches.

#ifndef ZYLO_CHECK_SRC_MEMORY_MEMORY_H
#define ZYLO_CHECK_SRC_MEMORY_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/execution.h"

namespace zylo::check::engine {

namespace memory {

// A key for the four bytes at `address` that names the same memory in every
// execution, whatever address it has there: a heap block by the thread that
// allocated it in this execution and the ordinal of that allocation, a
// modelled thread's stack by the thread and the depth below the stack's top,
// other memory (globals, blocks from before the exploration) by its address.
// Keys may collide; a collision only makes two accesses conflict.
int keyOf(const void* address);
int keyAt(std::uintptr_t at);
// Where `address` lies now, in the terms of those keys.
Place placeOf(const void* address);
// How the trace and the reports name memory: its label, else its block
// ("main's heap block 2 + 8, allocated after step 3"), its stack ("main's
// stack - 40"), the global or static variable that holds it
// ("counter + 4"), or its address. The second form names it as it lay
// when `place` was taken, for a trace written after the execution.
std::string nameOf(const void* address);
std::string nameOf(const void* address, const Place& place);
// A modelled thread allocated a heap block, or freed one from `pc`, which
// writes all of it (allocate.cpp).
void allocated(const void* block, size_t size);
void freed(const void* block, const void* pc);
// A plain access of `size` bytes at `address` by the calling modelled
// thread: a touch of the step it is in (reduce::touchMemory).
void access(const void* address, size_t size, bool write);

}  // namespace memory

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MEMORY_MEMORY_H
