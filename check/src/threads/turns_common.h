// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the files that carry the modelled threads share (turns.cpp,
// workers.cpp, carrier.cpp): the worker record, the pool's and the carrier's
// state, and the calls one makes into another. Internal to threads/.

#ifndef ZYLO_CHECK_SRC_THREADS_TURNS_COMMON_H
#define ZYLO_CHECK_SRC_THREADS_TURNS_COMMON_H

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/execution.h"
#include "threads/baton.h"
#include "threads/context.h"

// Whether AddressSanitizer is built in; the files that call its interface
// include it themselves.
#if defined(__SANITIZE_ADDRESS__)
#define ZYLO_CHECK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYLO_CHECK_ADDRESS_SANITIZER 1
#endif
#endif
// AddressSanitizer finds the running thread through the thread pointer, so
// a carried thread is its worker to it, and runs on the stack the sanitizer
// knows for the worker: a switch needs none of the annotations a switch
// between stacks of one thread would. What it does need is the leak
// check's view of a parked worker (lend) and the guard zones of frames
// that never returned cleared (dropFrames).

namespace zylo::check::engine {

struct Session;

// A real thread kept for the whole program, which lends the modelled thread
// it carries its stack and thread pointer.
struct Worker {
    pthread_t thread{};
    Baton baton;
    Session* session = nullptr;
    int index = kNobody;   // the modelled thread it carries
    size_t stackSize = 0;  // as the thread asked; 0: the platform's default
    // The stack its fault handler runs on, mapped before its thread started.
    void* signalStack = nullptr;
    // Its stack, for the keys of memory on it (memory.cpp), and the guard
    // below it.
    std::uintptr_t stackLow = 0;
    std::uintptr_t stackHigh = 0;
    size_t guardSize = 0;
    // Carried: where its thread's stack starts, below the frames the worker
    // parks in; the thread's registers and thread pointer while another
    // runs; the signal mask the thread has. And the worker's word that it
    // noted its stack (carried: all that, and parked).
    char* top = nullptr;
    Context context;
    sigset_t mask{};
    Baton lent;
};

// Carried: the exploring thread runs the modelled ones itself, each as a
// context switched to from its own.
struct Carrier {
    pthread_t thread{};  // the exploring thread, for the stall watch's signal
    Context home;        // its own, while it carries a modelled thread
    sigset_t mask{};     // its own, which the body starts with
    sigset_t applied{};  // the modelled one the kernel has for it now, as asked
};

struct Watchdog;

// turns.cpp: the worker the calling thread is, if it is one; whether the
// checker's own code runs on it; where an ended thread leaves its
// registers; the life of a modelled thread, on its worker.
extern thread_local Worker* myWorker;
extern thread_local bool insideChecker;
extern Context finished;
void runThread(Worker& worker);

// workers.cpp: the workers free to carry a thread; a real thread started
// and detached (on the one processor, if pinned); an idle worker whose
// stack is of the size asked for, or a new one. Each gives 0, or the error
// number of the thread or the memory that could not be had.
extern std::vector<Worker*> idleWorkers;
int startReal(void* (*routine)(void*), void* argument, size_t stackSize, pthread_t& thread);
int workerFor(size_t stackSize, Worker*& found);

// carrier.cpp: the exploring thread as the carrier, and the stall watch's
// watchdog; the platform's pthread_sigmask; a switch to a worker's thread;
// a carried thread's frames let go; an execution run from its first thread.
extern Carrier carrier;
extern Watchdog* watchdog;
using MaskCall = int(int, const sigset_t*, sigset_t*);
MaskCall* realMask();
void runCarried(Context& from, Worker& to);
void dropFrames(const Worker& worker);
void runExecution(Session& s, Worker& first);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_TURNS_COMMON_H
