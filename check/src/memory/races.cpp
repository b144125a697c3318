// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Data races in code built for the check: two accesses to the same memory by
// two threads, at least one a write, that nothing orders.
//
// What orders them is happens-before, kept in vector clocks: each thread's
// clock holds, per thread, the latest of that thread's steps ordered before
// the thread's own present. A mutex's unlock hands the unlocker's clock to
// the mutex and its next lock takes it (a condition wait unlocks and
// relocks its mutex; a read lock takes only what write unlocks handed, and
// a write lock also what read unlocks did); a thread starts with its
// creator's clock, and a join takes the joined thread's clock at its end.
//
// Atomics order as the C++ memory model has them. Each atomic keeps its
// latest store with the clock an acquire that reads it takes: a release
// store's thread clock; a relaxed store's, the clock its thread's latest
// release fence handed on (a fence before a relaxed store synchronises with
// an acquire that reads it); a read-modify-write's, its own joined with the
// clock of the store it replaced, since a release sequence runs on through
// read-modify-writes and ends at any other store. A load with acquire (or
// consume, taken as acquire) takes the clock of the store it read; any load
// keeps it for the thread's next acquire fence. Sequentially consistent
// operations and fences are acquire and release here. The clocks follow the
// trace's events, taken in order whenever an access is checked, so that each
// event's fields are complete by then.
//
// Each byte keeps its last plain write and, per thread, the plain reads,
// atomic reads and atomic writes since. A plain write races with any of them
// of another thread that its thread's clock does not cover, a plain read
// with the write and the atomic writes, an atomic operation with the plain
// accesses only; freeing a heap block writes each byte of it. The first race
// fails the execution, naming both accesses by the code that made them and
// the calls that led there (from the instrumentation's function entries).

