// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's internals: the state of one execution, and the index of the
// parts that act on it, one folder per step of an exploration and one file
// per concern (docs/checker.md maps them to the algorithm).
//
//   explore.cpp          the entry point: the session, the token, the calls
//                        the code under check makes
//   search/              which executions run
//     drive.cpp          the one exploration driver: an execution, the loop of
//                        executions against the budget, the preemption bounds
//                        in turn, the verdict and the summary line
//     schedule.cpp       the decisions of an execution: their options, the
//                        choices made, the bounds; the next schedule
//     plain.cpp          the searches it runs, one strategy each: every
//     reduced.cpp        schedule depth first; one of each class of
//     random.cpp         equivalent ones; random priorities; the one
//     replay.cpp         execution of a token
//     reduce.cpp         the reduced search's own work: what each step
//                        touched, which steps race, the schedules still owed,
//                        sleeping options
//     parallel.cpp       the driver's executions split among forked processes
//   threads/             how an execution runs
//     turns.cpp          the workers that lend the modelled threads their
//                        stacks and identities, the exploring thread that
//                        carries them, whose turn it is
//     context.cpp        the switch of contexts in user space
//     crash.cpp          a fault signal, std::terminate or an exit on a
//                        modelled thread: the failure it becomes
//   platform/            where the code under check meets the checker
//     interpose.cpp      the platform calls the program takes over
//     calls.cpp          the table of those calls and the lookup of the real
//                        ones
//     library.cpp        the library's own calls, as the user wrote them
//   model/               what each call does in the model
//     objects.cpp        platform objects: their lifetimes, misuse, names
//     mutex.cpp          one model per platform family: mutexes and spin
//     rwlock.cpp         locks, read-write locks, semaphores, barriers, once
//     semaphore.cpp      controls, the futex, condition variables, threads,
//     barrier.cpp        and clocks, sleeps, processors and the log
//     once.cpp
//     futex.cpp
//     cond.cpp
//     thread.cpp
//     time.cpp
//   memory/              what code built for the check shows between calls
//     instrument.cpp     the instrumentation's entry points
//     memory.cpp         stable names of memory across executions
//     allocate.cpp       the heap bookkeeping
//     races.cpp          data races: happens-before and the first race
//   report/              what the user reads
//     trace.cpp          what happened, for people: events, the trace, reports
//     token.cpp          the replay token: made, read back, held to its
//                        execution
//     symbols.cpp        the reports' names for code and data: functions,
//                        source lines and variables, from the modules' files
//     image.h            what is read of a module's file, through bounds-
//                        checked views, by the two readers:
//     elf.cpp            the ELF section headers and symbol table
//     lines.cpp          the DWARF line table: headers and line programs
//
// Exactly one modelled thread runs at a time, and the state below is touched
// only by the thread whose turn it is (or by the exploring thread, between
// executions); the baton hand-offs order every access, so none of it needs a
// lock.

#ifndef ZYLO_CHECK_SRC_ENGINE_H
#define ZYLO_CHECK_SRC_ENGINE_H

#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/address_map.h"
#include "report/symbols.h"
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
constexpr unsigned long kThreadIdBase = 0x7a796c0000UL;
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
    void* (*routine)(void*) = nullptr;
    void* arg = nullptr;
    void* exitValue = nullptr;
    bool detached = false;
    bool joined = false;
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
    // Its last atomic load, when its last atomic operation was one: the
    // memory's key and the value read. A load that reads the same again is a
    // spin, and yields.
    int spinKey = kNone;
    long spinValue = 0;
    bool timedOut = false;  // its time passed, and no other thread ran since
    // Clock reads since it last did anything but read the clock, yield or
    // spin: a thread that polls the clock sees time pass (model_time.cpp).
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
// (reduce.cpp), which the build enforces.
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
    Place place;                    // an atomic operation's memory, for its name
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

// An access of code built for the check, as a data race's report names it:
// its thread, the step it was made in, the code that made it and the calls
// that led there (a node of Races::chains).
struct MemoryAccess {
    int thread = kNobody;
    int clock = 0;  // the thread's own entry in its vector clock then
    int step = 0;
    const void* pc = nullptr;
    int chain = kNone;
};

// The last write of a byte of memory, and the reads since.
struct RaceCell {
    MemoryAccess write;
    std::vector<MemoryAccess> reads;
};

