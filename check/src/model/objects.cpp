// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Platform objects: their lifetimes, the misuse of them, and their names.
//
// An object's life starts at its init, or at its first use when its memory
// holds one of the platform's static initializers (PTHREAD_MUTEX_INITIALIZER:
// how std::mutex and std::condition_variable begin), and ends at its destroy.
// A destroy also writes a mark into the object's memory, as the platform's
// own destroy writes to it: a later call that finds the mark uses a
// destroyed object, while one that finds a static initializer there again
// uses a new object made in the same place (a std::mutex built where another
// was, say).

#include "model/objects.h"

#include <pthread.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "model/execution.h"
#include "platform/calls.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"

namespace zylo::check::engine {
namespace {

constexpr std::uint64_t kDestroyedMark = 0x5a796c4465616421ULL;  // "!daeDlyZ"

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Mutex:
        return "mutex";
    case Kind::Cond:
        return "condition variable";
    case Kind::RwLock:
        return "read-write lock";
    case Kind::Once:
        return "once control";
    case Kind::Futex:
        return "futex word";
    case Kind::Semaphore:
        return "semaphore";
    case Kind::Barrier:
        return "barrier";
    case Kind::Spin:
        return "spin lock";
    }
    return "";
}

// How an object of `kind` is named: mutex#1, cond#2, ...
const char* kindPrefix(Kind kind) {
    switch (kind) {
    case Kind::Mutex:
        return "mutex#";
    case Kind::Cond:
        return "cond#";
    case Kind::RwLock:
        return "rwlock#";
    case Kind::Once:
        return "once#";
    case Kind::Futex:
        return "futex#";
    case Kind::Semaphore:
        return "sem#";
    case Kind::Barrier:
        return "pbarrier#";
    case Kind::Spin:
        return "spin#";
    }
    return "";
}

int& ordinalsOf(Execution& r, Kind kind) {
    switch (kind) {
    case Kind::Mutex:
        break;
    case Kind::Cond:
        return r.conds;
    case Kind::RwLock:
    case Kind::Once:
    case Kind::Futex:
    case Kind::Semaphore:
    case Kind::Barrier:
    case Kind::Spin:
        return r.kindCounts[static_cast<int>(kind)];
    }
    return r.mutexes;
}

// Whether the bytes at `address` are those of `initializer`, compared as
// bytes: the platform's initializers are byte patterns. Only the object's
// fields are compared, not the whole union around them: where the union is
// larger (a mutex on arm64 is 48 bytes around 40 of fields), an initializer
// leaves the rest as it found it, garbage for an object on the stack.
template <typename Platform>
bool holds(const void* address, const Platform& initializer) {
    constexpr size_t kFields = sizeof initializer.__data;
    unsigned char bytes[kFields];
    std::memcpy(bytes, &initializer, kFields);
    return std::memcmp(address, bytes, kFields) == 0;
}

// The static initializer the memory at `address` holds, if any.
bool staticallyInitialized(const void* address, Kind kind, MutexType* type) {
    if (kind == Kind::Cond) {
        static const pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
        return holds(address, cond);
    }
    if (kind == Kind::RwLock) {
        static const pthread_rwlock_t plain = PTHREAD_RWLOCK_INITIALIZER;
        static const pthread_rwlock_t writers = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
        return holds(address, plain) || holds(address, writers);
    }
    if (kind != Kind::Mutex) return false;  // made by its init only
    // Only a mutex's memory is read as one: the other kinds may be smaller.
    static const pthread_mutex_t normal = PTHREAD_MUTEX_INITIALIZER;
    static const pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    static const pthread_mutex_t errorCheck = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
    *type = holds(address, normal)       ? MutexType::Normal
            : holds(address, recursive)  ? MutexType::Recursive
            : holds(address, errorCheck) ? MutexType::ErrorCheck
                                         : *type;
    return holds(address, normal) || holds(address, recursive) || holds(address, errorCheck);
}

Object& begin(const void* address, Kind kind, MutexType type, clockid_t clock, bool implicit) {
    Execution& r = execution();
    Object& object = r.objects[address];
    object = Object{};
    object.kind = kind;
    object.alive = true;
    object.implicit = implicit;
    object.type = type;
    object.clock = clock;
    object.ordinal = ++ordinalsOf(r, kind);
    object.madeBy = me();
    return object;
}

