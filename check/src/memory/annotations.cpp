// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The annotations that code written for ThreadSanitizer calls, for code
// built for the check: the functions of its public interface and the
// dynamic annotations, each with the meaning it has there, so that a library
// annotated for that sanitizer links and is checked with what it declares.
//
// A release and an acquire of an address (__tsan_release, __tsan_acquire,
// AnnotateHappensBefore and After, a condition's signal and wait) are an
// edge of happens-before from every release before to the acquire. A
// lock's annotations (__tsan_mutex_*, AnnotateRWLock*) order as a
// read-write lock does: the lock itself is the code's own, on atomics the
// checker explores; the annotations add the order its unlock gives its next
// lock. A benign race's range is left out of race reports, an ignored
// stretch of a thread's reads or writes is not checked, new memory starts
// afresh, an external access (__tsan_external_read, write) is a plain one.
// Fibers are refused: a switch to another fiber would run code of one
// modelled thread as another's.
//
// Each edge is also a touch of the address for the reduced search (a
// release a write, an acquire a read), so that the two orders of a release
// and an acquire that race are both explored. Outside an execution every
// annotation does nothing, but a benign race, which then holds in every
// execution. The definitions are weak: a library that brings its own
// (empty ones, for a build without the sanitizer) keeps them.

#include <cstddef>
#include <cstdint>

#include "memory/memory.h"
#include "memory/races.h"
#include "model/execution.h"
#include "model/objects.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

// The interface's flags for a lock's annotations.
constexpr unsigned kReadLock = 1U << 3U;
constexpr unsigned kTryLockFailed = 1U << 5U;

// An edge of happens-before or a lock's order at `sync`, which `declared`
// records, on a modelled thread: also a touch of it for the reduced search,
// a write, or a read for an acquire alone, which commutes with another.
template <typename Declared>
void declare(const volatile void* sync, bool writes, Declared declared) {
    if (!modelled()) return;
    const Inside inside;
    const void* address = const_cast<const void*>(sync);
    memory::access(address, 1, writes);
    declared(address);
}

void handOn(const volatile void* sync) {
    declare(sync, true, races::handOn);
}

void takeHanded(const volatile void* sync) {
    declare(sync, false, races::takeHanded);
}

void locked(const volatile void* lock, bool write) {
    declare(lock, true, [write](const void* address) { races::locked(address, write); });
}

void unlocked(const volatile void* lock, bool write) {
    declare(lock, true, [write](const void* address) { races::unlocked(address, write); });
}

void benign(const volatile void* address, size_t size) {
    const Inside inside;
    races::benign(const_cast<const void*>(address), size);
}

void ignore(bool writes, int by) {
    if (!modelled()) return;
    const Inside inside;
    races::ignore(writes, by);
}

void startAfresh(const volatile void* address, size_t size) {
    if (!modelled()) return;
    const Inside inside;
    const auto begin = reinterpret_cast<std::uintptr_t>(const_cast<const void*>(address));
    races::forget(begin, begin + size);
}

void external(const void* address, const void* pc, bool write) {
    if (!modelled()) return;
    const Inside inside;
    memory::access(address, 1, write);
    races::access(address, 1, write, pc);
}

// A token the sanitizer would hand out: a tag, a fiber.
void* token(std::uintptr_t value) {
    return reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr): never dereferenced
}

// A fiber stands for the thread that runs it: each thread is its own one
// fiber (outside an execution, one for all), and a made fiber is a token
// that no switch may reach.
void* fiberOf(int thread) {
    return token(static_cast<std::uintptr_t>(thread) + 2);
}

void* madeFiber() {
    return token(~std::uintptr_t{0});
}

void switchTo(const void* fiber) {
    if (!modelled() || fiber == fiberOf(me())) return;
    const Inside inside;
    fail(Failure::NotModelled,
         threadName(me()) +
             " switches to another fiber (__tsan_switch_to_fiber), which the checker does not "
             "model");
}

}  // namespace
}  // namespace zylo::check::engine

namespace ze = zylo::check::engine;

