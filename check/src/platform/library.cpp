// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The library's own calls, as the user wrote them, for the trace.
//
// The checker defines each function of zylo_common.h in the program, as it
// defines the platform calls: on a modelled thread it notes the call with its
// arguments, counts the platform calls made inside it (so that the decisions
// inside a library call know they follow the library's code, not the
// user's), and forwards to the library's own function, found through the
// loader as the next definition. Elsewhere it only forwards. The library
// itself is the shipped one, unchanged.

#include <string>

#include "model/execution.h"
#include "model/objects.h"
#include "platform/calls.h"
#include "platform/linked.h"
#include "report/trace.h"
#include "search/schedule.h"
#include "search/session.h"
#include "threads/turns.h"
#include "zylo_common.h"

namespace zylo::check::engine {
namespace {

// How an argument is shown.
enum class Shape {
    None,
    Handle,     // a handle by its name
    NewHandle,  // the address of the caller's handle variable: &name
    Number,     // a count or a timeout
    Pointer,    // an out-parameter, shown as such
    Routine,    // a thread's routine and its argument
};

struct Function {
    const char* name;
    const char* symbol;  // the exported, mangled name
    Family family;       // what an Init makes
    Shape shapes[3];
};

enum Library {
    kMutexInit,
    kMutexDeInit,
    kMutexLock,
    kMutexTryLock,
    kMutexUnlock,
    kSignalInit,
    kSignalWait,
    kSignalSet,
    kSignalBroadcast,
    kSignalDeInit,
    kConditionInit,
    kConditionWait,
    kConditionSet,
    kConditionBroadcast,
    kConditionDeInit,
    kBarrierInit,
    kBarrierWait,
    kBarrierDeInit,
    kThreadCreate,
    kThreadJoin,
    kThreadExit,
    kThreadRelease,
    kThreadGetHandle,
    kNumberOfCores,
    kSleep,
    kGetTime,
    kLibraryCount,
};

constexpr Shape kH = Shape::Handle;
constexpr Shape kNew = Shape::NewHandle;
constexpr Shape kN = Shape::Number;
constexpr Shape kP = Shape::Pointer;
constexpr Shape kNo = Shape::None;
constexpr Shape kR = Shape::Routine;

constexpr Function kFunctions[kLibraryCount] = {
    {"zylMutexInit", "_Z12zylMutexInitPPv", Family::Mutex, {kNew, kNo, kNo}},
    {"zylMutexDeInit", "_Z14zylMutexDeInitPv", Family::None, {kH, kNo, kNo}},
    {"zylMutexLock", "_Z12zylMutexLockPv", Family::None, {kH, kNo, kNo}},
    {"zylMutexTryLock", "_Z15zylMutexTryLockPv", Family::None, {kH, kNo, kNo}},
    {"zylMutexUnlock", "_Z14zylMutexUnlockPv", Family::None, {kH, kNo, kNo}},
    {"zylSignalInit", "_Z13zylSignalInitPPv", Family::Signal, {kNew, kNo, kNo}},
    {"zylSignalWait", "_Z13zylSignalWaitPvj", Family::None, {kH, kN, kNo}},
    {"zylSignalSet", "_Z12zylSignalSetPv", Family::None, {kH, kNo, kNo}},
    {"zylSignalBroadcast", "_Z18zylSignalBroadcastPv", Family::None, {kH, kNo, kNo}},
    {"zylSignalDeInit", "_Z15zylSignalDeInitPv", Family::None, {kH, kNo, kNo}},
    {"zylConditionInit", "_Z16zylConditionInitPPv", Family::Condition, {kNew, kNo, kNo}},
    {"zylConditionWait", "_Z16zylConditionWaitPvS_j", Family::None, {kH, kH, kN}},
    {"zylConditionSet", "_Z15zylConditionSetPv", Family::None, {kH, kNo, kNo}},
    {"zylConditionBroadcast", "_Z21zylConditionBroadcastPv", Family::None, {kH, kNo, kNo}},
    {"zylConditionDeInit", "_Z18zylConditionDeInitPv", Family::None, {kH, kNo, kNo}},
    {"zylBarrierInit", "_Z14zylBarrierInitPPvi", Family::Barrier, {kNew, kN, kNo}},
    {"zylBarrierWaitForThreads", "_Z24zylBarrierWaitForThreadsPv", Family::None, {kH, kNo, kNo}},
    {"zylBarrierDeInit", "_Z16zylBarrierDeInitPv", Family::None, {kH, kNo, kNo}},
    {"zylThreadCreate", "_Z15zylThreadCreatePFiPvES_PS_", Family::Thread, {kR, kR, kNew}},
    {"zylThreadJoin", "_Z13zylThreadJoinPvPi", Family::None, {kH, kP, kNo}},
    {"zylThreadExit", "_Z13zylThreadExiti", Family::None, {kN, kNo, kNo}},
    {"zylThreadRelease", "_Z16zylThreadReleasePv", Family::None, {kH, kNo, kNo}},
    {"zylThreadGetHandle", "_Z18zylThreadGetHandlev", Family::None, {kNo, kNo, kNo}},
    {"zylNumberOfCores", "_Z16zylNumberOfCoresv", Family::None, {kNo, kNo, kNo}},
    {"zylSleep", "_Z8zylSleepi", Family::None, {kN, kNo, kNo}},
    {"zylGetTime", "_Z10zylGetTimePm", Family::None, {kP, kNo, kNo}},
};

std::atomic<void*> resolved[kLibraryCount];

// The library's own definition of `function`, of the wrapper's type.
template <typename Wrapper>
Wrapper* library(Library function, Wrapper* /*wrapper*/) {
    void* address = resolved[function].load(std::memory_order_acquire);
    if (address == nullptr) {
        address = calls::nextDefinition(kFunctions[function].symbol, nullptr);
        resolved[function].store(address, std::memory_order_release);
    }
    return reinterpret_cast<Wrapper*>(address);
}

long asNumber(const void* pointer) {
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer));
}