#include "memory/races.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "memory/atomics.h"
#include "memory/memory.h"
#include "model/execution.h"
#include "model/objects.h"
#include "report/trace.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine::races {
namespace {

// Each byte is tracked on its own: two threads that write neighbouring
// variables do not race.
constexpr std::uintptr_t kGranule = 1;
// The instrumentation's memory orders.
constexpr int kConsume = 1;
constexpr int kAcquire = 2;
constexpr int kRelease = 3;
constexpr int kAcquireRelease = 4;
constexpr int kSequential = 5;

std::vector<int>& clockOf(Races& races, int thread) {
    const auto index = static_cast<size_t>(thread);
    if (races.clocks.size() <= index) races.clocks.resize(index + 1);
    std::vector<int>& clock = races.clocks[index];
    if (clock.size() <= index) clock.resize(index + 1, 0);
    if (clock[index] == 0) clock[index] = 1;  // a thread's own entry starts at 1
    return clock;
}

FenceClocks& fencesOf(Races& races, int thread) {
    const auto index = static_cast<size_t>(thread);
    if (races.fences.size() <= index) races.fences.resize(index + 1);
    return races.fences[index];
}

void join(std::vector<int>& into, const std::vector<int>& from) {
    if (into.size() < from.size()) into.resize(from.size(), 0);
    for (size_t t = 0; t < from.size(); ++t)
        into[t] = std::max(into[t], from[t]);
}

// A release: `into` takes the thread's clock, and the thread moves on, so
// that what it does after is not ordered by what was handed.
void release(Races& races, int thread, std::vector<int>& into, bool joining) {
    std::vector<int>& clock = clockOf(races, thread);
    if (joining) {
        join(into, clock);
    } else {
        into = clock;
    }
    ++clock[static_cast<size_t>(thread)];
}

void acquire(Races& races, int thread, const std::vector<int>& from) {
    join(clockOf(races, thread), from);
}

bool acquires(long order) {
    return order == kConsume || order == kAcquire || order == kAcquireRelease ||
           order == kSequential;
}

bool releases(long order) {
    return order == kRelease || order == kAcquireRelease || order == kSequential;
}

// An atomic load, or a read-modify-write's read, by `thread`.
void load(Races& races, int thread, const std::vector<int>& read, long order) {
    if (acquires(order)) acquire(races, thread, read);
    join(fencesOf(races, thread).readable, read);
}

void fence(Races& races, int thread, long order) {
    FenceClocks& fences = fencesOf(races, thread);
    if (acquires(order)) acquire(races, thread, fences.readable);
    if (releases(order)) release(races, thread, fences.released, false);
}

template <typename Map>
void eraseRange(Map& map, std::uintptr_t begin, std::uintptr_t end) {
    map.erase(map.lower_bound(begin), map.lower_bound(end));
}

void forgetRange(Races& races, std::uintptr_t begin, std::uintptr_t end) {
    eraseRange(races.cells, begin / kGranule, (end + kGranule - 1) / kGranule);
    atomics::forget(execution().atomics, begin, end);
}

// What each kind of event hands on or takes: every kind has its row, and a
// kind added later fails the build here until it has one, so that a new
// synchronising call cannot be missed and turn into false races.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
void take(Races& races, const Event& event) {
    const int t = event.thread;
    switch (event.what) {
    case What::Acquired:
    case What::AcquiredInTime:
        // A write lock also takes what the read unlocks before it handed.
        acquire(races, t, races.locks[event.object]);
        acquire(races, t, races.readers[event.object]);
        break;
    case What::ReadAcquired:
    case What::OnceDone:
    case What::SemTaken:
        acquire(races, t, races.locks[event.object]);
        break;
    case What::BarrierOpens:
        // The last arrival hands on what every arrival brought, to the
        // waiters it lets out (their Returns) and to itself.
        release(races, t, races.locks[event.object], true);
        acquire(races, t, races.locks[event.object]);
        break;
    case What::Returns:
        // A condition wait's return takes its mutex again; a wait on a once
        // control or a futex takes what the run's end or the wake handed.
        acquire(races, t, races.locks[event.object2 != nullptr ? event.object2 : event.object]);
        break;
    case What::Released:
        release(races, t, races.locks[event.object], false);
        break;
    case What::ReadReleased:
        // Readers release side by side, to the next writer only: one
        // reader's writes are not ordered before another reader's reads.
        release(races, t, races.readers[event.object], true);
        break;
    case What::FutexWakes:
    case What::FutexWakesNobody:
    case What::SemPosted:
    case What::BarrierWaits:
        // Wakers and posters release side by side: a later waiter takes what
        // all of them handed.
        release(races, t, races.locks[event.object], true);
        break;
    case What::OnceFinished:
        release(races, t, races.locks[event.object], false);
        break;
    case What::Waits:
        release(races, t, races.locks[event.object2], false);
        break;
    case What::Started: {
        std::vector<int> handed;
        release(races, t, handed, false);
        acquire(races, event.other, handed);
        break;
    }
    case What::Ends: {
        const auto index = static_cast<size_t>(t);
        if (races.ended.size() <= index) races.ended.resize(index + 1);
        races.ended[index] = clockOf(races, t);
        // Its stack's memory is another thread's once its worker carries one.
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        if (stackOf(session(), t, low, high)) forgetRange(races, low, high);
        break;
    }
    case What::Joined:
        if (event.other != kNobody && static_cast<size_t>(event.other) < races.ended.size())
            acquire(races, t, races.ended[static_cast<size_t>(event.other)]);
        break;
    case What::AtomicLoad:
    case What::AtomicStore:
    case What::AtomicUpdate:
        // Taken as they happen (readAtomic, writeAtomic), with the store
        // each load read.
        break;
    case What::AtomicFence:
        fence(races, t, event.arguments[2]);
        break;
    case What::Made:
    case What::MadeImplicitly:
    case What::Destroyed:
    case What::Blocked:
    case What::Busy:
    case What::Wakes:
    case What::WakesNobody:
    case What::WakesAll:
    case What::TimesOut:
    case What::WakesSpuriously:
    case What::Unknown:
    case What::Dead:
    case What::Refused:
    case What::Joins:
    case What::Detached:
    case What::Exits:
    case What::ReadsClock:
    case What::Sleeps:
    case What::WakesUp:
    case What::Yields:
    case What::Log:
    case What::LibraryBegins:
    case What::LibraryReturns:
    case What::Chooses:
    case What::Runs:
    case What::Violation:
    case What::ReadBlocked:
    case What::WriteBlocked:
    case What::WriteBusy:
    case What::OnceRuns:
    case What::OnceBlocked:
    case What::OnceAbandoned:
    case What::FutexWaits:
    case What::FutexAgain:
    case What::SemBlocked:
    case What::SemBusy:
    case What::SemRead:
        // No order of their own: a condition's wake-up orders its waiter
        // through the mutex the waiter takes again.
        break;
    }
}
#pragma GCC diagnostic pop

void catchUp(Execution& r) {
    Races& races = r.races;
    for (; races.processed < r.events.size(); ++races.processed)
        take(races, r.events[races.processed]);
}

// Where a report says an access was made: at its source line when the
// code's module has a line table, else by its function or module.
std::string siteOf(const void* pc) {
    const std::string line = symbols::lineAt(session(), pc);
    return line.empty() ? "in " + symbols::codeAt(session(), pc) : "at " + line;
}

// What an access did, in the past or the present tense: "read",
// "atomically writes", "freed".
std::string verb(const MemoryAccess& access, bool past) {
    if (access.kind == AccessKind::Free) return past ? "freed" : "frees";
    const char* plain = access.write ? (past ? "wrote" : "writes") : (past ? "read" : "reads");
    return access.kind == AccessKind::Atomic ? std::string("atomically ") + plain : plain;
}

// An access in the message's one line: the thread, what it did, where and
// when, as the trace's steps place it.
std::string summary(const MemoryAccess& access, bool past) {
    return threadName(access.thread) + " " + verb(access, past) + " it " + siteOf(access.pc) + " " +
           afterStep(access.step);
}

// The standard library's code that calls a function for another: a
// thread's start, a std::function's call, std::invoke and the helpers
// between them. A chain shows each run of it as one line, in these words.
enum class Machinery { None, Thread, Function, Invoke };

struct Pattern {
    const char* name;
    Machinery kind;
};

// As libstdc++ and libc++ (in its inline namespace std::__1) name them.
constexpr Pattern kMachinery[] = {
    {"std::thread::_State_impl<", Machinery::Thread},
    {"std::thread::_Invoker<", Machinery::Thread},
    {"std::__1::__thread_proxy<", Machinery::Thread},
    {"std::__1::__thread_execute<", Machinery::Thread},
    {"std::_Function_handler<", Machinery::Function},
    {"std::function<", Machinery::Function},
    {"std::__1::__function::", Machinery::Function},
    {"std::__1::function<", Machinery::Function},
    {"std::__invoke", Machinery::Invoke},
    {"std::invoke", Machinery::Invoke},
    {"std::__1::__invoke", Machinery::Invoke},
    {"std::__1::invoke", Machinery::Invoke},
    {"std::_Bind<", Machinery::Invoke},
    {"std::__1::__bind<", Machinery::Invoke},
};

// Whether the code named `code` (as symbols::codeAt names it) is in a
// function called `name`: the name at the start, or after its return type,
// outside every template's arguments and parameter list.
bool isIn(const std::string& code, const char* name) {
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        int depth = 0;
        for (size_t i = 0; i < at; ++i) {
            if (code[i] == '<' || code[i] == '(') ++depth;
            if (code[i] == '>' || code[i] == ')') --depth;
        }
        if (depth == 0 && (at == 0 || code[at - 1] == ' ')) return true;
    }
    return false;
}

