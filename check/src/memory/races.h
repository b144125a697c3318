// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Data races in code built for the check.

#ifndef ZYLO_CHECK_SRC_MEMORY_RACES_H
#define ZYLO_CHECK_SRC_MEMORY_RACES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zylo::check::engine {

namespace races {

// A plain access of `size` bytes at `address` by the calling modelled
// thread, made at `pc`: fails the execution as a data race when an access of
// another thread to the same memory, one of the two a write, is not ordered
// before it.
void access(const void* address, size_t size, bool write, const void* pc);
// An atomic operation's access of `size` bytes at `address`, made at `pc`
// and checked before the operation is recorded: it races only with plain
// accesses.
void atomicAccess(const void* address, size_t size, bool write, const void* pc);
// An atomic load by the calling thread, with the instrumentation's memory
// order, of a store whose clock is `stored`: an acquire takes it, and any
// load keeps it for the thread's next acquire fence. `unknown`: a store of
// code not built for the check, taken to release what every mutex has.
void readAtomic(const std::vector<int>& stored, bool unknown, int order);
// The clock an atomic store by the calling thread with `order` hands on:
// its thread's for a release, else what its latest release fence handed;
// with `continued`, the clock of the store a read-modify-write replaced,
// since a release sequence runs on through read-modify-writes.
std::vector<int> writeAtomic(int order, const std::vector<int>& continued);
// The calling thread's clock now, every event before taken in; and a tick of
// its own entry, which orders nothing but tells what it did before from what
// it does after.
const std::vector<int>& clockNow();
void tick();
// The calling thread entered a function from `pc`, the return address of
// the call; `code` is an address in the function, `frame` the frame pointer
// it had on entry (0: none known). Or it left the function.
void enter(const void* pc, const void* code, std::uintptr_t frame);
void leave();
// Memory starts afresh: a thread's stack, memory declared new.
void forget(std::uintptr_t begin, std::uintptr_t end);
// A heap block [begin, end) was freed at `pc`, a write of all of it that
// stands until the memory is allocated again; or it was allocated.
void freed(std::uintptr_t begin, std::uintptr_t end, const void* pc);
void allocated(std::uintptr_t begin, std::uintptr_t end);

// What code annotated for a race detector declares. handOn and takeHanded:
// an edge of happens-before from every handOn of `sync` before to the
// takeHanded. locked and unlocked: a lock taken or released, for writing or
// for reading, ordered as a read-write lock. benign: races on the range are
// not reported. ignore: the calling thread's plain reads (or writes) are not
// checked while it is inside an ignored stretch; `by` enters (1) or leaves
// (-1) one.
void handOn(const void* sync);
void takeHanded(const void* sync);
void locked(const void* lock, bool write);
void unlocked(const void* lock, bool write);
void benign(const void* address, size_t size);
void ignore(bool writes, int by);

}  // namespace races

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MEMORY_RACES_H
