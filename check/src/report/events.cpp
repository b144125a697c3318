// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The events as they are recorded (cheaply, with numbers), and how one reads
// in the reports: its call as written, what happened, the virtual time.

#include <cerrno>
#include <iomanip>
#include <sstream>
#include <string>

#include "memory/memory.h"
#include "model/execution.h"
#include "model/objects.h"
#include "model/time.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

std::string resultText(long value) {
    switch (value) {
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EBUSY:
        return "EBUSY";
    case EDEADLK:
        return "EDEADLK";
    case EINVAL:
        return "EINVAL";
    case ESRCH:
        return "ESRCH";
    default:
        return std::to_string(value);
    }
}

// Who holds a read-write lock that refused a writer.
std::string holders(const Event& event) {
    if (event.other != kNobody) return "held for writing by " + threadName(event.other);
    return "held for reading by " + std::to_string(event.value) +
           (event.value == 1 ? " reader" : " readers");
}

}  // namespace

// Where an atomic load read an older store than the newest: which store,
// and the newest it did not read.
std::string olderRead(const Event& event) {
    if (event.from == kNone) return "";
    const std::string store = event.from == 0 ? "the value before any store"
                                              : "the store at step " + std::to_string(event.from);
    return " from " + store + ", not the newest (step " + std::to_string(event.newest) + ")";
}

// Where a store went before another in its atomic's modification order.
// (A read-modify-write goes right after the store it read, which
// olderRead names.)
std::string placedBefore(const Event& event) {
    if (event.what != What::AtomicStore || event.newest == kNone) return "";
    return ", ordered before the store at step " + std::to_string(event.newest);
}

std::string outcome(const Event& event) {
    auto other = [&] { return threadName(event.other); };
    switch (event.what) {
    case What::Made:
        return "made";
    case What::MadeImplicitly:
        return "made by its static initializer";
    case What::Destroyed:
        return "destroyed";
    case What::Acquired:
        return "acquired";
    case What::Blocked:
        return "blocks: held by " + other();
    case What::Released:
        return "released";
    case What::Busy:
        return "EBUSY: held by " + other();
    case What::Waits:
        return "waits, releasing " + objectName(event.object2);
    case What::Wakes:
        return "wakes " + other();
    case What::WakesNobody:
        return "wakes nobody: no waiter";
    case What::WakesAll:
        return "wakes every waiter (" + std::to_string(event.value) + ")";
    case What::TimesOut:
        return "times out";
    case What::WakesSpuriously:
        return "wakes spuriously";
    case What::Returns:
        if (event.object2 == nullptr) return "returns " + resultText(event.value);
        return "returns " + resultText(event.value) + ", holding " + objectName(event.object2);
    case What::Unknown:
        return "never initialised";
    case What::Dead:
        return "destroyed at step " + std::to_string(event.value);
    case What::Refused:
        return "not allowed";
    case What::Started:
        return "starts " + other();
    case What::Joins:
        return "blocks: " + other() + " has not ended";
    case What::Joined:
        return "joined " + other();
    case What::Detached:
        return "released " + other();
    case What::Exits:
        return "ends the thread";
    case What::Ends:
        return "the thread ends";
    case What::ReadsClock:
        return model::clockKind(static_cast<clockid_t>(event.value));
    case What::Sleeps:
        return event.value == kSleepsForEver ? "sleeps for ever"
                                             : "sleeps " + std::to_string(event.value) + " ms";
    case What::WakesUp:
        return "its sleep ends";
    case What::Yields:
        return "yields";
    case What::Log:
        return "\"" + execution().logs[static_cast<size_t>(event.value)] + "\"";
    case What::LibraryBegins:
        return "begins";
    case What::LibraryReturns:
        return "returns " + resultText(event.value);
    case What::Chooses:
        return "chooses " + std::to_string(event.value);
    case What::AtomicLoad:
        return "reads " + std::to_string(event.arguments[0]) + olderRead(event);
    case What::AtomicStore:
        return "writes " + std::to_string(event.arguments[0]) + placedBefore(event);
    case What::AtomicUpdate:
        return "reads " + std::to_string(event.arguments[0]) + olderRead(event) + ", writes " +
               std::to_string(event.arguments[1]) + placedBefore(event);
    case What::AcquiredInTime:
        return "acquired";
    case What::ReadAcquired:
        return "acquired for reading";
    case What::ReadReleased:
        return "released by a reader";
    case What::ReadBlocked:
        return "blocks: held for writing by " + other();
    case What::WriteBlocked:
        return "blocks: " + holders(event);
    case What::WriteBusy:
        return "EBUSY: " + holders(event);
    case What::OnceRuns:
        return "runs the routine";
    case What::OnceDone:
        return "run already";
    case What::OnceBlocked:
        return "blocks: " + other() + " runs the routine";
    case What::OnceFinished:
        return "the routine returned";
    case What::OnceAbandoned:
        return "the routine ended by an exception";
    case What::FutexWaits:
        return "waits";
    case What::FutexAgain:
        return "EAGAIN: the word holds " + std::to_string(event.arguments[0]);
    case What::FutexWakes:
        return "wakes " + std::to_string(event.value);
    case What::FutexWakesNobody:
        return "wakes nobody: no waiter";
    case What::SemTaken:
        return "taken";
    case What::SemBusy:
        return "EAGAIN: its value is 0";
    case What::SemBlocked:
        return "blocks: its value is 0";
    case What::SemPosted:
        return "posted: its value is " + std::to_string(event.value);
    case What::SemRead:
        return "reads " + std::to_string(event.value);
    case What::BarrierWaits:
        return "waits for " + std::to_string(event.value) + " more";
    case What::BarrierOpens:
        return "the last to come: lets the others out";
    case What::AtomicFence:
    case What::Runs:
    case What::Violation:
        break;
    }
    return "";
}

