// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The entry points of the compilers' thread-sanitizer instrumentation, for
// code built for the check (-fsanitize=thread, linked without the
// sanitizer's runtime): every atomic operation is a step of its own, and
// every plain read and write a touch of the step it is in.
//
// Outside an execution, and for the checker's own work, each entry point
// just does what the instrumented code asked: the operation, sequentially
// consistent (at least as strong as any order asked for), or nothing for a
// plain access. On a modelled thread an atomic operation takes effect, is
// recorded with the memory's key (memory.cpp) and the values it read and
// wrote, and then the thread decides, as after a modelled call; so the
// schedules explored are the sequentially consistent interleavings of the
// atomics. Each operation is also an access of its memory for the race
// detector, which takes its order, and a fence's, as the order it gives
// plain data (races.cpp). Weaker outcomes that relaxed or acquire-release code may show on
// a machine (a load that returns an older store) are not explored, and a
// weak compare-exchange does not fail spuriously.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/atomics.h"
#include "memory/memory.h"
#include "memory/races.h"
#include "model/execution.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine {

namespace {

// 128-bit operations under a lock of their own: the compilers' lock-free
// forms need a runtime library the checker does not bring.
std::atomic<bool> wideLock{false};

class Wide {
  public:
    Wide() {
        while (wideLock.exchange(true, std::memory_order_acquire)) {
        }
    }
    ~Wide() {
        wideLock.store(false, std::memory_order_release);
    }
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;
    Wide(Wide&&) = delete;
    Wide& operator=(Wide&&) = delete;
};

template <typename T>
long shown(T value) {
    return static_cast<long>(value);
}

// The operations themselves, on the compilers' atomic builtins (which
// clang-tidy takes for vararg functions).
// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg)
template <typename T>
T load(const volatile T* a) {
    if constexpr (sizeof(T) == 16) {
        const Wide wide;
        return *const_cast<const T*>(a);
    } else {
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);
    }
}

template <typename T>
void store(volatile T* a, T v) {
    if constexpr (sizeof(T) == 16) {
        const Wide wide;
        *const_cast<T*>(a) = v;
    } else {
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);
    }
}

