// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The reduced search's touch table: what each kind of event touches, and
// under which key.

#include <cstdint>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "search/footprint.h"
#include "search/reduce.h"
#include "search/reduce_common.h"
#include "search/session.h"

namespace zylo::check::engine::reduce {
namespace {

// Keys of the touched objects that are no platform object.
constexpr int kThreadKeys = 1 << 28;  // + thread index
constexpr int kClock = -2;
constexpr int kMutexOrdinals = -3;  // the counters that name new objects
constexpr int kCondOrdinals = -4;
constexpr int kThreadOrdinals = -5;

int objectKey(const void* address) {
    return stableId(address);
}

void touch(Footprint& footprint, int object, Access access) {
    if (object == kNone) return;
    footprint.push_back(Touch{object, access});
}

// What an event touches, besides the thread that made it: the object it
// acts on, the mutex a wait releases or returns holding, the counter that
// names new objects of its kind, the clock, the thread it joins or releases,
// its own thread, the counter that names new threads.
enum class Target : std::uint8_t {
    None,
    Object,
    Object2,
    Ordinals,
    Clock,
    Other,
    Self,
    ThreadOrdinals,
    Memory
};

struct Rule {
    Target target = Target::None;
    Access access = Access::Read;
    Target second = Target::None;
    Access secondAccess = Access::Read;
};

// The touch table: what each kind of event reads and writes. Every kind has
// its row, and a kind added later fails the build here until it has one, so
// that no kind of step is taken to commute with everything by omission.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr Rule ruleOf(What what) {
    switch (what) {
    case What::Made:
    case What::MadeImplicitly:
        return {Target::Ordinals, Access::Write, Target::Object, Access::Write};
    case What::Destroyed:
    case What::Wakes:
    case What::WakesAll:
    case What::WakesNobody:
    case What::WakesSpuriously:
        return {Target::Object, Access::Write};
    case What::Acquired:
        return {Target::Object, Access::Acquire};
    case What::Released:
        return {Target::Object, Access::Release};
    case What::Blocked:
    case What::Busy:
    case What::Refused:
        return {Target::Object, Access::Probe};
    case What::Unknown:
    case What::Dead:
        // A use of an object never made or already destroyed: it reads that
        // the object is not alive, which its init or destroy changes.
        return {Target::Object, Access::Read};
    case What::Waits:
        return {Target::Object, Access::Write, Target::Object2, Access::Release};
    case What::TimesOut:
        return {Target::Object, Access::Write, Target::Clock, Access::Advance};
    case What::Returns:
        // Ordered after the wake-up that let it out (see orderedBefore()),
        // not by the condition: it no longer touches the queue.
        return {Target::Object2, Access::Acquire};
    case What::Started:
        return {Target::ThreadOrdinals, Access::Write};
    case What::Joins:
        return {Target::Other, Access::Probe};
    case What::Joined:
    case What::Detached:
        return {Target::Other, Access::Write};
    case What::Ends:
        return {Target::Self, Access::Release};
    case What::ReadsClock:
    case What::Sleeps:
        return {Target::Clock, Access::Read};
    case What::WakesUp:
        return {Target::Clock, Access::Advance};
    case What::Exits:
        // pthread_exit: the thread's end, which follows as Ends, is the touch.
    case What::Yields:
        // Only the schedule changes; the options of the next decision show it.
    case What::Log:
        // The platform log is written, never read, by the code under check.
    case What::Chooses:
        // An input of the calling thread's own.
    case What::LibraryBegins:
    case What::LibraryReturns:
    case What::Runs:
    case What::Violation:
        // Lines of the trace: the platform calls they frame are the touches.
        return {};
    case What::AtomicLoad:
        return {Target::Memory, Access::Read};
    case What::AtomicStore:
    case What::AtomicUpdate:
        return {Target::Memory, Access::Write};
    case What::AtomicFence:
        // An acquire or release fence changes only its own thread's clocks
        // (memory/races.cpp); a sequentially consistent one also what they
        // all share (touchesOf).
        return {};
    case What::AcquiredInTime:
        // Refused, or blocked and then timed out, before the holder's release.
        return {Target::Object, Access::Acquire, Target::Object, Access::Probe};
    case What::ReadAcquired:
    case What::ReadReleased:
    case What::ReadBlocked:
        // Reads commute with each other, and conflict with a write lock's
        // acquire (and a timed or try one's refusal) and release.
        return {Target::Object, Access::Probe};
    case What::WriteBlocked:
    case What::WriteBusy:
        // Made so by a writer or by readers.
        return {Target::Object, Access::Write};
    case What::OnceDone:
    case What::OnceBlocked:
        // What a run's start or end changes; two such calls commute.
        return {Target::Object, Access::Read};
    case What::OnceRuns:
    case What::OnceFinished:
    case What::OnceAbandoned:
        return {Target::Object, Access::Write};
    case What::FutexWaits:
        // The word it compared, too, for code built for the check.
        return {Target::Object, Access::Write, Target::Memory, Access::Read};
    case What::FutexAgain:
        return {Target::Object, Access::Read, Target::Memory, Access::Read};
    case What::FutexWakes:
    case What::FutexWakesNobody:
    case What::SemTaken:
    case What::SemBlocked:
    case What::SemPosted:
        // A wake changes the futex's queue; a semaphore's calls each change
        // its value, or depend on it being 0.
        return {Target::Object, Access::Write};
    case What::SemBusy:
    case What::SemRead:
        return {Target::Object, Access::Read};
    case What::BarrierWaits:
    case What::BarrierOpens:
        return {Target::Object, Access::Write};
    }
    return {Target::Object, Access::Write};  // not reached: every kind has its row
}
#pragma GCC diagnostic pop

int targetKey(const Execution& r, const Event& event, Target target) {
    switch (target) {
    case Target::None:
        return kNone;
    case Target::Object:
        return objectKey(event.object);
    case Target::Object2:
        return objectKey(event.object2);
    case Target::Ordinals: {
        const auto* const found = r.objects.find(event.object);
        const bool cond = found != r.objects.end() && found->second.kind == Kind::Cond;
        return cond ? kCondOrdinals : kMutexOrdinals;
    }
    case Target::Clock:
        return kClock;
    case Target::Other:
        return event.other == kNobody ? kNone : kThreadKeys + event.other;
    case Target::Self:
        return kThreadKeys + event.thread;
    case Target::ThreadOrdinals:
        return kThreadOrdinals;
    case Target::Memory:
        return static_cast<int>(event.value);
    }
    return kNone;
}

// The instrumentation's sequentially consistent memory order.
constexpr long kSequentialOrder = 5;

}  // namespace

