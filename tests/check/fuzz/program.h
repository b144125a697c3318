// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// program.h - the small threaded programs the differential fuzzer makes.
//
// A program is data: two or three threads, each a list of operations over a
// few shared objects. Thread 0 is the body: it makes the objects, starts the
// other threads, runs its own operations and joins the others. Every
// operation is whole on its own (a lock is released within the operation
// that took it), so deleting one leaves a program that still runs; what one
// operation needs of the others (a post for an untimed wait, the count of a
// barrier) is checked by firstViolation(), which the generator and the
// minimizer both ask.

#ifndef ZYLO_FUZZ_PROGRAM_H
#define ZYLO_FUZZ_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The shared objects an operation acts on. Each kind has kObjectCount[kind]
// instances, numbered from 0.
enum class Object {
    None,
    PthreadMutex,  // pthread_mutex_t, with an int it guards
    ZylMutex,      // zylMutex*, with an int it guards
    RwLock,        // pthread_rwlock_t, with an int it guards
    Semaphore,     // sem_t, unnamed
    ZylSignal,
    ZylCondition,  // with a zylMutex of its own and a count of sets under it
    StdCondition,  // std::condition_variable, with a std::mutex and a count
    PthreadBarrier,
    ZylBarrier,
    PthreadOnce,
    StdOnce,
    CountingSemaphore,  // std::counting_semaphore (C++20)
    Latch,              // std::latch (C++20), counted down once per count-down
    WaitFlag,           // std::atomic<int> waited on with wait() (C++20)
    Atomic,             // std::atomic<int>, seen only when built for the check
    Kinds,
};

constexpr int kObjectCount[] = {0, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};

// What an operation is to the others: an untimed Consumer blocks until a
// Producer of its object lets it go, so the rules of firstViolation() apply to
// it; a Barrier waits for every thread that waits on the same barrier.
enum class Role { Plain, Producer, Consumer, TimedConsumer, Barrier };

enum class Op {
    PthreadLock,       // lock, read and write the guarded int, unlock
    PthreadTryLock,    // the same if the try-lock takes it
    PthreadTimedLock,  // the same if the timed lock takes it in `arg` ms
    PthreadNested,     // both pthread mutexes, in their order
    ZylLock,
    ZylTryLock,
    RwRead,  // read lock, read the int
    RwWrite,
    RwTryRead,
    RwTryWrite,
    RwTimedRead,
    RwTimedWrite,
    SemPost,
    SemWait,
    SemTryWait,
    SemTimedWait,
    SignalSet,
    SignalWait,  // zylSignalWait with no time limit
    SignalTimedWait,
    SignalBroadcast,
    ConditionSet,  // under its mutex: count one more, zylConditionSet
    ConditionBroadcast,
    ConditionWait,       // under its mutex: wait while the count is 0
    ConditionTimedWait,  // under its mutex: one wait of `arg` ms if the count is 0
    CvNotifyOne,         // under its mutex: count one more, notify_one
    CvNotifyAll,
    CvWait,     // wait with the predicate "the count is above 0"
    CvWaitFor,  // one wait_for of `arg` ms if the count is 0
    PthreadBarrierWait,
    ZylBarrierWait,
    PthreadOnceCall,  // pthread_once, whose routine records the caller
    StdCallOnce,
    CsemRelease,
    CsemAcquire,
    CsemTryAcquireFor,
    LatchCountDown,
    LatchWait,
    LatchTryWait,
    FlagNotify,   // store 1, notify_all
    FlagWait,     // wait while 0
    Sleep,        // sleep_for `arg` ms
    ClockRead,    // steady_clock::now() since the execution's start, in ms
    Choose,       // zylo::check::choose(arg)
    ChildThread,  // zylThreadCreate a child that returns a code, zylThreadJoin it
    AtomicLoad,
    AtomicStore,
    AtomicFetchAdd,
    AtomicCompareExchange,  // 0 to the thread's tag
    Count,
};

struct OpInfo {
    Op op;
    const char* name;
    Object object;
    Role role;
    Op timedTwin;  // what a Consumer becomes when nothing guarantees its wake-up
};

// Whether this build has the operation: the C++20 waits where the toolchain
// has them, atomics only when built for the check.
bool available(Op op);

// One row per Op, in the enum's order.
extern const OpInfo kOps[static_cast<int>(Op::Count)];
const OpInfo& info(Op op);

struct Step {
    Op op;
    int object;  // which object of the op's kind
    // ms for timed operations and sleeps, the count for Choose, for an
    // atomic its memory order: 0 sequentially consistent, 1 acquire and
    // release, 2 relaxed.
    int arg;
};

// How the body starts its threads.
enum class Spawn { StdThread, Pthread, ZylThread };

struct Program {
    std::uint64_t seed = 0;
    std::string profile;
    Spawn spawn = Spawn::StdThread;
    int spuriousWakeups = 0;
    int semaphoreStart[2] = {0, 0};  // the initial values of the two semaphores
    std::vector<std::vector<Step>> threads;
};

// A named set of operations, each with a weight, for one family of primitives.
struct Profile {
    const char* name;
    std::vector<std::pair<Op, int>> weights;
};

// The profiles of this build: those whose operations it has (the C++20 waits,
// the atomics only when built for the check).
const std::vector<Profile>& profiles();
const Profile* findProfile(const std::string& name);

// generate makes the program of `seed` from `profile`: the same seed and
// profile give the same program.
Program generate(std::uint64_t seed, const Profile& profile);

// firstViolation returns a description of the first rule the program breaks
// (a wait nothing ends, a barrier some thread never reaches, ...), or "" when
// the program is valid: every execution finishes, with no misuse. Sets
// *thread and *index to the operation concerned.
std::string firstViolation(const Program& program, int* thread = nullptr, int* index = nullptr);

// The program in one line per thread, for messages.
std::string describe(const Program& program);
std::string describe(const Step& step);

// Whether the program uses an object kind, and the number of threads that
// wait on a barrier (its count).
bool uses(const Program& program, Object object);
int participants(const Program& program, Object barrier);
int countOf(const Program& program, Op op);

}  // namespace fuzz

#endif  // ZYLO_FUZZ_PROGRAM_H