const void* asPointer(long number) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the argument was stored as a number
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(number));
}

// Notes the start of a library call on a modelled thread.
void begin(Library function, long a, long b, long c) {
    const Inside inside;
    countEvent();
    Event& event = record(What::LibraryBegins, kLibraryCallBase + function);
    event.arguments[0] = a;
    event.arguments[1] = b;
    event.arguments[2] = c;
    Thread& thread = execution().thread(me());
    ++thread.libraryDepth;
    thread.libraryCalls = 0;
}

// Notes its return; an Init that made a handle gives it its family, and the
// platform objects made inside the call are the handle's.
void finish(Library function, long result, const void* made, int firstStep) {
    const Inside inside;
    Execution& r = execution();
    --r.thread(me()).libraryDepth;
    const Family family = kFunctions[function].family;
    if (made != nullptr && family != Family::None && family != Family::Thread) {
        Handle& handle = r.handles[made];
        handle.family = family;
        handle.ordinal = ++r.familyCounts[static_cast<int>(family)];
        for (auto& entry : r.objects) {
            if (entry.second.madeAt > firstStep && entry.second.madeBy == me()) {
                entry.second.handle = made;
            }
        }
    }
    // The begin line shows the new handle's name, now that it has one, and
    // the return line the same arguments.
    long arguments[3] = {};
    for (auto event = r.events.rbegin(); event != r.events.rend(); ++event) {
        if (event->what != What::LibraryBegins || event->thread != me()) continue;
        for (int i = 0; i < 3; ++i) {
            if (kFunctions[function].shapes[i] == Shape::NewHandle) {
                event->arguments[i] = asNumber(made);
            }
            arguments[i] = event->arguments[i];
        }
        break;
    }
    Event& event = record(What::LibraryReturns, kLibraryCallBase + function);
    event.value = result;
    for (int i = 0; i < 3; ++i)
        event.arguments[i] = arguments[i];
}

