// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Fault injection for the test programs.
//
// A test program linked with this layer defines the platform calls the
// library makes (the mutex and condition-variable family, the two clocks,
// sysconf, thread create and join) and the global operator new. The dynamic
// loader binds the library's calls to these definitions, which forward to the
// real calls unless a test has armed a fault for them. A fault hits the next
// matching call, or a given number of them: either every call the arming
// thread makes, or every call on one object from any thread.
//
// Besides faults, the layer keeps per-thread tallies (calls made, objects
// alive, heap blocks alive), a count of heap blocks alive over all threads,
// and the values the library handed over last (the
// clock it read, the deadline it waited for, the clock its condition used),
// so that a test can see what happened under the library's hood.

#ifndef ZYLO_TESTS_FAULT_FAULT_H
#define ZYLO_TESTS_FAULT_FAULT_H

#include <time.h>

#include <iosfwd>

#include "platform/calls.h"

namespace fault {

// The calls a fault can be armed for, by the names of the one table of
// interposed calls (check/src/platform/calls.h). The layer interposes these of them:
// the mutex, condition-attribute and condition init/destroy/wait family, the
// two clocks, sysconf, thread create and join, and operator new.
using Call = zylo::check::calls::Call;

// What a hit does to the call.
enum class Effect {
    // Skip the real call and return `result`: an error number for the
    // pthread calls; for the two clocks -1, with errno set to `result`; for
    // sysconf `result` itself; operator new throws std::bad_alloc.
    Fail,
    // Make the real call, then return `result` in place of its result. This is
    // an unlock or destroy that did its work yet reports an error.
    FailAfterCall,
    // Make the real call and return its result: a fault that only counts its
    // hits, to see when threads reach a call.
    Pass,
    // The two condition waits only: release the mutex, let other threads run,
    // take it again and return 0. A wake-up that nobody sent.
    WakeEarly,
    // clock_gettime only: read the real clock, then store `result` as its
    // nanoseconds.
    SetNanoseconds,
};

constexpr int kAlways = -1;
constexpr int kAnyName = -1;

struct Fault {
    Call call;
    Effect effect = Effect::Fail;
    long result = 0;
    // Null: calls that the thread calling arm() makes. Otherwise: calls on
    // this object (the mutex, condition, attribute or thread) from any thread.
    const void* object = nullptr;
    // How many matching calls it hits, or kAlways.
    int times = 1;
    // sysconf only: the one query (such as _SC_NPROCESSORS_CONF) whose calls
    // it hits, or kAnyName for all of them. A fault on one query makes the
    // platform's answers differ, so a test can tell which one was asked.
    int sysconfName = kAnyName;
};

// arm makes `fault` the one fault of its call, replacing any armed before.
void arm(const Fault& fault);

// disarmAll removes every armed fault. Hit counts stay readable.
void disarmAll();

// hits tells how many calls the fault last armed for `call` has hit.
int hits(Call call);

// What is alive on the calling thread: initialised and not yet destroyed
// platform objects, and blocks from operator new not yet given back to
// operator delete.
struct Live {
    long mutexes = 0;
    long conds = 0;
    long condattrs = 0;
    long heapBlocks = 0;

    bool operator==(const Live& other) const {
        return mutexes == other.mutexes && conds == other.conds && condattrs == other.condattrs &&
               heapBlocks == other.heapBlocks;
    }
    bool operator!=(const Live& other) const {
        return !(*this == other);
    }
};
Live live();
void PrintTo(const Live& live, std::ostream* out);

// Blocks from operator new not yet given back to operator delete, counted
// over every thread of the program: a block that one thread allocates and
// another frees is alive here until it is freed, wherever that happens.
long liveHeapBlocksAllThreads();

// calls counts the interposed calls of one kind made on the calling thread.
long calls(Call call);

// lastObject is the object given to the calling thread's last call of one
// kind: the mutex, condition or attribute; null for the other calls.
const void* lastObject(Call call);

// What clock_gettime stored in the calling thread's last read.
timespec lastClockRead();

// The deadline handed to the calling thread's last timed condition wait.
timespec lastDeadline();

// The clock of the attribute given to the calling thread's last condition
// init, or kNoAttribute when it was given none.
constexpr int kNoAttribute = -1;
int lastCondClock();

}  // namespace fault

#endif  // ZYLO_TESTS_FAULT_FAULT_H