// A read-modify-write: the old value, with `f` giving the new one.
template <typename T, typename F>
T update(volatile T* a, F f) {
    if constexpr (sizeof(T) == 16) {
        const Wide wide;
        T* plain = const_cast<T*>(a);
        const T old = *plain;
        *plain = f(old);
        return old;
    } else {
        T old = __atomic_load_n(a, __ATOMIC_SEQ_CST);
        while (!__atomic_compare_exchange_n(a, &old, f(old), false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
        }
        return old;
    }
}

template <typename T>
bool exchangeIf(volatile T* a, T* expected, T desired) {
    if constexpr (sizeof(T) == 16) {
        const Wide wide;
        T* plain = const_cast<T*>(a);
        if (*plain == *expected) {
            *plain = desired;
            return true;
        }
        *expected = *plain;
        return false;
    } else {
        return __atomic_compare_exchange_n(a, expected, desired, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }
}

// NOLINTEND(cppcoreguidelines-pro-type-vararg)

// Where the instrumented code made the call: the entry point's caller, and
// the size of the operation.
struct Site {
    const void* pc;
    size_t size;
};

template <typename T>
AtomicBits bitsOf(T value) {
    AtomicBits bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

template <typename T>
T valueOf(AtomicBits bits) {
    T value{};
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

// An atomic operation of a modelled thread begins: it is counted, and its
// access checked for races with plain ones, before it takes effect.
const void* beginAtomic(const volatile void* address, Site site, int call, bool writes) {
    session().sawMemory = true;
    const void* object = const_cast<const void*>(address);
    countCall(call, object);
    races::atomicAccess(object, site.size, writes, site.pc);
    return object;
}

// An atomic operation of a modelled thread that took effect, as `done`
// says, is recorded with the values it read and wrote, and then the thread
// decides, as after a modelled call. A load that reads again, at the same
// load of the code, a store its thread's look read there, with nothing new
// read since (atomics.cpp; a loop that waits on one atomic or on several),
// is a spin: it yields, as sched_yield does, so that a loop that waits on an
// atomic flag lets the thread that sets it run. A second load of the same
// atomic elsewhere in the code (a re-read after a loop) is no spin. A
// modelled call between the two (a lock before a second look) makes the
// second a look of its own. Where the look read the newest store of every
// atomic it read, the spin begins a round of the loop that can only repeat
// the last: the thread waits (search/schedule.cpp).
void endAtomic(const void* pc, const void* object, What what, int order,
               const atomics::Done& done) {
    const int call = what == What::AtomicLoad    ? kAtomicLoadCall
                     : what == What::AtomicStore ? kAtomicStoreCall
                                                 : kAtomicUpdateCall;
    Event& event = record(what, call, object);
    event.pc = pc;
    event.value = memory::keyOf(object);
    event.place = memory::placeOf(object);
    const long read = done.read != kNone ? static_cast<long>(atomics::message(done.read).value) : 0;
    const long wrote =
        done.stored != kNone ? static_cast<long>(atomics::message(done.stored).value) : read;
    event.arguments[0] = what == What::AtomicStore ? wrote : read;
    event.arguments[1] = wrote;
    event.arguments[2] = order;
    if (done.read != kNone && !done.readNewest) {
        const Message& from = atomics::message(done.read);
        event.from = from.step;
        event.newest = atomics::newest(from).step;
    }
    if (done.stored != kNone) {
        execution().atomics.messages[static_cast<size_t>(done.stored)].step = event.step;
        if (!done.storedLast) event.newest = atomics::following(atomics::message(done.stored)).step;
    }
    Thread& self = execution().thread(me());
    const bool spins = what == What::AtomicLoad && done.repeats;
    self.yielding = spins;
    self.waitingFrom = spins && atomics::sawNewest() ? execution().effects : kNone;
    if (!spins) self.polls = 0;
    afterCall();
    execution().thread(me()).yielding = false;
}

template <typename T>
T atomicLoad(const void* pc, const volatile T* a, int order) {
    if (!modelled()) return load(a);
    const Inside inside;
    const void* object = beginAtomic(a, {pc, sizeof(T)}, kAtomicLoadCall, false);
    const atomics::Done done = atomics::load(pc, object, sizeof(T), bitsOf(load(a)), order);
    const T value = valueOf<T>(atomics::message(done.read).value);
    endAtomic(pc, object, What::AtomicLoad, order, done);
    return value;
}

template <typename T>
void atomicStore(const void* pc, volatile T* a, T v, int order) {
    if (!modelled()) return store(a, v);
    const Inside inside;
    const void* object = beginAtomic(a, {pc, sizeof(T)}, kAtomicStoreCall, true);
    const atomics::Done done = atomics::store(object, sizeof(T), bitsOf(load(a)), bitsOf(v), order);
    if (done.storedLast) store(a, v);
    endAtomic(pc, object, What::AtomicStore, order, done);
}

// A read-modify-write: it reads a store, as a load does, that no other one
// read, and where `wanted` takes the value read, stores `f(read)` right
// after it; else it only read, with the `failure` order. Returns the value
// read.
template <typename T, typename Wanted, typename F>
T atomicReplace(const void* pc, volatile T* a, int order, int failure, Wanted wanted, F f) {
    const Inside inside;
    const void* object = const_cast<const void*>(static_cast<const volatile void*>(a));
    session().sawMemory = true;
    countCall(kAtomicUpdateCall, object);
    auto replaces = [](const void* context, AtomicBits read) {
        return (*static_cast<const Wanted*>(context))(valueOf<T>(read));
    };
    atomics::Done done;
    done.read =
        atomics::updateRead(pc, object, sizeof(T), bitsOf(load(a)), order, replaces, &wanted);
    const Message& read = atomics::message(done.read);
    done.readNewest = &atomics::newest(read) == &read;
    const T old = valueOf<T>(read.value);
    const bool replacing = wanted(old);
    races::atomicAccess(object, sizeof(T), replacing, pc);
    if (!replacing) {
        atomics::updateFailed(pc, done.read, failure);
        endAtomic(pc, object, What::AtomicLoad, failure, done);
        return old;
    }
    const T next = f(old);
    done.stored = atomics::updateStore(pc, done.read, bitsOf(next), order);
    done.storedLast = done.readNewest;
    if (done.storedLast) store(a, next);
    endAtomic(pc, object, What::AtomicUpdate, order, done);
    return old;
}

template <typename T, typename F>
T atomicUpdate(const void* pc, volatile T* a, int order, F f) {
    if (!modelled()) return update(a, f);
    return atomicReplace(
        pc, a, order, order, [](T) { return true; }, f);
}

template <typename T>
bool atomicExchangeIf(const void* pc, volatile T* a, T* expected, T desired, int order,
                      int failure) {
    if (!modelled()) return exchangeIf(a, expected, desired);
    const T wanted = *expected;
    const T old = atomicReplace(
        pc, a, order, failure, [wanted](T read) { return read == wanted; },
        [desired](T) { return desired; });
    if (old == wanted) return true;
    *expected = old;
    return false;
}

void fence(int order) {
    if (!modelled()) {
        std::atomic_thread_fence(std::memory_order_seq_cst);  // NOLINT(*-vararg): a builtin
        return;
    }
    const Inside inside;
    countCall(kAtomicFenceCall, nullptr);
    atomics::fence(order);
    record(What::AtomicFence, kAtomicFenceCall).arguments[2] = order;
    afterCall();
}

void plain(const void* address, size_t size, bool write, const void* pc) {
    if (!modelled()) return;
    const Inside inside;
    session().sawMemory = true;
    memory::access(address, size, write);
    races::access(address, size, write, pc);
}

void enter(const void* pc, const void* code, std::uintptr_t frame) {
    if (!modelled()) return;
    const Inside inside;
    races::enter(pc, code, frame);
}

void leave() {
    if (!modelled()) return;
    const Inside inside;
    races::leave();
}

}  // namespace
}  // namespace zylo::check::engine

namespace ze = zylo::check::engine;

using a8 = char;
using a16 = short;
using a32 = int;
using a64 = long long;
__extension__ typedef __int128 a128;
// Wrapping arithmetic for every width: the sum of two values widened, cut
// back to the width.
__extension__ typedef unsigned __int128 Widest;

// NOLINTBEGIN(readability-identifier-naming, bugprone-reserved-identifier,
// cert-dcl37-c, cert-dcl51-cpp): the names and types are the instrumentation's.
extern "C" {

void __tsan_init() {}
// The function that called this entry point keeps its frame pointer in the
// register, and this one (which takes its own frame's address, so has a
// frame pointer) saved it first in its frame record: that is the caller's
// frame pointer, if the caller has one (zylo_check_instrument builds code
// with them). memory.cpp checks it before it trusts it.
void __tsan_func_entry(void* caller) {
    std::uintptr_t frame = 0;
#if defined(__x86_64__)
    frame = *static_cast<const std::uintptr_t*>(__builtin_frame_address(0));
#endif
    ze::enter(caller, __builtin_return_address(0), frame);
}
void __tsan_func_exit() {
    ze::leave();
}

#define ZYLO_PLAIN(size)                                        \
    void __tsan_read##size(void* a) {                           \
        ze::plain(a, size, false, __builtin_return_address(0)); \
    }                                                           \
    void __tsan_write##size(void* a) {                          \
        ze::plain(a, size, true, __builtin_return_address(0));  \
    }                                                           \
    void __tsan_unaligned_read##size(void* a) {                 \
        ze::plain(a, size, false, __builtin_return_address(0)); \
    }                                                           \
    void __tsan_unaligned_write##size(void* a) {                \
        ze::plain(a, size, true, __builtin_return_address(0));  \
    }
