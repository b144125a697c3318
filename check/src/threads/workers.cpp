// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The pool of workers: the real threads that lend the modelled ones their
// stacks and thread pointers, made (or refused, when the platform has none
// to give), reused, set aside, and forgotten in a forked process; and the
// one processor they may be kept on.

#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/calls.h"
#include "search/session.h"
#include "threads/crash.h"
#include "threads/turns.h"
#include "threads/turns_common.h"

#ifdef ZYLO_CHECK_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace zylo::check::engine {

std::vector<Worker*> idleWorkers;

namespace {

std::vector<Worker*> abandonedWorkers;

// The processor everything runs on while exploring, if pinned.
bool pinned = false;
cpu_set_t pinnedTo;

// Room on a worker's stack for the frames it parks in, above its carried
// thread's stack.
constexpr std::size_t kParkedFrames = 16UL * 1024;

void noteStack(Worker& worker) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        worker.stackLow = reinterpret_cast<std::uintptr_t>(low);
        worker.stackHigh = worker.stackLow + size;
    }
    pthread_attr_getguardsize(&attributes, &worker.guardSize);
    pthread_attr_destroy(&attributes);
}

// Parks the worker for good once it has noted what the exploring thread
// needs to run its threads as it. Every signal is blocked first: a handler
// run here would write over the stack of the thread carried below.
[[noreturn]] void lend(Worker& worker) {
    sigset_t all;
    sigfillset(&all);
    realMask()(SIG_SETMASK, &all, nullptr);
    worker.context.threadPointer = currentThreadPointer();
    worker.top = static_cast<char*>(__builtin_frame_address(0)) - kParkedFrames;
#ifdef ZYLO_CHECK_ADDRESS_SANITIZER
    // The leak check reads a parked thread's stack above where it parks
    // only; its carried thread's frames lie below.
    const std::uintptr_t below = reinterpret_cast<std::uintptr_t>(worker.top) - worker.stackLow;
    __lsan_register_root_region(worker.top - below, below);
#endif
    worker.lent.pass();
    for (;;)
        worker.baton.take();
}

void* workerMain(void* raw) {
    auto* worker = static_cast<Worker*>(raw);
    // Before the worker is known as one: the platform calls it makes go to
    // the platform even once the exploring thread gives it a thread to carry.
    giveSignalStack(worker->signalStack);
    noteStack(*worker);
    myWorker = worker;
    if (threadsCarried()) lend(*worker);
    worker->lent.pass();
    for (;;) {
        worker->baton.take();
        runThread(*worker);
    }
    return nullptr;
}

// A forked process has none of its parent's threads: there the pool's
// workers, the watchdog and the pinning are forgotten, and fresh workers
// made (in a death test's child, a fork of the program's own, a process of
// the split search).
bool forgottenInChildren = false;

void forgetInChildren() {
    if (forgottenInChildren) return;
    forgottenInChildren = pthread_atfork(nullptr, nullptr, [] {
                              const Inside inside;
                              forgetWorkers();
                          }) == 0;
}

// A new worker whose modelled threads get a stack of `stackSize` (0: the
// platform's default), in `made`. Its thread's stack is that and, carried,
// the room for the frames the worker parks in above it: no more. 0, or the
// error number when the thread or its fault handler's stack cannot be had.
int newWorker(size_t stackSize, Worker*& made) {
    const size_t room = threadsCarried() ? kParkedFrames : 0;
    if (stackSize > SIZE_MAX - room) return EAGAIN;
    void* signalStack = mapSignalStack();
    if (signalStack == nullptr) return ENOMEM;
    auto* worker = new Worker;
    worker->stackSize = stackSize;
    worker->signalStack = signalStack;
    const int error =
        startReal(workerMain, worker, stackSize > 0 ? stackSize + room : 0, worker->thread);
    if (error != 0) {
        unmapSignalStack(signalStack);
        delete worker;
        return error;
    }
    forgetInChildren();
    // Its stack is noted before its thread can ask for its attributes.
    worker->lent.take();
    made = worker;
    return 0;
}

}  // namespace