// Happens-before for the accesses of code built for the check, in vector
// clocks: per thread, the latest step of each thread ordered before its own;
// per mutex and atomic, what its last release carried.
struct Races {
    size_t processed = 0;  // events taken into the clocks so far
    std::vector<std::vector<int>> clocks;
    std::vector<std::vector<int>> ended;  // per thread: its clock when it ended
    std::unordered_map<const void*, std::vector<int>> locks;
    std::unordered_map<const void*, std::vector<int>> atomics;
    std::map<std::uintptr_t, RaceCell> cells;  // by granule
    // Call chains: each node a caller's node and the code that called.
    std::vector<std::pair<int, const void*>> chains;
    std::map<std::pair<int, const void*>, int> chainIndex;
    std::vector<int> chainAt;  // per thread: its chain now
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
    long long now = 0;  // the model's elapsed time, in nanoseconds
    int running = 0;    // whose turn it is
    // Heap blocks the modelled threads allocated in this execution, by their
    // first byte: for memory keys that name the same block in every
    // execution (memory.cpp).
    std::map<std::uintptr_t, struct Block> blocks;
    std::vector<int> allocations;  // per thread: blocks allocated so far
    // What orders the accesses of code built for the check (races.cpp).
    Races races;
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

// The kinds of decision, so that a replay can tell one from another.
enum class Decision {
    Turn,   // which thread runs next, or a timeout or spurious wake
    Wake,   // which waiter a signal or broadcast reaches first
    Input,  // choose()
};

// A call, as a decision remembers it for the replay's determinism check.
struct Signature {
    int thread = kNobody;
    int call = 0;
    int object = kNone;  // by kind and order of creation, not address
    bool operator==(const Signature& other) const {
        return thread == other.thread && call == other.call && object == other.object;
    }
};

// What a decision may do next: the running thread goes on, another runs, a
// waiter times out (or a sleeper's time comes) and runs, a waiter wakes
// spuriously and runs.
enum class Action { Continue, Switch, TimeOut, WakeSpuriously };

struct Option {
    Action action;
    int thread;
};

// How a step acted on an object, for the reduced search: two steps of
// different threads are independent when no object is acted on by both in
// ways that conflict (see reduce.cpp).
enum class Access : std::uint8_t { Read, Write, Acquire, Release, Probe, Advance };

struct Touch {
    int object;  // a key: an object by kind and ordinal, a thread, the clock
    Access access;
};

// The touches of one step. Most steps touch a handful of objects, and those
// are kept in place, so that copying a footprint into a sleep set or a
// decision's record, which the search does at every decision, allocates
// nothing; a step of code built for the check that touches more memory
// spills the rest into the heap, whose buffer is kept when it is cleared.
class Footprint {
  public:
    void push_back(const Touch& touch) {
        if (size_ < kInPlace) {
            inPlace_[size_] = touch;
        } else {
            spilled_.push_back(touch);
        }
        ++size_;
    }
    void clear() {
        size_ = 0;
        spilled_.clear();
    }
    size_t size() const {
        return size_;
    }
    bool empty() const {
        return size_ == 0;
    }
    const Touch& operator[](size_t i) const {
        return i < kInPlace ? inPlace_[i] : spilled_[i - kInPlace];
    }
    // The touches in the order they were taken.
    class Iterator {
      public:
        Iterator(const Footprint& footprint, size_t at) : footprint_(&footprint), at_(at) {}
        const Touch& operator*() const {
            return (*footprint_)[at_];
        }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const {
            return at_ != other.at_;
        }

      private:
        const Footprint* footprint_;
        size_t at_;
    };
    Iterator begin() const {
        return Iterator(*this, 0);
    }
    Iterator end() const {
        return Iterator(*this, size_);
    }