// Whether `thread` is blocked in a call on the object of `kind` at `address`.
bool waitsFor(const Thread& thread, const void* address, Kind kind) {
    switch (thread.state) {
    case State::Waiting:
    case State::Reacquiring:
        return kind == Kind::Cond ? thread.cond == address : thread.mutex == address;
    case State::Locking:
    case State::ReadLocking:
    case State::WriteLocking:
    case State::OnceWaiting:
    case State::SemWaiting:
    case State::BarrierWaiting:
        return kind != Kind::Cond && thread.mutex == address;
    case State::Ready:
    case State::Joining:
    case State::Sleeping:
    case State::Done:
    case State::FutexWaiting:
    case State::Woken:
        break;
    }
    return false;
}

std::string whenDestroyed(const Object& object) {
    return "step " + std::to_string(object.endedAt) + " by " + threadName(object.endedBy);
}

// A platform object's own name: its label, or its kind and ordinal.
std::string plainName(const void* address) {
    const Execution& r = execution();
    const auto* label = r.labels.find(address);
    if (label != r.labels.end()) return label->second;
    const auto* found = r.objects.find(address);
    if (found == r.objects.end()) return "an unknown object";
    const Object& object = found->second;
    return kindPrefix(object.kind) + std::to_string(object.ordinal);
}

}  // namespace

Object* use(const void* address, Kind kind, int call) {
    Execution& r = execution();
    auto* found = r.objects.find(address);
    MutexType type = MutexType::Normal;
    const bool fresh = staticallyInitialized(address, kind, &type);
    if (found == r.objects.end() || (!found->second.alive && fresh)) {
        if (!fresh) {
            record(What::Unknown, call, address);
            fail(Failure::Misuse, threadName(me()) + " calls " + callName(call) + " on a " +
                                      kindName(kind) + " that was never initialised");
        }
        Object& object = begin(address, kind, type, CLOCK_REALTIME, true);
        object.madeAt = record(What::MadeImplicitly, call, address).step;
        return &object;
    }
    Object& object = found->second;
    if (!object.alive) {
        record(What::Dead, call, address).value = object.endedAt;
        fail(Failure::Misuse, threadName(me()) + " calls " + callName(call) + " on " +
                                  objectName(address) + ", which was destroyed at " +
                                  whenDestroyed(object));
    }
    if (object.kind != kind) {
        fail(Failure::Misuse, threadName(me()) + " calls " + callName(call) + " on " +
                                  objectName(address) + ", which is a " + kindName(object.kind));
    }
    return &object;
}

Object& adopt(const void* address, Kind kind, int call) {
    Object& object = begin(address, kind, MutexType::Normal, CLOCK_REALTIME, true);
    object.madeAt = record(What::MadeImplicitly, call, address).step;
    return object;
}

int make(const void* address, Kind kind, int call, MutexType type, clockid_t clock) {
    Execution& r = execution();
    countCall(call, address);
    auto* found = r.objects.find(address);
    if (found != r.objects.end() && found->second.alive && !found->second.implicit) {
        refuse(call, address);
        fail(Failure::Misuse, threadName(me()) + " calls " + callName(call) + " on " +
                                  objectName(address) + ", which is alive");
    }
    Object& object = begin(address, kind, type, clock, false);
    object.madeAt = record(What::Made, call, address).step;
    afterCall();
    return 0;
}

int end(const void* address, Kind kind, int call) {
    Execution& r = execution();
    countCall(call, address);
    Object& object = *use(address, kind, call);
    const std::string who = threadName(me());
    const int holder = !object.readers.empty() ? object.readers.front() : object.owner;
    if (kind != Kind::Cond && holder != kNobody) {
        refuse(call, address);
        fail(Failure::Misuse, who + " destroys " + objectName(address) + " while " +
                                  threadName(holder) + " holds it");
    }
    for (size_t i = 0; i < r.threads.size(); ++i) {
        if (waitsFor(r.threads[i], address, kind)) {
            refuse(call, address);
            fail(Failure::Misuse, who + " destroys " + objectName(address) + " while " +
                                      threadName(static_cast<int>(i)) + " waits " +
                                      (kind == Kind::Cond ? "on" : "for") + " it");
        }
    }
    object.alive = false;
    object.endedBy = me();
    object.endedAt = record(What::Destroyed, call, address).step;
    // A spin lock is an int: its mark is what fits.
    const size_t marked = kind == Kind::Spin ? sizeof(int) : sizeof kDestroyedMark;
    std::memcpy(const_cast<void*>(address), &kDestroyedMark, marked);
    afterCall();
    return 0;
}