using CreateCall = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int startReal(void* (*routine)(void*), void* argument, size_t stackSize, pthread_t& thread) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, stackSize);
    auto* create = reinterpret_cast<CreateCall*>(calls::real(calls::Call::ThreadCreate));
    const int error = create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
    if (error != 0) return error;
    using Detach = int(pthread_t);
    reinterpret_cast<Detach*>(calls::real(calls::Call::ThreadDetach))(thread);
    if (pinned) pthread_setaffinity_np(thread, sizeof pinnedTo, &pinnedTo);
    return 0;
}

int workerFor(size_t stackSize, Worker*& found) {
    for (auto worker = idleWorkers.rbegin(); worker != idleWorkers.rend(); ++worker) {
        if ((*worker)->stackSize != stackSize) continue;
        found = *worker;
        idleWorkers.erase(std::next(worker).base());
        return 0;
    }
    return newWorker(stackSize, found);
}

bool stackOf(const Session& s, int index, std::uintptr_t& low, std::uintptr_t& high) {
    if (index < 0 || static_cast<size_t>(index) >= s.handoff.workers.size()) return false;
    const Worker* worker = s.handoff.workers[static_cast<size_t>(index)];
    if (worker == nullptr || worker->stackHigh == 0) return false;
    low = worker->stackLow;
    high = worker->stackHigh;
    return true;
}

bool lenderOf(const Session& s, int index, Lender& lender) {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    if (!stackOf(s, index, low, high)) return false;
    const Worker& worker = *s.handoff.workers[static_cast<size_t>(index)];
    // Carried, the thread's stack ends below the frames its worker parks in.
    if (threadsCarried()) high = reinterpret_cast<std::uintptr_t>(worker.top);
    lender.thread = worker.thread;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the stack's bounds are kept as numbers
    lender.stack = reinterpret_cast<void*>(low);
    lender.stackSize = high - low;
    lender.guardSize = worker.guardSize;
    return true;
}

void abandonWorkers(Session& s) {
    for (Worker* worker : s.handoff.workers) {
        if (worker == nullptr) continue;
        bool idle = false;
        for (Worker* free : idleWorkers)
            idle = idle || free == worker;
        if (!idle) abandonedWorkers.push_back(worker);
    }
    // A worker carries at most one thread per execution, so those still
    // carrying one are exactly the ones not back in the pool.
    s.handoff.workers.clear();
}

void forgetWorkers() {
    // Their memory stays reachable, as the abandoned ones' does.
    abandonedWorkers.insert(abandonedWorkers.end(), idleWorkers.begin(), idleWorkers.end());
    idleWorkers.clear();
    watchdog = nullptr;  // the parent's, and its thread is not here
    pinned = false;
}

struct OneProcessor::Saved {
    cpu_set_t before{};
};

// Only one of these threads runs at a time, and a hand-off within one
// processor is a plain switch of context, while one to another processor
// waits for that one to wake: several times slower, and the hand-offs are
// most of an exploration's time.
OneProcessor::OneProcessor() : saved_(new Saved) {
    const int processor = sched_getcpu();
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_->before, &saved_->before) != 0 ||
        processor < 0) {
        return;
    }
    CPU_ZERO(&pinnedTo);
    CPU_SET(static_cast<size_t>(processor), &pinnedTo);
    pinned = true;
    pthread_setaffinity_np(pthread_self(), sizeof pinnedTo, &pinnedTo);
    for (Worker* worker : idleWorkers)
        pthread_setaffinity_np(worker->thread, sizeof pinnedTo, &pinnedTo);
}

OneProcessor::~OneProcessor() {
    if (pinned) pthread_setaffinity_np(pthread_self(), sizeof saved_->before, &saved_->before);
    pinned = false;
    delete saved_;
}

}  // namespace zylo::check::engine
