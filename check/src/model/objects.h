// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Platform objects in the model: their lifetimes, misuse, refusals and names,
// and the failures an execution ends with.

#ifndef ZYLO_CHECK_SRC_MODEL_OBJECTS_H
#define ZYLO_CHECK_SRC_MODEL_OBJECTS_H

#include <time.h>

#include <string>

#include "model/execution.h"
#include "zylo_check.h"

namespace zylo::check::engine {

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

// How a lock or semaphore call waits: until it has the lock, not at all, or
// until a deadline on a clock.
namespace model {
enum class LockWait { Blocking, Try, Timed };
}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_OBJECTS_H