// Runs `call` as library function `function` with the arguments shown as
// `a`, `b`, `c`; `made` gives the handle an Init stored, afterwards.
template <typename Call, typename Made>
auto traced(Library function, long a, long b, long c, Call call, Made made) -> decltype(call()) {
    if (!modelled()) return call();
    const int firstStep = execution().step;
    begin(function, a, b, c);
    const auto result = call();
    finish(function, static_cast<long>(result), result == 0 ? made() : nullptr, firstStep);
    return result;
}

const void* none() {
    return nullptr;
}

template <typename Call>
auto traced(Library function, long a, long b, long c, Call call) -> decltype(call()) {
    return traced(function, a, b, c, call, none);
}

long handleArgument(void* handle) {
    return asNumber(handle);
}

long number(long value) {
    return value;
}

}  // namespace

std::string libraryCallName(int call) {
    const int index = call - kLibraryCallBase;
    return index >= 0 && index < kLibraryCount ? kFunctions[index].name : "a library call";
}

namespace {

// How argument `index` of `function`, of `value`, reads in the trace.
std::string argumentText(const Function& function, int index, long value) {
    switch (function.shapes[index]) {
    case Shape::Handle:
        return value == 0 ? "nullptr" : handleName(asPointer(value));
    case Shape::NewHandle:
        if (function.family == Family::Thread) {
            const int thread = threadById(static_cast<unsigned long>(value));
            return thread == kNobody ? "&thread" : "&" + threadName(thread);
        }
        return value == 0 ? "&handle" : "&" + handleName(asPointer(value));
    case Shape::Number:
        return std::to_string(value);
    case Shape::Pointer:
        return value == 0 ? "nullptr" : "&...";
    case Shape::Routine:
        return index == 0 ? "routine" : "arg";
    case Shape::None:
        break;
    }
    return "";
}

}  // namespace

std::string libraryCallText(const Event& event) {
    const Function& function = kFunctions[event.call - kLibraryCallBase];
    std::string text = std::string(function.name) + "(";
    for (int i = 0; i < 3 && function.shapes[i] != Shape::None; ++i)
        text += (i > 0 ? ", " : "") + argumentText(function, i, event.arguments[i]);
    return text + ")";
}

const int kLibraryCallsLinked = 1;

}  // namespace zylo::check::engine

namespace {

namespace engine = zylo::check::engine;
using engine::handleArgument;
using engine::library;
using engine::number;
using engine::traced;

}  // namespace

// The library's functions, in the order of zylo_common.h.

int zylMutexInit(void** handle) {
    return traced(
        engine::kMutexInit, 0, 0, 0,
        [&] { return library(engine::kMutexInit, zylMutexInit)(handle); }, [&] { return *handle; });
}

int zylMutexDeInit(void* handle) {
    return traced(engine::kMutexDeInit, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kMutexDeInit, zylMutexDeInit)(handle); });
}

int zylMutexLock(void* handle) {
    return traced(engine::kMutexLock, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kMutexLock, zylMutexLock)(handle); });
}

int zylMutexTryLock(void* handle) {
    return traced(engine::kMutexTryLock, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kMutexTryLock, zylMutexTryLock)(handle); });
}

int zylMutexUnlock(void* handle) {
    return traced(engine::kMutexUnlock, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kMutexUnlock, zylMutexUnlock)(handle); });
}

int zylSignalInit(void** handle) {
    return traced(
        engine::kSignalInit, 0, 0, 0,
        [&] { return library(engine::kSignalInit, zylSignalInit)(handle); },
        [&] { return *handle; });
}

int zylSignalWait(void* handle, unsigned int timeoutMs) {
    return traced(engine::kSignalWait, handleArgument(handle), number(timeoutMs), 0,
                  [&] { return library(engine::kSignalWait, zylSignalWait)(handle, timeoutMs); });
}

int zylSignalSet(void* handle) {
    return traced(engine::kSignalSet, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kSignalSet, zylSignalSet)(handle); });
}

int zylSignalBroadcast(void* handle) {
    return traced(engine::kSignalBroadcast, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kSignalBroadcast, zylSignalBroadcast)(handle); });
}