  private:
    static constexpr size_t kInPlace = 6;
    Touch inPlace_[kInPlace]{};
    std::vector<Touch> spilled_;
    size_t size_ = 0;
};

// An option that needs no exploring here: an execution that takes it is
// equivalent to one explored already. `key` is its thread and action.
struct Asleep {
    int key;
    Footprint footprint;
};

// A decision of the reduced search: its options, those still to explore and
// those explored, with what each did.
struct Node {
    std::vector<int> keys;
    std::vector<char> backtrack;
    std::vector<char> done;
    std::vector<Footprint> explored;
    std::vector<Asleep> sleep;  // asleep when the decision was reached
};

struct Choice {
    Decision kind = Decision::Turn;
    int chosen = 0;
    int count = 0;  // 0: taken from a token, not reached yet
    Signature at;
    int step = 0;
    std::unique_ptr<Node> node;  // the reduced search's, for a turn
};

// A step of an execution: what one thread did from one turn decision to the
// next.
struct Step {
    int thread = kNobody;
    int choice = kNone;     // the choice that started it, or kNone (one option)
    size_t firstEvent = 0;  // its events, from here to the next step's
    Footprint footprint;
};

// A step's touch of an object as the happens-before analysis keeps it: one
// of the object's latest, which a race of a later step may be with.
struct LastTouch {
    int step;
    int thread;
    Access access;
};

// The touches of one object that a later step may race with, and the
// analysis they belong to (stale ones are from an execution before).
struct TouchedObject {
    unsigned analysis = 0;
    std::vector<LastTouch> touches;
};

// The happens-before analysis of the reduced search's last execution
// (reduce.cpp), kept in the session so that the next one reuses its vectors.
struct Order {
    unsigned analysis = 0;      // the analyses made so far
    size_t threads = 0;         // the clocks' width: the execution's threads
    std::vector<int> clocks;    // per step, per thread: its latest step that happens before
    std::vector<int> runStart;  // per step: the first step of its thread's run that ends with it
    std::vector<int> last;      // per thread: its latest step so far
    std::vector<int> created;   // per thread: the step that created it
    std::vector<std::vector<int>> stepsOf;   // per thread: its steps, in order
    std::unordered_map<int, size_t> slotOf;  // an object's key: its entry in `objects`
    std::vector<TouchedObject> objects;
    std::vector<size_t> entries;             // the step being ordered: its touches' in `objects`
    std::vector<int> candidates;             // the step being ordered: the steps it may race with
    std::vector<std::pair<int, int>> races;  // (earlier step, later step)
    std::vector<int> firsts;                 // a race: each thread's first step of its reversal
    std::vector<int> initials;               // a race: the threads that can start its reversal
};

struct Worker;
class Strategy;

// A turn to run, passed from one thread to another through a semaphore of
// the platform's: its calls go to the real ones, so a hand-off never enters
// the model.
class Baton {
  public:
    Baton();
    ~Baton();
    Baton(const Baton&) = delete;
    Baton& operator=(const Baton&) = delete;
    Baton(Baton&&) = delete;
    Baton& operator=(Baton&&) = delete;

    void pass();
    void take();
    // Waits at most `seconds`; false when the turn did not come.
    bool takeWithin(double seconds);

  private:
    sem_t semaphore_{};
};

// What left schedules out of a search: each rule that did, so that the
// verdict names every one.
struct Cuts {
    bool preemptions = false;       // the preemption bound
    bool spurious = false;          // the spurious wake-ups an execution may have
    bool repeatedTimeouts = false;  // a timeout again before another thread ran
    bool yields = false;            // a yielding thread going on while another could

    bool any() const {
        return preemptions || spurious || repeatedTimeouts || yields;
    }
    void add(const Cuts& other) {
        preemptions = preemptions || other.preemptions;
        spurious = spurious || other.spurious;
        repeatedTimeouts = repeatedTimeouts || other.repeatedTimeouts;
        yields = yields || other.yields;
    }
};

struct Session {
    Options options;
    const std::function<void()>* body = nullptr;
    Execution execution;
    std::vector<Choice> choices;
    size_t depth = 0;  // decisions made in this execution
    bool replaying = false;
    // The last execution stalled: a thread of it is stuck outside the model,
    // so nothing more runs in this process.
    bool stalled = false;
    Cuts cut;                // what left schedules out so far
    bool sawMemory = false;  // code built for the check ran in an execution
    int bound = 0;           // the preemption bound in force
    // Choices below this many are a subtree's fixed prefix: the next
    // schedule never moves one of them (parallel.cpp).
    size_t floor = 0;
    // The reduced search's: this execution's steps, the options asleep now,
    // the choice the search moved on last (kNone: the first execution), the
    // first step that differs from the last execution, and whether this one
    // reached a decision with every option asleep (then it is only finished).
    std::vector<Step> steps;
    // The footprints of the last execution's steps, emptied, for this one's.
    std::vector<Footprint> spareFootprints;
    // A wake's candidates and the waiters it wakes (model_cond.cpp), kept
    // for the next wake's use.
    std::vector<int> early;
    std::vector<int> woken;
    // The nodes of decisions the search has left, for new decisions to reuse
    // with their vectors.
    std::vector<std::unique_ptr<Node>> spareNodes;
    Order order;
    // The memory touched, by key and access: the last step that touched it
    // so, numbered over the session, so that a step's footprint holds each
    // once and a new step forgets none of the entries (they are reused).
    std::unordered_map<std::int64_t, std::uint64_t> touchedMemory;
    std::uint64_t stepsBegun = 0;
    std::vector<Asleep> sleep;
    int changedAt = kNone;
    size_t firstNew = 0;
    bool redundant = false;
    size_t redundantFrom = 0;
    long redundantExecutions = 0;
    // The search that answers each decision past the schedule's choices.
    Strategy* strategy = nullptr;
    // The options of the turn being decided, for the search's answer.
    const std::vector<Option>* turnOptions = nullptr;
    std::vector<Option> turn;             // afterCall's list of them, kept for the next turn's use
    std::atomic<long> progress{0};        // modelled calls, for the stall watch
    std::vector<Worker*> workers;         // by thread index, this execution's
    Signature current;                    // the call being made, for decisions
    const void* currentObject = nullptr;  // its object, named stably only when needed
    Baton done;                           // the exploring thread's turn: the execution ended
    // A fault signal on the running modelled thread, as its handler noted it
    // for the exploring thread (crash.cpp): the signal (0: none), its code
    // and address, and the thread.
    struct Fault {
        int signal = 0;
        int code = 0;
        const void* address = nullptr;
        bool overflow = false;  // the address lies just below the thread's stack
        int thread = kNobody;
    } fault;
    // What the handler writes before the schedule, made before the
    // executions since a handler may not allocate: "zylo::check: <name>: ",
    // and the token up to its schedule.
    std::string faultLine;
    std::string tokenHash;  // the check's name hash, for a token written in a fault handler
    // The modules read so far for the names of code and data in reports.
    std::shared_ptr<symbols::Modules> symbols;
};

// The session the calling thread works for: a modelled thread's, or the
// exploring thread's while it explores.
Session& session();
Execution& execution();

// ---------------------------------------------------------------------------
// turns.cpp
// ---------------------------------------------------------------------------

// Whether modelled threads are carried, each on its worker's stack with its
// worker's thread pointer, by one real thread that switches between them in
// user space; false: each runs on its worker itself. Decided once per
// process.
bool threadsCarried();
// Whether the calling thread's platform calls go to the model.
bool modelled();
// The calling modelled thread's index.
int me();

// While one lives, the calling thread's platform calls go to the platform:
// for the checker's own work on a modelled thread.
class Inside {
  public:
    Inside();
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    Inside(Inside&&) = delete;
    Inside& operator=(Inside&&) = delete;

