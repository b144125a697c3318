// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Data races in code built for the check: two accesses to the same memory by
// two threads, at least one a write, that nothing orders.
//
// What orders them is happens-before, kept in vector clocks: each thread's
// clock holds, per thread, the latest of that thread's steps ordered before
// the thread's own present. A mutex's unlock hands the unlocker's clock to
// the mutex and its next lock takes it (a condition wait unlocks and
// relocks its mutex); a thread starts with its creator's clock, and a join
// takes the joined thread's clock at its end; an atomic store or
// read-modify-write with release (or stronger) order hands its clock to the
// atomic, and a load or read-modify-write with acquire (or stronger) takes
// it. Relaxed atomics order nothing. The clocks follow the trace's events,
// taken in order whenever an access is checked, so that each event's fields
// are complete by then.
//
// Each byte keeps its last write and the reads since. A
// write races with an earlier write or read of another thread that its
// thread's clock does not cover, a read with an earlier write. The first race
// fails the execution, naming both accesses by the code that made them and
// the calls that led there (from the instrumentation's function entries).

#include "memory/races.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// An acquire from an atomic that no code built for the check ever released
// to: it was written by code that was not (the C++ runtime's own library,
// which sets std::call_once's flag under a mutex in libc++), so what it
// publishes is taken to be whatever any mutex has handed on so far. That
// keeps such a release from showing as a race, at the cost of orders it may
// not have given.
void acquireAtomic(Races& races, int thread, const void* atomic) {
    const auto found = races.atomics.find(atomic);
    if (found != races.atomics.end()) {
        acquire(races, thread, found->second);
        return;
    }
    for (const auto& lock : races.locks)
        acquire(races, thread, lock.second);
}

bool acquires(long order) {
    return order == kConsume || order == kAcquire || order == kAcquireRelease ||
           order == kSequential;
}

bool releases(long order) {
    return order == kRelease || order == kAcquireRelease || order == kSequential;
}

void forgetRange(Races& races, std::uintptr_t begin, std::uintptr_t end) {
    races.cells.erase(races.cells.lower_bound(begin / kGranule),
                      races.cells.lower_bound((end + kGranule - 1) / kGranule));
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
    case What::FutexWakes:
    case What::FutexWakesNobody:
    case What::SemPosted:
    case What::BarrierWaits:
        // Readers release side by side, and so do wakers: a later writer or
        // waiter takes what all of them handed.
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
        if (acquires(event.arguments[2])) acquireAtomic(races, t, event.object);
        break;
    case What::AtomicStore:
        if (releases(event.arguments[2])) release(races, t, races.atomics[event.object], false);
        break;
    case What::AtomicUpdate:
        if (acquires(event.arguments[2])) acquireAtomic(races, t, event.object);
        // A read-modify-write continues the release sequence of the store
        // before it, whatever its own order.
        if (releases(event.arguments[2])) {
            release(races, t, races.atomics[event.object], true);
        }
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
    case What::AtomicFence:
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
        // through the mutex the waiter takes again, and a fence orders
        // nothing the sequentially consistent steps do not.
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

// An access in the message's one line: the thread, what it did, where and
// when, as the trace's steps place it.
std::string summary(const MemoryAccess& access, const char* what) {
    return threadName(access.thread) + " " + what + " it " + siteOf(access.pc) + " " +
           afterStep(access.step);
}

// An access in the report's lines under the message: the code that made it
// and the calls that led there, innermost first, a line each. A modelled
// thread's outermost calls come from the checker's own code, which starts
// it: the chain ends there.
std::string chain(const Races& races, const MemoryAccess& access, const char* what) {
    std::string text = "  " + threadName(access.thread) + " " + what + " it in " +
                       symbols::codeAt(session(), access.pc) + "\n";
    int depth = 0;
    for (int node = access.chain; node != kNone && depth < 8; ++depth) {
        const auto& [parent, pc] = races.chains[static_cast<size_t>(node)];
        const std::string caller = symbols::codeAt(session(), pc);
        if (caller.rfind("zylo::check::", 0) == 0) break;
        text += "    called from " + caller + "\n";
        node = parent;
    }
    return text;
}

[[noreturn]] void report(const Races& races, const void* address, const MemoryAccess& before,
                         bool beforeWrote, const MemoryAccess& now, bool nowWrites) {
    const char* did = beforeWrote ? "wrote" : "read";
    const char* does = nowWrites ? "writes" : "reads";
    fail(Failure::DataRace,
         "data race on " + memory::nameOf(address) + ": " + summary(before, did) + ", " +
             summary(now, does) + ", and nothing orders the two",
         chain(races, before, did) + chain(races, now, does));
}

bool unordered(const std::vector<int>& clock, const MemoryAccess& access) {
    const auto thread = static_cast<size_t>(access.thread);
    const int known = thread < clock.size() ? clock[thread] : 0;
    return access.clock > known;
}

void check(Races& races, std::uintptr_t granule, const void* address, const MemoryAccess& now,
           bool write) {
    RaceCell& cell = races.cells[granule];
    const std::vector<int>& clock = clockOf(races, now.thread);
    const MemoryAccess& last = cell.write;
    if (last.thread != kNobody && last.thread != now.thread && unordered(clock, last))
        report(races, address, last, true, now, write);
    if (!write) {
        auto mine =
            std::find_if(cell.reads.begin(), cell.reads.end(),
                         [&now](const MemoryAccess& read) { return read.thread == now.thread; });
        if (mine != cell.reads.end()) {
            *mine = now;
        } else {
            cell.reads.push_back(now);
        }
        return;
    }
    for (const MemoryAccess& read : cell.reads) {
        if (read.thread != now.thread && unordered(clock, read))
            report(races, address, read, false, now, true);
    }
    cell.write = now;
    cell.reads.clear();
}

int chainOf(Races& races, int thread) {
    const auto index = static_cast<size_t>(thread);
    return index < races.chainAt.size() ? races.chainAt[index] : kNone;
}

}  // namespace

void access(const void* address, size_t size, bool write, const void* pc) {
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
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t last = (at + (size > 0 ? size : 1) - 1) / kGranule;
    for (std::uintptr_t granule = at / kGranule; granule <= last; ++granule)
        check(races, granule, address, now, write);
}

void order(int memoryOrder) {
    Execution& r = execution();
    if (!r.events.empty()) r.events.back().arguments[2] = memoryOrder;
}

void enter(const void* pc) {
    Races& races = execution().races;
    const auto index = static_cast<size_t>(me());
    if (races.chainAt.size() <= index) races.chainAt.resize(index + 1, kNone);
    const std::pair<int, const void*> node{races.chainAt[index], pc};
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
    races.chainAt[index] = races.chains[static_cast<size_t>(races.chainAt[index])].first;
}

void forget(std::uintptr_t begin, std::uintptr_t end) {
    forgetRange(execution().races, begin, end);
}

}  // namespace zylo::check::engine::races