// What of the machinery the code named `caller` is. The C++ runtime's own
// code has no symbols: a call from it is a thread's start where the function
// it called runs a std::thread's state.
Machinery machineryOf(const std::string& caller, const std::string& callee) {
    for (const Pattern& pattern : kMachinery) {
        if (isIn(caller, pattern.name)) return pattern.kind;
    }
    const bool runtime = caller.rfind("libstdc++.so", 0) == 0 || caller.rfind("libc++.so", 0) == 0;
    return runtime && isIn(callee, "std::thread::_State_impl<") ? Machinery::Thread
                                                                : Machinery::None;
}

// What a run of the machinery is: a thread's start if any of it is, else a
// std::function's call if any of it is.
Machinery widest(Machinery run, Machinery kind) {
    if (run == Machinery::None) return kind;
    return std::min(run, kind);
}

const char* wordsFor(Machinery kind) {
    switch (kind) {
    case Machinery::Thread:
        return "(std::thread's start)";
    case Machinery::Function:
        return "(std::function's call)";
    case Machinery::Invoke:
    case Machinery::None:
        break;
    }
    return "(std::invoke)";
}

// An access in the report's lines under the message: the code that made it
// and the calls that led there, innermost first, a line each, a run of the
// standard library's calling machinery in one. A modelled thread's
// outermost calls come from the checker's own code, which starts it: the
// chain ends there.
std::string chain(const Races& races, const MemoryAccess& access, bool past) {
    std::string callee = symbols::codeAt(session(), access.pc);
    std::string text =
        "  " + threadName(access.thread) + " " + verb(access, past) + " it in " + callee + "\n";
    Machinery run = Machinery::None;  // the kind of the run being folded
    int lines = 0;
    for (int node = access.chain; node != kNone && lines < 8;) {
        const CallNode& call = races.chains[static_cast<size_t>(node)];
        const std::string caller = symbols::codeAt(session(), call.pc);
        if (caller.rfind("zylo::check::", 0) == 0) break;
        const Machinery kind = machineryOf(caller, callee);
        if (kind == Machinery::None && run != Machinery::None) {
            text += std::string("    called from ") + wordsFor(run) + "\n";
            ++lines;
        }
        if (kind == Machinery::None) {
            text += "    called from " + caller + "\n";
            ++lines;
        }
        run = kind == Machinery::None ? kind : widest(run, kind);
        callee = caller;
        node = call.parent;
    }
    if (run != Machinery::None) text += std::string("    called from ") + wordsFor(run) + "\n";
    return text;
}

