// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The carriers of the modelled threads: the workers that lend them stacks and
// identities, the exploring thread that carries them, and whose turn it is.

#ifndef ZYLO_CHECK_SRC_THREADS_TURNS_H
#define ZYLO_CHECK_SRC_THREADS_TURNS_H

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zylo::check::engine {

struct Session;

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
// the turn. 0, or the error number when no worker with the stack the thread
// asked for can be had (the platform is out of threads or memory).
int startThread(Session& s, int index);
// Why thread `index` cannot start, from startThread's error: the message of
// the execution's failure.
std::string cannotStart(const Session& s, int index, int error);
// Carried: starts the stall watch's watchdog, unless one runs or the options
// ask for none. 0, or the error number when its thread cannot start; and
// why, for the failure's message.
int watchStalls(const Session& s);
std::string cannotWatch(int error);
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
// What the worker of modelled thread `index` lends it in this execution, as
// a thread's attributes give it: the worker's handle, and the stretch of the
// worker's stack the thread runs on (its lowest address and size) with the
// guard below it.
struct Lender {
    pthread_t thread{};
    void* stack = nullptr;
    std::size_t stackSize = 0;
    std::size_t guardSize = 0;
};
// False when the thread has no worker.
bool lenderOf(const Session& s, int index, Lender& lender);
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

// Thrown by a modelled pthread_exit to end the thread's body.
struct ThreadExit {
    void* value;
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_TURNS_H