void refuse(int call, const void* object) {
    record(What::Refused, call, object);
}

int refusedAs(int error, int call, const void* address) {
    refuse(call, address);
    afterCall();
    return error;
}

bool lockClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC;
}

bool validTime(const timespec& time) {
    return time.tv_nsec >= 0 && time.tv_nsec < kNanosPerSecond;
}

void notModelled(int call, const std::string& what) {
    countCall(call, nullptr);
    refuse(call, nullptr);
    fail(Failure::NotModelled, threadName(me()) + " calls " + callName(call) + what +
                                   ", which can block and which the checker does not model");
}

int stableId(const void* address) {
    if (address == nullptr) return kNone;
    const Execution& r = execution();
    const auto* found = r.objects.find(address);
    if (found == r.objects.end()) return kNone;
    return found->second.ordinal * kKinds + static_cast<int>(found->second.kind);
}

std::string stableName(int id) {
    for (const auto& entry : execution().objects) {
        if (stableId(entry.first) == id) return objectName(entry.first);
    }
    return kindPrefix(static_cast<Kind>(id % kKinds)) + std::to_string(id / kKinds);
}

std::string handleName(const void* handle) {
    const Execution& r = execution();
    const auto* label = r.labels.find(handle);
    if (label != r.labels.end()) return label->second;
    const int thread =
        threadById(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle)));
    if (thread != kNobody) return threadName(thread);
    const auto* found = r.handles.find(handle);
    if (found == r.handles.end()) return plainName(handle);
    switch (found->second.family) {
    case Family::Signal:
        return "signal#" + std::to_string(found->second.ordinal);
    case Family::Barrier:
        return "barrier#" + std::to_string(found->second.ordinal);
    case Family::Mutex:
    case Family::Condition:
    case Family::None:
    case Family::Thread:
        break;
    }
    // The handle is the platform object itself.
    return plainName(handle);
}

std::string objectName(const void* address) {
    const Execution& r = execution();
    const auto* found = r.objects.find(address);
    if (found == r.objects.end()) return "an unknown object";
    const Object& object = found->second;
    if (object.handle != nullptr) {
        const auto* handle = r.handles.find(object.handle);
        const bool same = handle != r.handles.end() && (handle->second.family == Family::Mutex ||
                                                        handle->second.family == Family::Condition);
        return handleName(object.handle) + (same                         ? ""
                                            : object.kind == Kind::Mutex ? ".mutex"
                                                                         : ".cond");
    }
    return plainName(address);
}

std::string counted(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string secondsGiven(double seconds) {
    std::ostringstream text;
    text << std::setprecision(3) << seconds << " s";
    return text.str();
}

std::string threadName(int index) {
    if (index == kNobody) return "nobody";
    const Execution& r = execution();
    const Thread& thread = r.threads[static_cast<size_t>(index)];
    if (!thread.name.empty()) return thread.name;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a thread is labelled by its pthread_t
    const auto* label = r.labels.find(reinterpret_cast<const void*>(thread.id));
    if (label != r.labels.end()) return label->second;
    return index == 0 ? "main" : "thread#" + std::to_string(thread.ordinal);
}

int threadById(unsigned long id) {
    const Execution& r = execution();
    for (size_t i = 0; i < r.threads.size(); ++i) {
        if (r.threads[i].id == id) return static_cast<int>(i);
    }
    return kNobody;
}

void noteFailure(Failure failure, const std::string& message, const std::string& details) {
    Execution& r = execution();
    if (r.failed) return;
    r.failed = true;
    r.failure = failure;
    r.message = message;
    r.details = details;
    Event event;
    event.what = What::Violation;
    event.step = r.step;
    event.thread = modelled() || me() != kNobody ? me() : kNobody;
    event.time = r.now;
    r.events.push_back(event);
}

void fail(Failure failure, const std::string& message, const std::string& details) {
    noteFailure(failure, message, details);
    stopHere();
}

}  // namespace zylo::check::engine
