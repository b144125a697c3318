// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Data races in code built for the check.

#ifndef ZYLO_CHECK_SRC_MEMORY_RACES_H
#define ZYLO_CHECK_SRC_MEMORY_RACES_H

#include <cstddef>
#include <cstdint>

namespace zylo::check::engine {

namespace races {

// A plain access of `size` bytes at `address` by the calling modelled
// thread, made at `pc`: fails the execution as a data race when an access of
// another thread to the same memory, one of the two a write, is not ordered
// before it.
void access(const void* address, size_t size, bool write, const void* pc);
// An atomic operation's memory order, for the event just recorded.
void order(int memoryOrder);
// The calling thread entered a function from `pc`, or left it.
void enter(const void* pc);
void leave();
// A heap block was freed: its memory starts afresh.
void forget(std::uintptr_t begin, std::uintptr_t end);

}  // namespace races

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MEMORY_RACES_H