  private:
    bool before_;
};

// What the exception in flight says, from within a catch.
std::string exceptionText();
// Starts modelled thread `index` on a worker of its own; it runs once given
// the turn.
void startThread(Session& s, int index);
// Gives the turn from the calling thread (`from`, or kNobody for the
// exploring thread) to `to`, and waits for it to come back unless `from` has
// ended or is kNobody.
void handTurn(int from, int to);
// Hands the turn to the exploring thread: the execution is over.
void endExecution();
// Makes `s` the calling (exploring) thread's session; null ends that.
void exploreWith(Session* s);
// Hands the turn to the exploring thread for good: the calling modelled
// thread never runs again.
[[noreturn]] void stopHere();
// Carried, from a fault signal's handler: ends the execution at once, the
// running modelled thread never to run again, and the carrier's signal mask
// its own again. It never returns, but is not declared so: a sanitizer
// would clean the stacks before the call, asking the program's pthread_self
// which thread it is on, and be told the modelled thread's made-up id.
void leaveFaultedThread();
// pthread_sigmask for the program: on a carried thread, the mask set is
// also noted as that thread's, for the carrier to set whenever it runs it.
int changeSignalMask(int how, const sigset_t* set, sigset_t* before);
// A failed execution's threads stay where they are; their workers are set
// aside and never used again.
void abandonWorkers(Session& s);
// Waits, on the exploring thread, until the execution ends; false when no
// modelled call was made for the options' stall time.
bool awaitExecution(Session& s);
// In a forked process: the pool's workers are the parent's threads, which
// the process does not have; they are dropped, and fresh ones made.
void forgetWorkers();
// The session of the modelled thread the calling worker carries, or null:
// whether or not the checker's own code runs on it (for a signal handler).
Session* carrying();
// The stack of modelled thread `index` in this execution: false when it has
// none (yet).
bool stackOf(const Session& s, int index, std::uintptr_t& low, std::uintptr_t& high);
// While it lives, the exploring thread may carry modelled threads (when
// they are carried): it notes its signal mask, gives the fault handlers a
// stack, and takes the stall watch's signal; a watchdog thread, started at
// the first execution that may stall, ends with it.
class CarryHere {
  public:
    CarryHere();
    ~CarryHere();
    CarryHere(const CarryHere&) = delete;
    CarryHere& operator=(const CarryHere&) = delete;
    CarryHere(CarryHere&&) = delete;
    CarryHere& operator=(CarryHere&&) = delete;

