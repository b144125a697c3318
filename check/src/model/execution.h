// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The state of one execution: its modelled threads, the platform objects and
// library handles they made, the events of its trace, its heap blocks and the
// happens-before of its memory accesses.

#ifndef ZYLO_CHECK_SRC_MODEL_EXECUTION_H
#define ZYLO_CHECK_SRC_MODEL_EXECUTION_H

#include <time.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/address_map.h"
#include "zylo_check.h"

namespace zylo::check::engine {

constexpr int kNobody = -1;  // no thread: a free mutex, a thread not involved
constexpr int kNone = -1;    // no object, no event
constexpr long long kNanosPerSecond = 1000000000LL;
// What the virtual clocks show when an execution begins: the realtime clock
// 2023-11-14 22:13:20 UTC, the monotonic ones 100000 s.
constexpr long long kRealtimeStart = 1700000000LL * kNanosPerSecond;
constexpr long long kMonotonicStart = 100000LL * kNanosPerSecond;
// The model's elapsed time stays below this: past it the realtime clock would
// leave a 64-bit count of nanoseconds (in April 2262). A deadline at or past
// it never comes.
constexpr long long kNever = LLONG_MAX - kRealtimeStart;
// Modelled threads' pthread_t values are made up, far from any real
// thread's, so that a mix-up shows: this one and up, by creation order.
// They stay the same from one execution to the next and are never shared
// by two threads of one execution, whichever workers carry the threads; the
// calls that take a pthread_t are taken over for them, since the platform
// would read one as the address of its own record of a thread.
constexpr unsigned long kThreadIdBase = 0x7a796c0000UL;
// No execution makes this many threads: the values from kThreadIdBase up to
// this many past it are the made-up ones.
constexpr unsigned long kThreadIdSpan = 1UL << 24U;

// Whether `id` is one of the made-up pthread_t values, of this execution or
// any other.
inline bool madeUpThreadId(unsigned long id) {
    return id - kThreadIdBase < kThreadIdSpan;
}
// The Event::call of a thread's end, which is no platform call.
constexpr int kEndOfThread = -1;
// The Event::call of a choose().
constexpr int kChooseCall = -2;
// The Event::call of an atomic operation of code built for the check
// (instrument.cpp): a load, a store, a read-modify-write (a compare-exchange
// that fails is a load), a fence.
constexpr int kAtomicLoadCall = -3;
constexpr int kAtomicStoreCall = -4;
constexpr int kAtomicUpdateCall = -5;
constexpr int kAtomicFenceCall = -6;
// The Event::value of a sleep that never ends; a sleep's is otherwise its
// length in milliseconds.
constexpr long kSleepsForEver = -1;

// ---------------------------------------------------------------------------
// Platform objects
// ---------------------------------------------------------------------------

enum class Kind { Mutex, Cond, RwLock, Once, Futex, Semaphore, Barrier, Spin };
// Kinds of object, for the stable ids that combine kind and ordinal.
constexpr int kKinds = 8;
enum class MutexType { Normal, Recursive, ErrorCheck };

// The library handle a platform object belongs to, for its name.
enum class Family { None, Mutex, Signal, Condition, Barrier, Thread };

struct Object {
    Kind kind = Kind::Mutex;
    bool alive = false;
    bool implicit = false;  // made by a static initializer: needs no destroy
    int ordinal = 0;        // mutex#<ordinal>, cond#<ordinal>
    MutexType type = MutexType::Normal;
    int owner = kNobody;       // a mutex's holder
    int depth = 0;             // a recursive mutex's hold count
    std::vector<int> waiters;  // a condition's waiters, oldest first
    const void* waitMutex = nullptr;
    clockid_t clock = CLOCK_REALTIME;  // a condition's clock for timed waits
    const void* handle = nullptr;      // the library handle it belongs to
    int madeAt = 0;
    int madeBy = kNobody;
    int endedAt = 0;
    int endedBy = kNobody;
    std::vector<int> readers;  // a read-write lock's read holds, one per lock taken
    bool done = false;         // a once control's routine has returned
    unsigned count = 0;        // a semaphore's value, a barrier's threads
};

// An object made fresh for a new address keeps its lists' buffers.
template <>
inline void renew(Object& value) {
    std::vector<int> waiters = std::move(value.waiters);
    std::vector<int> readers = std::move(value.readers);
    value = Object{};
    waiters.clear();
    readers.clear();
    value.waiters = std::move(waiters);
    value.readers = std::move(readers);
}

// A label made fresh keeps its buffer.
template <>
inline void renew(std::string& value) {
    value.clear();
}

// A library handle the program made (a signal, a barrier, ...), for names.
struct Handle {
    Family family = Family::None;
    int ordinal = 0;  // signal#<ordinal>
};

// ---------------------------------------------------------------------------
// Modelled threads
// ---------------------------------------------------------------------------

enum class State {
    Ready,        // running, or able to go on when chosen
    Locking,      // blocked in a lock of `mutex`
    Waiting,      // in `cond`'s queue
    Reacquiring,  // woken from `cond`, blocked until it has `mutex` again
    Joining,      // blocked until thread `target` has ended
    Sleeping,     // until the clock reaches `deadline`
    Done,
    ReadLocking,     // blocked in a read lock of the read-write lock `mutex`
    WriteLocking,    // blocked in a write lock of it
    OnceWaiting,     // in pthread_once on `mutex`, whose routine another thread runs
    FutexWaiting,    // in the queue of the futex word `mutex`
    Woken,           // woken from that queue: runs when chosen
    SemWaiting,      // in a wait on the semaphore `mutex`, whose value is 0
    BarrierWaiting,  // at the barrier `mutex`, for the rest of its threads
};

// How a thread's last condition wait ended.
enum class Wake { None, Signal, Broadcast, Timeout, Spurious };

struct Thread {
    State state = State::Ready;
    std::string name;      // from nameThread or label; empty: by creation order
    int ordinal = 0;       // thread#<ordinal>; 0 is the body, "main"
    unsigned long id = 0;  // its pthread_t, made up by the model
    // The name pthread_setname_np gave it, at most 15 bytes as the kernel
    // keeps them; until then its creator's, and the body's the exploring
    // thread's.
    std::string platformName;
    void* (*routine)(void*) = nullptr;
    void* arg = nullptr;
    void* exitValue = nullptr;
    bool detached = false;
    bool joined = false;
    // Counts the thread's steps that end a look without effect (any but
    // clock reads, yields and atomic loads): what its loads read since the
    // last is one look (atomics.cpp).
    int looks = 0;
    size_t stackSize = 0;  // as its attributes ask; 0: the platform's default
    int madeAt = 0;
    int madeBy = kNobody;
    // The blocking call it is in.
    const void* mutex = nullptr;
    const void* cond = nullptr;
    int target = kNobody;  // the thread a join waits for
    int call = 0;          // the calls::Call it blocks in, for the trace
    bool timed = false;
    long long deadline = 0;  // on the model's elapsed time; kNever: none comes
    Wake wake = Wake::None;  // what ended the wait a Reacquiring thread is in
    int wokenAt = kNone;     // the step of the signal or broadcast that woke it
    int result = 0;          // what a blocked call returns once let through
    int calls = 0;           // modelled calls made, against the bound
    int libraryDepth = 0;    // inside a library call when above 0
    int libraryCalls = 0;    // platform calls made inside the current one
    bool yielding = false;   // in sched_yield: another ready thread goes first
    // A loop that went round once more without effect: its thread yielded
    // again, or read again what it had read, having done nothing since but
    // poll. It waits from Execution::effects as it then stood, until another
    // step has an effect (search/schedule.cpp). kNone: not waiting.
    long waitingFrom = kNone;
    int yieldedAt = kNone;  // Thread::looks at its last sched_yield
    // The call and the object at which its time last passed, while no other
    // thread has touched that object since (kNone: none): its time passes
    // there again only once one has, or when none can get anywhere
    // (search/schedule.cpp).
    int timedOutCall = kNone;
    const void* timedOutOn = nullptr;
    size_t timedOutEvent = 0;  // the events after it to look through
    // Clock reads since it last did anything but read the clock, yield or
    // spin: a thread that polls the clock sees time pass (model/time.cpp).
    int polls = 0;
    int logLines = 0;  // lines it wrote to the platform log
    // Stopped just before a blocking call takes effect: the mutex it is about
    // to lock, or the thread it is about to join.
    const void* pendingMutex = nullptr;
    int pendingJoin = kNobody;
    unsigned futexBits = 0;  // the bits a futex wait matches wakes by
};

// ---------------------------------------------------------------------------
// The trace's events
// ---------------------------------------------------------------------------

// A kind added here needs its row in the reduced search's touch table
// (touches.cpp), which the build enforces.
enum class What {
    Made,
    MadeImplicitly,
    Destroyed,
    Acquired,
    Blocked,
    Released,
    Busy,
    Waits,
    Wakes,
    WakesNobody,
    WakesAll,
    TimesOut,
    WakesSpuriously,
    Returns,
    Unknown,
    Dead,
    Refused,
    Started,
    Joins,
    Joined,
    Detached,
    Exits,
    Ends,
    ReadsClock,
    Sleeps,
    WakesUp,
    Yields,
    Log,
    LibraryBegins,
    LibraryReturns,
    Chooses,
    Runs,
    Violation,
    // An atomic operation of code built for the check; Event::value holds the
    // memory's key (memory.cpp), Event::arguments[0] the value read or
    // written.
    AtomicLoad,
    AtomicStore,
    AtomicUpdate,
    AtomicFence,
    // A timed lock that took its lock at once: had the holder not released
    // it first, the lock would have blocked and could have timed out, so
    // unlike a lock that waits it does not commute with a release.
    AcquiredInTime,
    // A read-write lock's read side; a write lock is Acquired and Released.
    // A write lock's block and refusal: Event::other holds the writer, or
    // kNobody with Event::value the readers.
    ReadAcquired,
    ReadReleased,
    ReadBlocked,
    WriteBlocked,
    WriteBusy,
    // pthread_once: the caller runs the routine, finds it run, waits for
    // another thread's run; the routine returned, or ended by an exception.
    // A waiter let out by a run's end returns as Returns, caused by it.
    OnceRuns,
    OnceDone,
    OnceBlocked,
    OnceFinished,
    OnceAbandoned,
    // A futex wait that queued, or found the word changed (Event::arguments[0]
    // holds what it found), with Event::value the word's memory key; a wake
    // that woke Event::value waiters, or none. A woken wait returns as
    // Returns, caused by its wake.
    FutexWaits,
    FutexAgain,
    FutexWakes,
    FutexWakesNobody,
    // A semaphore taken (its value lowered), refused or blocked at 0, posted
    // (Event::value: the value after), or read (Event::value: what was read).
    SemTaken,
    SemBusy,
    SemBlocked,
    SemPosted,
    SemRead,
    // A thread waits at a platform barrier (Event::value: the threads still
    // to come), or is the last to come and lets them all out; each other
    // waiter returns as Returns, caused by that.
    BarrierWaits,
    BarrierOpens,
};

// Where memory lies, in the terms that name it in every execution
// (memory.cpp): a heap block the execution allocated, a modelled thread's
// stack, or memory that stays put (globals, statics, blocks from before the
// exploration).
enum class Region : std::uint32_t { Heap = 1, Stack = 2, Fixed = 3 };

struct Place {
    Region region = Region::Fixed;
    int thread = kNobody;  // the block's allocator, the stack's thread
    int ordinal = 0;       // the block's, among its thread's allocations
    int step = 0;          // the step the block was allocated after
    // From the block's first byte, below the stack's top, or for fixed
    // memory the address itself.
    std::uintptr_t offset = 0;
    std::uintptr_t size = 0;  // the block's
    // On a stack, the frame that holds the location where it is known (see
    // memory.cpp): a return address in the frame's function (null:
    // unknown), where that function was then (the return address of the call
    // it was in, or null), and the location's offset from the frame's
    // canonical frame address.
    const void* frameCode = nullptr;
    const void* framePc = nullptr;
    std::intptr_t inFrame = 0;
};

struct Event {
    What what = What::Runs;
    int step = 0;  // 0: no step of its own (a switch, a library call's line)
    int thread = kNobody;
    int call = 0;                   // calls::Call, or the library call
    const void* object = nullptr;   // the object acted on
    const void* object2 = nullptr;  // the mutex a wait releases or returns holding
    int other = kNobody;            // the thread woken, holding, joined, preempted
    long value = 0;                 // a result, a count, a log line's index
    long long time = 0;             // the model's elapsed time
    int depth = 0;                  // above 0: inside a library call
    long arguments[3] = {};         // a library call's: handles and numbers
    int cause = kNone;              // a woken wait's return: the step of the wake-up
    const void* pc = nullptr;       // an atomic operation's or a yield's code, for a livelock
    // An atomic load that read an older store than the newest: the step of
    // the store it read (0: the value before any) and of the newest; a store
    // placed before another in its atomic's order: that one's step.
    int from = kNone;
    int newest = kNone;
    Place place;  // an atomic operation's memory, for its name
};

// ---------------------------------------------------------------------------
// One execution
// ---------------------------------------------------------------------------

// A heap block of an execution: its end, and the thread that allocated it
// with its ordinal among that thread's allocations and the step it was
// allocated after.
struct Block {
    std::uintptr_t end = 0;
    int thread = kNobody;
    int ordinal = 0;
    int step = 0;
};

// How code built for the check reached memory: a plain read or write, an
// atomic operation, or the free of the block that holds it.
enum class AccessKind { Plain, Atomic, Free };

// An access of code built for the check, as a data race's report names it:
// its thread, the step it was made in, the code that made it and the calls
// that led there (a node of Races::chains).
struct MemoryAccess {
    int thread = kNobody;
    int clock = 0;  // the thread's own entry in its vector clock then
    int step = 0;
    const void* pc = nullptr;
    int chain = kNone;
    AccessKind kind = AccessKind::Plain;
    bool write = false;
};

// What a byte of memory saw since its last plain write: that write, and per
// thread its latest plain read, atomic read and atomic write. Two atomic
// operations never race; an atomic and a plain access do, as two plain ones.
struct RaceCell {
    MemoryAccess write;
    std::vector<MemoryAccess> reads;
    std::vector<MemoryAccess> atomicReads;
    std::vector<MemoryAccess> atomicWrites;
};

// A thread's part in the order that fences give: the clock its latest
// release fence handed on (a relaxed store after it carries that), and what
// the stores its atomic loads read released (an acquire fence takes that).
struct FenceClocks {
    std::vector<int> released;
    std::vector<int> readable;
};

// A function built for the check that a thread entered, as its entry
// reported it: the node of the function that called it, the return address
// of the call, an address in the function's own code (where it reported
// the entry from), and the frame pointer it had then (0: none known). The
// frame pointer is only a candidate: a function built without one leaves
// another function's there, which memory.cpp tells by the frame record.
struct CallNode {
    int parent = kNone;
    const void* pc = nullptr;
    const void* code = nullptr;
    std::uintptr_t frame = 0;