int zylSignalDeInit(void* handle) {
    return traced(engine::kSignalDeInit, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kSignalDeInit, zylSignalDeInit)(handle); });
}

int zylConditionInit(void** handle) {
    return traced(
        engine::kConditionInit, 0, 0, 0,
        [&] { return library(engine::kConditionInit, zylConditionInit)(handle); },
        [&] { return *handle; });
}

int zylConditionWait(void* cond, void* mutex, unsigned int timeoutMs) {
    return traced(
        engine::kConditionWait, handleArgument(cond), handleArgument(mutex), number(timeoutMs),
        [&] { return library(engine::kConditionWait, zylConditionWait)(cond, mutex, timeoutMs); });
}

int zylConditionSet(void* cond) {
    return traced(engine::kConditionSet, handleArgument(cond), 0, 0,
                  [&] { return library(engine::kConditionSet, zylConditionSet)(cond); });
}

int zylConditionBroadcast(void* cond) {
    return traced(engine::kConditionBroadcast, handleArgument(cond), 0, 0, [&] {
        return library(engine::kConditionBroadcast, zylConditionBroadcast)(cond);
    });
}

int zylConditionDeInit(void* cond) {
    return traced(engine::kConditionDeInit, handleArgument(cond), 0, 0,
                  [&] { return library(engine::kConditionDeInit, zylConditionDeInit)(cond); });
}

int zylBarrierInit(void** handle, int count) {
    return traced(
        engine::kBarrierInit, 0, number(count), 0,
        [&] { return library(engine::kBarrierInit, zylBarrierInit)(handle, count); },
        [&] { return *handle; });
}

int zylBarrierWaitForThreads(void* handle) {
    return traced(engine::kBarrierWait, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kBarrierWait, zylBarrierWaitForThreads)(handle); });
}

int zylBarrierDeInit(void* handle) {
    return traced(engine::kBarrierDeInit, handleArgument(handle), 0, 0,
                  [&] { return library(engine::kBarrierDeInit, zylBarrierDeInit)(handle); });
}

int zylThreadCreate(ThreadEntry routine, void* arg, void** thread) {
    return traced(
        engine::kThreadCreate, 1, 1, 0,
        [&] { return library(engine::kThreadCreate, zylThreadCreate)(routine, arg, thread); },
        [&] { return *thread; });
}

int zylThreadJoin(void* thread, int* exitCode) {
    return traced(engine::kThreadJoin, handleArgument(thread), exitCode != nullptr ? 1 : 0, 0,
                  [&] { return library(engine::kThreadJoin, zylThreadJoin)(thread, exitCode); });
}

void zylThreadExit(int exitCode) {
    if (zylo::check::modelled()) {
        zylo::check::engine::Inside inside;
        zylo::check::engine::record(zylo::check::engine::What::LibraryBegins,
                                    zylo::check::engine::kLibraryCallBase + engine::kThreadExit)
            .arguments[0] = exitCode;
    }
    library(engine::kThreadExit, zylThreadExit)(exitCode);
    __builtin_unreachable();
}

int zylThreadRelease(void* thread) {
    return traced(engine::kThreadRelease, handleArgument(thread), 0, 0,
                  [&] { return library(engine::kThreadRelease, zylThreadRelease)(thread); });
}

void* zylThreadGetHandle() {
    return library(engine::kThreadGetHandle, zylThreadGetHandle)();
}

int zylNumberOfCores() {
    return traced(engine::kNumberOfCores, 0, 0, 0,
                  [&] { return library(engine::kNumberOfCores, zylNumberOfCores)(); });
}

unsigned int zylSleep(int seconds) {
    return traced(engine::kSleep, number(seconds), 0, 0,
                  [&] { return library(engine::kSleep, zylSleep)(seconds); });
}

int zylGetTime(unsigned long* microseconds) {
    return traced(engine::kGetTime, microseconds != nullptr ? 1 : 0, 0, 0,
                  [&] { return library(engine::kGetTime, zylGetTime)(microseconds); });
}