// What one event of the trace did, as touches.
void touchesOf(const Execution& r, const Event& event, Footprint& footprint) {
    const Rule rule = ruleOf(event.what);
    touch(footprint, targetKey(r, event, rule.target), rule.access);
    touch(footprint, targetKey(r, event, rule.second), rule.secondAccess);
    // A try-lock that took the mutex would have been refused before the
    // holder's unlock: unlike a lock, which waits for it, it does not
    // commute with a release.
    if (event.what == What::Acquired && event.call == static_cast<int>(calls::Call::MutexTrylock))
        touch(footprint, objectKey(event.object), Access::Probe);
    // A poll of the clock that let time pass moved it.
    if (event.what == What::ReadsClock && event.arguments[0] != 0)
        touch(footprint, kClock, Access::Advance);
    // Sequentially consistent fences keep one order among them, and take in
    // what every sequentially consistent store before them stored; each
    // sequentially consistent access reads what the fences before it saw (an
    // access's order against another of the same atomic is that atomic's).
    const bool access = event.what == What::AtomicLoad || event.what == What::AtomicStore ||
                        event.what == What::AtomicUpdate;
    const bool sequential =
        event.arguments[2] == kSequentialOrder && session().options.memory == MemoryModel::Cxx;
    if (sequential && event.what == What::AtomicFence)
        touch(footprint, kSequentialKey, Access::Write);
    if (sequential && access) touch(footprint, kSequentialKey, Access::Read);
}

void touchesOfPending(const Execution& r, int thread, Footprint& footprint) {
    const Thread& stopped = r.threads[static_cast<size_t>(thread)];
    if (stopped.pendingMutex != nullptr && disabled(r, thread))
        touch(footprint, objectKey(stopped.pendingMutex), Access::Await);
    // A deadline the step left its thread waiting for holds back the
    // timeouts of later ones (search/schedule.cpp): it reads the clock that
    // their time passing moves.
    const bool blocked = stopped.state != State::Ready && stopped.state != State::Done;
    if (blocked && stopped.timed) touch(footprint, kClock, Access::Read);
}

bool touchedSince(const Execution& r, size_t from, int thread, const void* object) {
    const int key = object == nullptr ? kClock : objectKey(object);
    const Access timeout = object == nullptr ? Access::Advance : Access::Write;
    Footprint touched;
    for (size_t e = from; e < r.events.size(); ++e) {
        const Event& event = r.events[e];
        if (event.thread == thread || event.thread == kNobody) continue;
        // A lock that blocks does nothing to the mutex; and where the
        // reduced search holds such a thread back, no event shows it.
        if (event.what == What::Blocked) continue;
        touched.clear();
        touchesOf(r, event, touched);
        for (const Touch& touch : touched) {
            if (touch.object == key && conflict(touch.access, timeout)) return true;
        }
    }
    return false;
}

}  // namespace zylo::check::engine::reduce