[[noreturn]] void report(const Races& races, const void* address, const MemoryAccess& before,
                         const MemoryAccess& now) {
    fail(Failure::DataRace,
         "data race on " + memory::nameOf(address) + ": " + summary(before, true) + ", " +
             summary(now, false) + ", and nothing orders the two",
         chain(races, before, true) + chain(races, now, false));
}

bool unordered(const std::vector<int>& clock, const MemoryAccess& access) {
    const auto thread = static_cast<size_t>(access.thread);
    const int known = thread < clock.size() ? clock[thread] : 0;
    return access.clock > known;
}

// `now` against an earlier access of another thread that nothing orders
// before it: a race.
void against(const Races& races, const std::vector<int>& clock, const void* address,
             const MemoryAccess& earlier, const MemoryAccess& now) {
    if (earlier.thread != kNobody && earlier.thread != now.thread && unordered(clock, earlier))
        report(races, address, earlier, now);
}

void against(const Races& races, const std::vector<int>& clock, const void* address,
             const std::vector<MemoryAccess>& earlier, const MemoryAccess& now) {
    for (const MemoryAccess& access : earlier)
        against(races, clock, address, access, now);
}

// Keeps `now` as its thread's latest in `list`.
void keep(std::vector<MemoryAccess>& list, const MemoryAccess& now) {
    auto mine = std::find_if(list.begin(), list.end(), [&now](const MemoryAccess& access) {
        return access.thread == now.thread;
    });
    if (mine != list.end()) {
        *mine = now;
    } else {
        list.push_back(now);
    }
}

// Ranges declared benign outside an execution (a global's, in a static
// constructor): they hold in every execution.
std::map<std::uintptr_t, std::uintptr_t>& lastingBenign() {
    static std::map<std::uintptr_t, std::uintptr_t> ranges;
    return ranges;
}

bool within(const std::map<std::uintptr_t, std::uintptr_t>& ranges, std::uintptr_t at) {
    const auto past = ranges.upper_bound(at);
    for (auto range = ranges.begin(); range != past; ++range) {
        if (at < range->second) return true;
    }
    return false;
}