    bool operator<(const CallNode& other) const {
        return std::tie(parent, pc, code, frame) <
               std::tie(other.parent, other.pc, other.code, other.frame);
    }
};

// Happens-before for the accesses of code built for the check, in vector
// clocks: per thread, the latest step of each thread ordered before its own;
// per mutex, what its last release carried (an atomic's stores carry theirs,
// in Atomics).
struct Races {
    size_t processed = 0;  // events taken into the clocks so far
    std::vector<std::vector<int>> clocks;
    std::vector<std::vector<int>> ended;  // per thread: its clock when it ended
    std::vector<FenceClocks> fences;      // per thread
    std::unordered_map<const void*, std::vector<int>> locks;
    std::unordered_map<const void*, std::vector<int>> readers;  // read unlocks'
    std::map<std::uintptr_t, RaceCell> cells;                   // by granule
    // Heap blocks freed and not allocated again: [begin, end) and the free.
    std::map<std::uintptr_t, std::pair<std::uintptr_t, MemoryAccess>> freed;
    // Memory left out of race reports (a benign race declared), as
    // [begin, end) by begin; and per thread, how deep it ignores its own
    // plain reads and writes.
    std::map<std::uintptr_t, std::uintptr_t> benign;
    std::vector<int> ignoringReads;
    std::vector<int> ignoringWrites;
    // Call chains, each node a function entered (CallNode).
    std::vector<CallNode> chains;
    std::map<CallNode, int> chainIndex;
    std::vector<int> chainAt;  // per thread: its chain now
};

// The atomics of code built for the check under the C++ memory model
// (atomics.cpp). Each atomic keeps its stores in modification order, each a
// message with the value it left and the clock an acquire that reads it
// takes (races.cpp), and per thread what the thread read or stored there, by
// the thread's own clock entry then: what happens before an operation bounds
// which stores it may read, as those observations show.
__extension__ typedef unsigned __int128 AtomicBits;

struct Message {
    AtomicBits value = 0;
    int atomic = 0;      // its atomic
    int rank = 0;        // its place in the atomic's modification order
    int step = 0;        // the step that stored it; 0: the value found there
    bool found = false;  // not a store of code built for the check
    bool taken = false;  // read by a read-modify-write, which follows it
    std::vector<int> clock;
};

// A thread's observation of an atomic: its own clock entry then, and the
// message it read or stored.
struct Observation {
    int clock;
    int message;
};

struct AtomicPlace {
    std::uintptr_t address = 0;
    size_t size = 0;
    std::vector<int> order;                      // its messages, in modification order
    bool stored = false;                         // by code built for the check
    int lastSequential = kNone;                  // its last sequentially consistent store
    std::vector<std::vector<Observation>> seen;  // per thread, in its order
};

struct Atomics {
    std::vector<Message> messages;
    std::vector<AtomicPlace> places;
    std::map<std::uintptr_t, int> byAddress;
    // What the sequentially consistent operations and fences have seen, as a
    // clock, and per thread what the last of its own took in.
    std::vector<int> sequential;
    std::vector<std::vector<int>> fenced;
    // Per thread: the look its loads are in (Thread::looks), how many new
    // messages they read in it, per message read how many new ones there
    // were when it was last read, and the same per load of the code (its
    // address) and message: a load that reads again at the same place what
    // it read there, with nothing new read since, goes round a loop.
    struct Look {
        int look = kNone;
        int fresh = 0;
        std::unordered_map<int, int> read;
        std::map<std::pair<const void*, int>, int> sites;
    };
    std::vector<Look> looks;
};

struct Execution {
    std::vector<Thread> threads;  // by creation order; 0 runs the body
    AddressMap<Object> objects;
    AddressMap<Handle> handles;
    AddressMap<std::string> labels;
    std::vector<std::string> logs;
    std::vector<Event> events;
    int mutexes = 0;  // ordinals given so far, per kind
    int conds = 0;
    int familyCounts[6] = {};
    int kindCounts[kKinds] = {};  // ordinals given so far, per kind from RwLock on
    int step = 0;
    int preemptions = 0;
    int spuriousWakes = 0;
    // The steps so far with an effect: any but polls (clock reads, yields,
    // atomic loads), which leave everything as it was.
    long effects = 0;
    long long now = 0;  // the model's elapsed time, in nanoseconds
    int running = 0;    // whose turn it is
    // Heap blocks the modelled threads allocated in this execution, by their
    // first byte: for memory keys that name the same block in every
    // execution (memory.cpp).
    std::map<std::uintptr_t, struct Block> blocks;
    std::vector<int> allocations;  // per thread: blocks allocated so far
    // What orders the accesses of code built for the check (races.cpp).
    Races races;
    Atomics atomics;
    bool failed = false;
    Failure failure = Failure::None;
    std::string message;
    // What the report adds under the one-line message, in indented lines
    // that each end in a newline: a data race's call chains.
    std::string details;

    Thread& thread(int index) {
        return threads[static_cast<size_t>(index)];
    }
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_EXECUTION_H