ZYLO_PLAIN(1)
ZYLO_PLAIN(2)
ZYLO_PLAIN(4)
ZYLO_PLAIN(8)
ZYLO_PLAIN(16)
#undef ZYLO_PLAIN

void __tsan_read_range(void* a, unsigned long size) {
    ze::plain(a, size, false, __builtin_return_address(0));
}
void __tsan_write_range(void* a, unsigned long size) {
    ze::plain(a, size, true, __builtin_return_address(0));
}
void __tsan_vptr_update(void** slot, void* /*value*/) {
    ze::plain(slot, sizeof *slot, true, __builtin_return_address(0));
}
void __tsan_vptr_read(void** slot) {
    ze::plain(slot, sizeof *slot, false, __builtin_return_address(0));
}

void __tsan_atomic_thread_fence(int order) {
    ze::fence(order);
}
void __tsan_atomic_signal_fence(int /*order*/) {}

// The instrumented code that called the entry point.
#define ZYLO_CALLER __builtin_return_address(0)
#define ZYLO_ATOMIC(bits)                                                                         \
    a##bits __tsan_atomic##bits##_load(const volatile a##bits* a, int order) {                    \
        return ze::atomicLoad(ZYLO_CALLER, a, order);                                             \
    }                                                                                             \
    void __tsan_atomic##bits##_store(volatile a##bits* a, a##bits v, int order) {                 \
        ze::atomicStore(ZYLO_CALLER, a, v, order);                                                \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_exchange(volatile a##bits* a, a##bits v, int order) {           \
        return ze::atomicUpdate(ZYLO_CALLER, a, order, [v](a##bits) { return v; });               \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_add(volatile a##bits* a, a##bits v, int order) {          \
        return ze::atomicUpdate(ZYLO_CALLER, a, order, [v](a##bits old) {                         \
            return static_cast<a##bits>(static_cast<Widest>(old) + static_cast<Widest>(v));       \
        });                                                                                       \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_sub(volatile a##bits* a, a##bits v, int order) {          \
        return ze::atomicUpdate(ZYLO_CALLER, a, order, [v](a##bits old) {                         \
            return static_cast<a##bits>(static_cast<Widest>(old) - static_cast<Widest>(v));       \
        });                                                                                       \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_and(volatile a##bits* a, a##bits v, int order) {          \
        return ze::atomicUpdate(ZYLO_CALLER, a, order,                                            \
                                [v](a##bits old) { return static_cast<a##bits>(old & v); });      \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_or(volatile a##bits* a, a##bits v, int order) {           \
        return ze::atomicUpdate(ZYLO_CALLER, a, order,                                            \
                                [v](a##bits old) { return static_cast<a##bits>(old | v); });      \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_xor(volatile a##bits* a, a##bits v, int order) {          \
        return ze::atomicUpdate(ZYLO_CALLER, a, order,                                            \
                                [v](a##bits old) { return static_cast<a##bits>(old ^ v); });      \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_fetch_nand(volatile a##bits* a, a##bits v, int order) {         \
        return ze::atomicUpdate(ZYLO_CALLER, a, order,                                            \
                                [v](a##bits old) { return static_cast<a##bits>(~(old & v)); });   \
    }                                                                                             \
    int __tsan_atomic##bits##_compare_exchange_strong(volatile a##bits* a, a##bits* c, a##bits v, \
                                                      int order, int fail) {                      \
        return ze::atomicExchangeIf(ZYLO_CALLER, a, c, v, order, fail) ? 1 : 0;                   \
    }                                                                                             \
    int __tsan_atomic##bits##_compare_exchange_weak(volatile a##bits* a, a##bits* c, a##bits v,   \
                                                    int order, int fail) {                        \
        return ze::atomicExchangeIf(ZYLO_CALLER, a, c, v, order, fail) ? 1 : 0;                   \
    }                                                                                             \
    a##bits __tsan_atomic##bits##_compare_exchange_val(volatile a##bits* a, a##bits c, a##bits v, \
                                                       int order, int fail) {                     \
        ze::atomicExchangeIf(ZYLO_CALLER, a, &c, v, order, fail);                                 \
        return c;                                                                                 \
    }
ZYLO_ATOMIC(8)
ZYLO_ATOMIC(16)
ZYLO_ATOMIC(32)
ZYLO_ATOMIC(64)
ZYLO_ATOMIC(128)
#undef ZYLO_ATOMIC
#undef ZYLO_CALLER

}  // extern "C"
// NOLINTEND(readability-identifier-naming, bugprone-reserved-identifier, cert-dcl37-c,
// cert-dcl51-cpp)