bool benign(const Races& races, std::uintptr_t at) {
    return within(races.benign, at) || within(lastingBenign(), at);
}

// The free of the block that held `at`, when it was freed in this execution
// and not allocated again since.
const MemoryAccess* freeOf(const Races& races, std::uintptr_t at) {
    auto after = races.freed.upper_bound(at);
    if (after == races.freed.begin()) return nullptr;
    --after;
    return at < after->second.first ? &after->second.second : nullptr;
}

void check(Races& races, RaceCell& cell, const void* address, const MemoryAccess& now) {
    const std::vector<int>& clock = clockOf(races, now.thread);
    if (const MemoryAccess* free = freeOf(races, reinterpret_cast<std::uintptr_t>(address)))
        against(races, clock, address, *free, now);
    against(races, clock, address, cell.write, now);
    if (now.kind == AccessKind::Atomic) {
        if (now.write) {
            against(races, clock, address, cell.reads, now);
            keep(cell.atomicWrites, now);
        } else {
            keep(cell.atomicReads, now);
        }
        return;
    }
    against(races, clock, address, cell.atomicWrites, now);
    if (!now.write) {
        keep(cell.reads, now);
        return;
    }
    against(races, clock, address, cell.reads, now);
    against(races, clock, address, cell.atomicReads, now);
    // Whatever races with an access cleared here races with this write too.
    cell = RaceCell{};
    cell.write = now;
}

int chainOf(Races& races, int thread) {
    const auto index = static_cast<size_t>(thread);
    return index < races.chainAt.size() ? races.chainAt[index] : kNone;
}

int depthOf(const std::vector<int>& depths, int thread) {
    const auto index = static_cast<size_t>(thread);
    return index < depths.size() ? depths[index] : 0;
}

void deepen(std::vector<int>& depths, int thread, int by) {
    const auto index = static_cast<size_t>(thread);
    if (depths.size() <= index) depths.resize(index + 1, 0);
    depths[index] = std::max(0, depths[index] + by);
}

// The calling thread's access as it stands now, with every event before it
// taken into the clocks.
MemoryAccess accessNow(AccessKind kind, bool write, const void* pc) {
    Execution& r = execution();
    catchUp(r);
    Races& races = r.races;
    const int self = me();
    MemoryAccess now;
    now.thread = self;
    now.clock = clockOf(races, self)[static_cast<size_t>(self)];
    now.step = r.step;
    now.pc = pc;
    now.chain = chainOf(races, self);
    now.kind = kind;
    now.write = write;
    return now;
}

void checkRange(const void* address, size_t size, const MemoryAccess& now) {
    Races& races = execution().races;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t last = (at + (size > 0 ? size : 1) - 1) / kGranule;
    for (std::uintptr_t granule = at / kGranule; granule <= last; ++granule) {
        if (!benign(races, granule * kGranule)) check(races, races.cells[granule], address, now);
    }
}

}  // namespace

void access(const void* address, size_t size, bool write, const void* pc) {
    const Races& races = execution().races;
    if (depthOf(write ? races.ignoringWrites : races.ignoringReads, me()) > 0) return;
    checkRange(address, size, accessNow(AccessKind::Plain, write, pc));
}

void atomicAccess(const void* address, size_t size, bool write, const void* pc) {
    checkRange(address, size, accessNow(AccessKind::Atomic, write, pc));
}

void freed(std::uintptr_t begin, std::uintptr_t end, const void* pc) {
    const MemoryAccess now = accessNow(AccessKind::Free, true, pc);
    Races& races = execution().races;
    const auto first = races.cells.lower_bound(begin / kGranule);
    const auto past = races.cells.lower_bound((end + kGranule - 1) / kGranule);
    for (auto cell = first; cell != past; ++cell) {
        const std::uintptr_t at = cell->first * kGranule;
        // The byte's address, for a report's name of it.
        const void* byte = reinterpret_cast<const void*>(at);  // NOLINT(performance-no-int-to-ptr)
        if (!benign(races, at)) check(races, cell->second, byte, now);
    }
    // Its memory holds the free until it is allocated again: a later access
    // that nothing orders after the free races with it.
    forgetRange(races, begin, end);
    races.freed[begin] = {end, now};
}