std::string callText(const Event& event) {
    if (event.what == What::LibraryBegins || event.what == What::LibraryReturns) {
        return libraryCallText(event);
    }
    std::string text = callName(event.call);
    const bool memory = event.call <= kAtomicLoadCall && event.call >= kAtomicFenceCall;
    if (event.object != nullptr)
        text += "(" +
                (memory ? memory::nameOf(event.object, event.place) : objectName(event.object)) +
                ")";
    return text;
}

std::string timeText(long long nanos) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(nanos) / 1e9 << " s";
    return text.str();
}

// Platform calls inside a library call that stay visible when folded.
bool explains(const Event& event) {
    switch (event.what) {
    case What::Blocked:
    case What::ReadBlocked:
    case What::WriteBlocked:
    case What::OnceBlocked:
    case What::FutexWaits:
    case What::SemBlocked:
    case What::BarrierWaits:
    case What::Waits:
    case What::TimesOut:
    case What::WakesSpuriously:
    case What::Unknown:
    case What::Dead:
    case What::Refused:
    case What::Log:
    case What::Joins:
    case What::Sleeps:
        return true;
    default:
        return false;
    }
}

namespace {
// Steps a thread that polls takes between two looks, at the clock or at an
// atomic: clock reads, yields, loads (a load that is not a spin ends a poll
// of the clock where it is taken) and tries that found a lock or semaphore
// taken, none of which changes anything another thread can see; the frames
// of a library call around them; and the scheduler's own events. Any other
// step ends a poll of either, and has an effect: a load after a lock is a
// look of its own, not a spin, though it read what the load before the lock
// read.
bool keepsPolling(What what) {
    switch (what) {
    case What::ReadsClock:
    case What::Yields:
    case What::AtomicLoad:
    case What::Busy:
    case What::WriteBusy:
    case What::SemBusy:
    case What::LibraryBegins:
    case What::LibraryReturns:
    case What::Runs:
    case What::Chooses:
        return true;
    default:
        return false;
    }
}

}  // namespace

Event& recordFor(int thread, What what, int call, const void* object) {
    Execution& r = execution();
    // Made in place: an event is a few cache lines.
    Event& event = r.events.emplace_back();
    event.what = what;
    const bool step = what != What::Runs && what != What::LibraryBegins &&
                      what != What::LibraryReturns && what != What::Chooses;
    event.step = step ? ++r.step : 0;
    event.thread = thread;
    event.call = call;
    event.object = object;
    event.time = r.now;
    event.depth = thread != kNobody ? r.thread(thread).libraryDepth : 0;
    if (thread != kNobody && !keepsPolling(what)) {
        Thread& self = r.thread(thread);
        self.polls = 0;
        ++self.looks;
        ++r.effects;
    }
    return event;
}

Event& record(What what, int call, const void* object) {
    return recordFor(me(), what, call, object);
}

std::string callName(int call) {
    if (call == kEndOfThread) return "(end)";
    if (call == kChooseCall) return "zylo::check::choose";
    if (call == kAtomicLoadCall) return "atomic load";
    if (call == kAtomicStoreCall) return "atomic store";
    if (call == kAtomicUpdateCall) return "atomic update";
    if (call == kAtomicFenceCall) return "atomic fence";
    if (call >= kLibraryCallBase) return libraryCallName(call);
    if (call == calls::kCallCount) return "__android_log_print";
    return calls::symbolOf(static_cast<calls::Call>(call));
}

std::string afterStep(int step) {
    return step == 0 ? "before step 1" : "after step " + std::to_string(step);
}

}  // namespace zylo::check::engine