  private:
    struct Saved;
    Saved* saved_ = nullptr;
};
// Keeps the exploring thread and the workers on one processor while it lives.
class OneProcessor {
  public:
    OneProcessor();
    ~OneProcessor();
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    OneProcessor(OneProcessor&&) = delete;
    OneProcessor& operator=(OneProcessor&&) = delete;

  private:
    struct Saved;
    Saved* saved_;
};

// Referenced by the entry point, so that a program that calls explore()
// always links the interposers and the library's traced calls.
extern const int kInterposersLinked;
extern const int kLibraryCallsLinked;

// Thrown by a modelled pthread_exit to end the thread's body.
struct ThreadExit {
    void* value;
};

// ---------------------------------------------------------------------------
// schedule.cpp
// ---------------------------------------------------------------------------

// Counts a modelled call of the calling thread against its bound and notes it
// for the decisions that follow.
void countCall(int call, const void* object);
// The decision after the calling thread's call took effect, blocked it, or
// ended it.
void afterCall();
// A choice among `count` options of a decision of `kind`.
int decide(Decision kind, int count);
// The schedule so far, as a replay token's choices (token.cpp).
std::string scheduleText(const Session& s);
bool parseSchedule(const std::string& text, std::vector<Choice>& choices);
// Moves the schedule on to the next one, depth first, leaving the first
// `floor` choices as they are; false when none is left.
bool advance(std::vector<Choice>& choices, size_t floor = 0);
// Before a blocking call takes effect: the decision there, with the mutex the
// call locks or the thread it joins (or neither) noted for it.
void beforeBlocking(const void* mutex, int joins);

// ---------------------------------------------------------------------------
// drive.cpp: the one exploration driver
// ---------------------------------------------------------------------------

// Real time since it was made.
class Clock {
  public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A search, as the driver runs it: it answers each decision an execution
// reaches past the schedule's choices, and after each execution that passed
// it moves the schedule on to the next one. It knows nothing of the budget,
// of failures or of the verdict; the driver knows nothing of how the next
// schedule is found.
class Strategy {
  public:
    Strategy() = default;
    virtual ~Strategy() = default;
    Strategy(const Strategy&) = delete;
    Strategy& operator=(const Strategy&) = delete;
    Strategy(Strategy&&) = delete;
    Strategy& operator=(Strategy&&) = delete;

    // Before the first execution; false when there is none to run.
    virtual bool start(Session& /*s*/) {
        return true;
    }
    // Before each execution, which follows Session::choices.
    virtual void prepare(Session& /*s*/) {}
    // On the running modelled thread, at a decision past the choices
    // (`choice` has its kind, count and call): the option to take, or kNone
    // when the execution is only to be finished, equivalent to one explored
    // already (the choice is then not kept).
    virtual int pick(Session& s, Choice& choice) = 0;
    // After each execution, failed or not.
    virtual void observe(const Session& /*s*/) {}
    // Whether the execution that just passed counts as one explored.
    virtual bool counts(const Session& /*s*/) const {
        return true;
    }
    // After an execution that passed: Session::choices becomes the next
    // schedule; false when none is left.
    virtual bool next(Session& s) = 0;
    // At the end: what the search adds to the result.
    virtual void finish(Result& /*result*/) const {}
};

// Every schedule within the bounds, depth first (plain.cpp).
std::unique_ptr<Strategy> plainSearch();
// One schedule of each class of equivalent ones (reduced.cpp).
std::unique_ptr<Strategy> reducedSearch();
// Options::runs executions with random priorities (random.cpp).
std::unique_ptr<Strategy> randomSearch(const Options& options);
// The one execution of a token's choices (replay.cpp).
std::unique_ptr<Strategy> replaySearch();
// The search the session's options and replay ask for.
std::unique_ptr<Strategy> searchFor(const Session& s);

// Where the driver counts executions, and whether it may run another: one
// process's result, or a subtree's share of a split search (parallel.cpp).
class Tally {
  public:
    Tally() = default;
    virtual ~Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    Tally(Tally&&) = delete;
    Tally& operator=(Tally&&) = delete;