void allocated(std::uintptr_t begin, std::uintptr_t end) {
    Races& races = execution().races;
    forgetRange(races, begin, end);
    auto first = races.freed.lower_bound(begin);
    if (first != races.freed.begin() && std::prev(first)->second.first > begin) --first;
    races.freed.erase(first, races.freed.lower_bound(end));
}

void enter(const void* pc, const void* code, std::uintptr_t frame) {
    Races& races = execution().races;
    const auto index = static_cast<size_t>(me());
    if (races.chainAt.size() <= index) races.chainAt.resize(index + 1, kNone);
    const CallNode node{races.chainAt[index], pc, code, frame};
    auto found = races.chainIndex.find(node);
    if (found == races.chainIndex.end()) {
        found = races.chainIndex.emplace(node, static_cast<int>(races.chains.size())).first;
        races.chains.push_back(node);
    }
    races.chainAt[index] = found->second;
}

void leave() {
    Races& races = execution().races;
    const auto index = static_cast<size_t>(me());
    if (index >= races.chainAt.size() || races.chainAt[index] == kNone) return;
    races.chainAt[index] = races.chains[static_cast<size_t>(races.chainAt[index])].parent;
}

void forget(std::uintptr_t begin, std::uintptr_t end) {
    forgetRange(execution().races, begin, end);
}

const std::vector<int>& clockNow() {
    Execution& r = execution();
    catchUp(r);
    return clockOf(r.races, me());
}

void tick() {
    Execution& r = execution();
    catchUp(r);
    ++clockOf(r.races, me())[static_cast<size_t>(me())];
}

void readAtomic(const std::vector<int>& stored, bool unknown, int order) {
    Execution& r = execution();
    catchUp(r);
    Races& races = r.races;
    const int self = me();
    if (!unknown) {
        load(races, self, stored, order);
        return;
    }
    // Stored by code not built for the check (the C++ runtime's own
    // library, which sets std::call_once's flag under a mutex in libc++):
    // what it publishes is taken to be whatever any mutex has handed on so
    // far. That keeps such a release from showing as a race, at the cost of
    // orders it may not have given.
    std::vector<int> handed;
    for (const auto& lock : races.locks)
        join(handed, lock.second);
    load(races, self, handed, order);
}

std::vector<int> writeAtomic(int order, const std::vector<int>& continued) {
    Execution& r = execution();
    catchUp(r);
    Races& races = r.races;
    const int self = me();
    std::vector<int> handed;
    if (releases(order)) {
        release(races, self, handed, false);
    } else {
        handed = fencesOf(races, self).released;
    }
    join(handed, continued);
    return handed;
}

void handOn(const void* sync) {
    Execution& r = execution();
    catchUp(r);
    release(r.races, me(), r.races.locks[sync], true);
}

void takeHanded(const void* sync) {
    Execution& r = execution();
    catchUp(r);
    acquire(r.races, me(), r.races.locks[sync]);
}

void locked(const void* lock, bool write) {
    Execution& r = execution();
    catchUp(r);
    acquire(r.races, me(), r.races.locks[lock]);
    if (write) acquire(r.races, me(), r.races.readers[lock]);
}

void unlocked(const void* lock, bool write) {
    Execution& r = execution();
    catchUp(r);
    if (write) {
        release(r.races, me(), r.races.locks[lock], false);
    } else {
        release(r.races, me(), r.races.readers[lock], true);
    }
}

void benign(const void* address, size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    auto& ranges = modelled() ? execution().races.benign : lastingBenign();
    std::uintptr_t& end = ranges[begin];
    end = std::max(end, begin + (size > 0 ? size : 1));
}

void ignore(bool writes, int by) {
    Races& races = execution().races;
    deepen(writes ? races.ignoringWrites : races.ignoringReads, me(), by);
}

}  // namespace zylo::check::engine::races