// NOLINTBEGIN(readability-identifier-naming, bugprone-reserved-identifier,
// cert-dcl37-c, cert-dcl51-cpp): the names and types are the sanitizer's.
extern "C" {

[[gnu::weak]] void __tsan_acquire(void* address) {
    ze::takeHanded(address);
}
[[gnu::weak]] void __tsan_release(void* address) {
    ze::handOn(address);
}

[[gnu::weak]] void __tsan_mutex_create(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_destroy(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_pre_lock(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_post_lock(void* lock, unsigned flags, int /*recursion*/) {
    if ((flags & ze::kTryLockFailed) == 0) ze::locked(lock, (flags & ze::kReadLock) == 0);
}
[[gnu::weak]] int __tsan_mutex_pre_unlock(void* lock, unsigned flags) {
    ze::unlocked(lock, (flags & ze::kReadLock) == 0);
    return 0;
}
[[gnu::weak]] void __tsan_mutex_post_unlock(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_pre_signal(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_post_signal(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_pre_divert(void* /*lock*/, unsigned /*flags*/) {}
[[gnu::weak]] void __tsan_mutex_post_divert(void* /*lock*/, unsigned /*flags*/) {}

// Tags name the kinds of object an external access reaches, in the
// sanitizer's reports; here any non-null token serves.
[[gnu::weak]] void* __tsan_external_register_tag(const char* /*type*/) {
    return ze::token(1);
}
[[gnu::weak]] void __tsan_external_register_header(void* /*tag*/, const char* /*header*/) {}
[[gnu::weak]] void __tsan_external_assign_tag(void* /*address*/, void* /*tag*/) {}
[[gnu::weak]] void __tsan_external_read(void* address, void* pc, void* /*tag*/) {
    ze::external(address, pc, false);
}
[[gnu::weak]] void __tsan_external_write(void* address, void* pc, void* /*tag*/) {
    ze::external(address, pc, true);
}

[[gnu::weak]] void* __tsan_get_current_fiber() {
    return ze::fiberOf(ze::modelled() ? ze::me() : -1);
}
[[gnu::weak]] void* __tsan_create_fiber(unsigned /*flags*/) {
    return ze::madeFiber();
}
[[gnu::weak]] void __tsan_destroy_fiber(void* /*fiber*/) {}
[[gnu::weak]] void __tsan_switch_to_fiber(void* fiber, unsigned /*flags*/) {
    ze::switchTo(fiber);
}
[[gnu::weak]] void __tsan_set_fiber_name(void* /*fiber*/, const char* /*name*/) {}

[[gnu::weak]] void __tsan_flush_memory() {}

[[gnu::weak]] void AnnotateHappensBefore(const char* /*file*/, int /*line*/,
                                         const volatile void* address) {
    ze::handOn(address);
}
[[gnu::weak]] void AnnotateHappensAfter(const char* /*file*/, int /*line*/,
                                        const volatile void* address) {
    ze::takeHanded(address);
}
[[gnu::weak]] void AnnotateCondVarSignal(const char* /*file*/, int /*line*/,
                                         const volatile void* condition) {
    ze::handOn(condition);
}
[[gnu::weak]] void AnnotateCondVarSignalAll(const char* /*file*/, int /*line*/,
                                            const volatile void* condition) {
    ze::handOn(condition);
}
[[gnu::weak]] void AnnotateCondVarWait(const char* /*file*/, int /*line*/,
                                       const volatile void* condition,
                                       const volatile void* /*lock*/) {
    ze::takeHanded(condition);
}

[[gnu::weak]] void AnnotateRWLockCreate(const char* /*file*/, int /*line*/,
                                        const volatile void* /*lock*/) {}
[[gnu::weak]] void AnnotateRWLockCreateStatic(const char* /*file*/, int /*line*/,
                                              const volatile void* /*lock*/) {}
[[gnu::weak]] void AnnotateRWLockDestroy(const char* /*file*/, int /*line*/,
                                         const volatile void* /*lock*/) {}
[[gnu::weak]] void AnnotateRWLockAcquired(const char* /*file*/, int /*line*/,
                                          const volatile void* lock, long write) {
    ze::locked(lock, write != 0);
}
[[gnu::weak]] void AnnotateRWLockReleased(const char* /*file*/, int /*line*/,
                                          const volatile void* lock, long write) {
    ze::unlocked(lock, write != 0);
}

[[gnu::weak]] void AnnotateBenignRace(const char* /*file*/, int /*line*/,
                                      const volatile void* address, const char* /*why*/) {
    ze::benign(address, 1);
}
[[gnu::weak]] void AnnotateBenignRaceSized(const char* /*file*/, int /*line*/,
                                           const volatile void* address, size_t size,
                                           const char* /*why*/) {
    ze::benign(address, size);
}
[[gnu::weak]] void AnnotateIgnoreReadsBegin(const char* /*file*/, int /*line*/) {
    ze::ignore(false, 1);
}
[[gnu::weak]] void AnnotateIgnoreReadsEnd(const char* /*file*/, int /*line*/) {
    ze::ignore(false, -1);
}
[[gnu::weak]] void AnnotateIgnoreWritesBegin(const char* /*file*/, int /*line*/) {
    ze::ignore(true, 1);
}
[[gnu::weak]] void AnnotateIgnoreWritesEnd(const char* /*file*/, int /*line*/) {
    ze::ignore(true, -1);
}
[[gnu::weak]] void AnnotateNewMemory(const char* /*file*/, int /*line*/,
                                     const volatile void* address, size_t size) {
    ze::startAfresh(address, size);
}
[[gnu::weak]] void AnnotateThreadName(const char* /*file*/, int /*line*/, const char* /*name*/) {}

}  // extern "C"
// NOLINTEND(readability-identifier-naming, bugprone-reserved-identifier, cert-dcl37-c,
// cert-dcl51-cpp)