    // One execution more: explored (`counted`), or only finished.
    virtual void count(bool counted) = 0;
    // Whether the search stops before its next execution.
    virtual bool exhausted(const Options& options, double seconds) const = 0;
};

// Runs one execution with the session's choices; false (and
// Session::stalled) when it stalled.
bool execute(Session& s);
// Whether the options' budget is spent.
bool overBudget(const Options& options, long executions, double seconds);
// Runs `search`'s executions one after another until one fails or stalls,
// none is left, or `tally` says stop. The searches' verdict so far:
// Complete (explored; conclude tells whether within bounds or sampled),
// Failed (a stall included) or BudgetExhausted.
Verdict drive(Session& s, Strategy& search, Tally& tally, const Clock& clock);
// The whole exploration: the search of the options, under each preemption
// bound in turn for kIncreasing, split among processes for Options::workers.
Verdict exploreAll(Session& s, Result& result);
// The verdict, the report and the summary line of an exploration whose
// searches ended as `verdict` says.
void conclude(Session& s, Verdict verdict, Result& result);

// ---------------------------------------------------------------------------
// explore.cpp
// ---------------------------------------------------------------------------

// The replay token of the execution so far.
std::string tokenOf(const Session& s);

// ---------------------------------------------------------------------------
// parallel.cpp
// ---------------------------------------------------------------------------

// Whether the search is split among processes (Options::workers).
bool splits(const Session& s);
// Explores the tree of executions within the bound in force as subtrees in
// forked processes, each driven by `search`, with the executions and the
// verdict one process would find with the same split.
Verdict exploreSplit(Session& s, Strategy& search, Result& result, const Clock& clock);

// ---------------------------------------------------------------------------
// random.cpp
// ---------------------------------------------------------------------------

// The summary line's account of a random search's chances.
std::string chanceText(const Options& options, const Result& result);

// ---------------------------------------------------------------------------
// reduce.cpp
// ---------------------------------------------------------------------------

namespace reduce {

// Whether the reduced search is in force (not in a replay).
bool on(const Session& s);
// Whether a thread stopped before a lock or join that would block waits
// there, as in the reduced search and its replays.
bool holdsBack(const Session& s);
// Whether thread `index`, stopped before a lock or a join, cannot go on yet.
bool disabled(const Execution& r, int index);
// Turns such threads into blocked ones, for a deadlock's report.
void blockPending(Execution& r);
// The step being taken, or kNone outside the reduced search.
int currentStep(const Session& s);
// A new execution begins; its first step is the body's.
void startExecution(Session& s);
// The step that led to a decision ends: what it touched, and which sleeping
// options it wakes.
void endStep(Session& s);
// The chosen option's step begins.
void beginStep(Session& s, int thread, int choice);
// At a turn decision the search has not reached before: its node, and the
// option to take, or kNone when every option is asleep.
int reach(Session& s, const std::vector<Option>& options, Node& node);
// At a turn decision with `only` for its one option: when that option is
// asleep, whatever follows is equivalent to an execution explored already.
void passAlone(Session& s, const Option& only);
// A plain access of memory by the running step: a touch of its footprint.
void touchMemory(Session& s, int key, Access access);
// At a turn decision of the schedule so far: the options asleep after it.
void revisit(Session& s, const Choice& choice);
// After an execution: the races it had, as options owed at earlier decisions.
void analyse(Session& s);
// Moves the schedule on to the next one owed; false when none is left.
bool advance(Session& s);
// A node for a new decision: one the search has left, or a new one.
std::unique_ptr<Node> newNode(Session& s);

}  // namespace reduce

// ---------------------------------------------------------------------------
// crash.cpp
// ---------------------------------------------------------------------------

// While one lives, on the exploring thread: a fault signal or std::terminate
// on the running modelled thread fails the execution as a crash; on any
// other thread it goes to the handler there was before, which is back once
// this one is gone.
class CrashWatch {
  public:
    explicit CrashWatch(const Session& s);
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;
    CrashWatch(CrashWatch&&) = delete;
    CrashWatch& operator=(CrashWatch&&) = delete;
};
// On a new worker thread: the stack a fault handler runs on, so that a
// thread that overflowed its own stack is reported too.
void giveSignalStack();
// Before a search's executions: the session's faultLine and tokenHash.
void prepareFaultLine(Session& s);
// After an execution a fault ended: its failure's message and trace line.
void noteFault(Session& s);
// A modelled thread called exit, _exit, _Exit or quick_exit (`call`, such
// as "exit"), or abort (`status` unused): the execution fails, and the
// thread never runs again.
[[noreturn]] void exitInside(const char* call, int status);
[[noreturn]] void abortInside();
// Another thread ends the process with `status`: while an exploration runs,
// 0 becomes a failing status, with a line that says why.
int exitOutside(const char* call, int status);

// ---------------------------------------------------------------------------
// objects.cpp
// ---------------------------------------------------------------------------

// The live object at `address` that a call uses, made now when the memory
// holds a static initializer; null after failing the execution when it is
// none.
Object* use(const void* address, Kind kind, int call);
// Starts an object's life (an init); 0, or fails the execution.
int make(const void* address, Kind kind, int call, MutexType type, clockid_t clock);
// Starts the life of an object that needs no init (a once control) at its
// first use.
Object& adopt(const void* address, Kind kind, int call);
// Ends it (a destroy); 0, or fails the execution.
int end(const void* address, Kind kind, int call);
// Records a refused call in the trace before the failure.
void refuse(int call, const void* object);
// A call refused with `error`, as the platform returns it: recorded, a
// decision point like any other call, and `error` back to the caller.
int refusedAs(int error, int call, const void* address);
// The clocks a timed lock or wait can measure, as the platform takes them.
bool lockClock(clockid_t clock);
// A deadline the platform takes: its nanoseconds within a second.
bool validTime(const timespec& time);
// Fails the execution as not modelled: the current thread made `call`, which
// the checker does not take over; `what` says which form of it, if any.
[[noreturn]] void notModelled(int call, const std::string& what);
// Ends the execution as failed, of `failure`, with `message` and the
// report's `details` (Execution::details), from a modelled thread, which never
// runs again.
[[noreturn]] void fail(Failure failure, const std::string& message,
                       const std::string& details = std::string());
// Records a failure (the first one counts) without ending the thread.
void noteFailure(Failure failure, const std::string& message,
                 const std::string& details = std::string());
// A stable name for an object across executions: its kind and ordinal.
int stableId(const void* address);
std::string stableName(int id);

// Names for the trace and the reports.
std::string objectName(const void* address);
std::string threadName(int index);
// A count and its noun, singular for one: "1 execution", "2 executions".
std::string counted(long long count, const char* one, const char* many);
// Seconds the user gave, as people write them: "3 s", "0.25 s".
std::string secondsGiven(double seconds);
std::string handleName(const void* handle);
// The thread whose pthread_t is `id`, or kNobody.
int threadById(unsigned long id);

// ---------------------------------------------------------------------------
// trace.cpp
// ---------------------------------------------------------------------------

// Appends an event of the calling thread (a step, unless it is a switch or a
// library call's line) and returns it.
Event& record(What what, int call, const void* object = nullptr);
Event& recordFor(int thread, What what, int call, const void* object = nullptr);
// The trace of the current execution, as the report shows it.
std::string trace(const Session& s, long execution, const std::string& token);
// The report of a deadlock: who waits for what, held by whom.
std::string deadlockReport();
// Event::call numbers from here on are library calls (library.cpp).
constexpr int kLibraryCallBase = 1000;
// How a library call's event reads: "zylSignalWait(done, 100)".
std::string libraryCallText(const Event& event);
std::string libraryCallName(int call);
// The name of a platform or library call by its Event::call number.
std::string callName(int call);
// When something between the steps happened, as the trace shows them:
// "after step 3", or "before step 1" for step 0.
std::string afterStep(int step);

// ---------------------------------------------------------------------------
// The models (model_*.cpp): each stands for the platform call of its name,
// made by the calling modelled thread, and returns what that call would.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// memory.cpp: the memory of code built for the check
// ---------------------------------------------------------------------------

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
// A modelled thread allocated or freed a heap block (allocate.cpp).
void allocated(const void* block, size_t size);
void freed(const void* block);
// A plain access of `size` bytes at `address` by the calling modelled
// thread: a touch of the step it is in (reduce::touchMemory).
void access(const void* address, size_t size, bool write);

}  // namespace memory

// ---------------------------------------------------------------------------
// races.cpp: data races in code built for the check
// ---------------------------------------------------------------------------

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

namespace model {

int mutexInit(const void* mutex, MutexType type);
int mutexDestroy(const void* mutex);
int mutexLock(const void* address);
int mutexTrylock(const void* address);
int mutexUnlock(const void* address);
// Lets a blocked thread through (for schedule.cpp): a locker or a woken
// waiter gets its mutex, a joiner its thread's end, a sleeper its time.
void grantMutex(int index);
// Blocks thread `index` in a lock of `mutex`, or in a join of `target`.
void blockLocker(int index, const void* mutex);
void blockJoiner(int index, int target);
void finishJoin(int index);
void finishSleep(int index);
bool mutexFree(const void* mutex);

int condInit(const void* cond, clockid_t clock);
int condDestroy(const void* cond);
// `deadline` is null for a wait without a time limit; it is on `clock`.
int condWait(const void* condAddress, const void* mutexAddress, const timespec* deadline,
             clockid_t clock, int call);
int condSignal(const void* address);
int condBroadcast(const void* address);
// A waiter leaves its condition's queue by timing out or waking spuriously.
void timeOut(int index);
void wakeSpuriously(int index);

int threadCreate(unsigned long* id, void* (*routine)(void*), void* arg, bool detached,
                 size_t stackSize);
int threadJoin(unsigned long id, void** value);
int threadDetach(unsigned long id);
[[noreturn]] void threadExit(void* value);
unsigned long threadSelf();
// The body of thread `index` has returned `value` (or it called exit).
void threadEnded(int index, void* value);

// The virtual clocks (model_time.cpp). Realtime and monotonic time both run
// from fixed instants, moved by the model's elapsed time; CPU-time clocks
// stand still. `call` is the platform call made, for the trace.
//
// readClock reads `clock` into `time`: 0, or the platform's error number for
// an id that names no clock (then `time` is left alone).
int readClock(clockid_t clock, timespec* time, int call);
// What `clock` reads as: "realtime", "monotonic" or "CPU time".
const char* clockKind(clockid_t clock);
// The elapsed time at which `clock` shows `time`, or kNever when it never
// does.
long long elapsedOf(clockid_t clock, const timespec& time);
// `time` in nanoseconds, held to the range of long long.
long long nanosOf(const timespec& time);
// clock_nanosleep: a sleep on `clock` for `request`, or until it with
// TIMER_ABSTIME in `flags`; 0, or the platform's error number for a clock it
// cannot sleep on or a request out of range (then nothing happens). The
// request is read before the remainder, which may be the same record, is
// written: zero, for a relative sleep, once it has ended.
int clockSleep(clockid_t clock, int flags, const timespec* request, timespec* remaining, int call);
// A sleep of `nanos` (none when not above 0).
int sleepFor(long long nanos, int call);
int yield();
long processors();
void log(int priority, const char* tag, const char* text);

// A timed lock of a mutex (pthread_mutex_timedlock, _clocklock): as a lock,
// or, blocked, ETIMEDOUT once its deadline on `clock` has come.
int mutexTimedlock(const void* address, const timespec* deadline, clockid_t clock, int call);
// A blocked timed lock (of any kind of lock) times out (for schedule.cpp).
void lockTimesOut(int index);

// Read-write locks (model_rwlock.cpp). How a lock call waits: until it has
// the lock, not at all, or until `deadline` on `clock`.
enum class LockWait { Blocking, Try, Timed };
int rwlockInit(const void* lock);
int rwlockDestroy(const void* lock);
int rwlockLock(const void* address, bool write, LockWait wait, const timespec* deadline,
               clockid_t clock, int call);
int rwlockUnlock(const void* address);
// Whether a blocked reader or writer of `lock` can be let through, and the
// letting (for schedule.cpp).
bool rwlockGrantable(const void* lock, bool write);
void grantRwlock(int index);
// Who holds `lock`: its writer, or its first reader; kNobody when free.
int rwlockHolder(const void* lock);

// pthread_once (model_once.cpp), in parts, since the routine runs as the
// program's code: whether the caller is to run the routine now (having
// waited, perhaps, for another thread's run that ended by an exception);
// then, once it has run, whether it returned or threw.
bool onceEnter(const void* address);
void onceFinish(const void* address, bool returned);
// Whether a thread waiting on `once` can be let out, and the letting (for
// schedule.cpp); the thread whose run it waits for.
bool onceOpen(const void* address);
void letOut(int index);
int onceRunner(const void* address);

// The futex system call (model_futex.cpp): FUTEX_WAIT, FUTEX_WAKE,
// FUTEX_WAIT_BITSET and FUTEX_WAKE_BITSET, private or not, with their
// arguments as the call takes them. Returns what the call returns, or -1
// with `error` set.
long futex(int* word, int op, int value, const timespec* timeout, int value3, int& error);
// Semaphores (model_semaphore.cpp). Each returns 0 or the error number
// the call sets errno to.
int semInit(const void* sem, unsigned value);
int semDestroy(const void* sem);
int semWait(const void* address, LockWait wait, const timespec* deadline, clockid_t clock,
            int call);
int semPost(const void* address);
int semGetvalue(const void* address, int* value);
// Whether a waiter on `sem` can be let through, and the letting (for
// schedule.cpp).
bool semOpen(const void* sem);
void grantSem(int index);

// Platform barriers (model_barrier.cpp): 0 or the error number; a wait
// returns PTHREAD_BARRIER_SERIAL_THREAD to the thread that opened it.
int barrierInit(const void* barrier, unsigned count);
int barrierDestroy(const void* barrier);
int barrierWait(const void* address);
// Spin locks, as mutexes that wait for ever on a relock (model_mutex.cpp).
int spinInit(const void* lock);
int spinDestroy(const void* lock);
int spinLock(const void* lock);
int spinTrylock(const void* lock);
int spinUnlock(const void* lock);

// A futex waiter's time comes, or its wake lets it out (for schedule.cpp).
void futexTimesOut(int index);
void futexReturns(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_ENGINE_H
