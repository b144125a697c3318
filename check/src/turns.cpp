// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The real threads that carry the modelled ones, and whose turn it is.
//
// Each modelled thread runs on a worker: a real thread from a pool kept for
// the whole program, with a baton of its own. Only the thread whose baton was
// passed last runs; every other one waits on its baton. A thread that ends
// gives its worker back to the pool before it passes the turn on, so the
// next thread started may take it. After a failed execution the workers stay
// blocked where they were (their threads' stacks may hold pointers into the
// execution), so they are set aside, still reachable, and fresh ones are made.

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "calls.h"
#include "engine.h"

namespace zylo::check::engine {

struct Worker {
    pthread_t thread{};
    Baton baton;
    Session* session = nullptr;
    int index = kNobody;  // the modelled thread it carries
    // Its stack, for the keys of memory on it (memory.cpp).
    std::uintptr_t stackLow = 0;
    std::uintptr_t stackHigh = 0;
};

namespace {

thread_local Worker* myWorker = nullptr;
// The exploring thread's session, while it explores.
thread_local Session* exploring = nullptr;
// Set while the checker's own code runs on a modelled thread, so that a
// platform call it makes underneath goes to the platform, not the model.
thread_local bool insideChecker = false;

std::vector<Worker*> idleWorkers;
std::vector<Worker*> abandonedWorkers;

// The processor everything runs on while exploring, if pinned.
bool pinned = false;
cpu_set_t pinnedTo;

void runThread(Worker& worker);

void* workerMain(void* raw) {
    auto* worker = static_cast<Worker*>(raw);
    // Before the worker is known as one: the platform calls it makes go to
    // the platform even once the exploring thread gives it a thread to carry.
    giveSignalStack();
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
            worker->stackLow = reinterpret_cast<std::uintptr_t>(low);
            worker->stackHigh = worker->stackLow + size;
        }
        pthread_attr_destroy(&attributes);
    }
    myWorker = worker;
    for (;;) {
        worker->baton.take();
        runThread(*worker);
    }
    return nullptr;
}

Worker* newWorker() {
    auto* worker = new Worker;
    using Create = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    auto* create = reinterpret_cast<Create*>(calls::real(calls::Call::ThreadCreate));
    if (create(&worker->thread, nullptr, workerMain, worker) != 0) {
        static_cast<void>(std::fputs("zylo::check: cannot start a worker thread\n", stderr));
        std::abort();
    }
    using Detach = int(pthread_t);
    reinterpret_cast<Detach*>(calls::real(calls::Call::ThreadDetach))(worker->thread);
    if (pinned) pthread_setaffinity_np(worker->thread, sizeof pinnedTo, &pinnedTo);
    return worker;
}

// Runs the body or the routine of the worker's modelled thread to its end.
void runThread(Worker& worker) {
    Session& s = *worker.session;
    const int index = worker.index;
    void* value = nullptr;
    try {
        if (index == 0) {
            (*s.body)();
        } else {
            Thread& thread = s.run.thread(index);
            value = thread.routine(thread.arg);
        }
    } catch (const ThreadExit& exit) {
        value = exit.value;
    } catch (...) {
        const Inside inside;
        fail(Failure::Exception, threadName(index) + " ends with an exception: " + exceptionText());
    }
    const Inside inside;
    model::threadEnded(index, value);
}

}  // namespace

// The baton's semaphore calls go to the platform's, whichever thread makes
// them: the program takes the semaphore calls over too.
Baton::Baton() {
    calls::real(calls::Call::SemInit, sem_init)(&semaphore_, 0, 0);
}

Baton::~Baton() {
    calls::real(calls::Call::SemDestroy, sem_destroy)(&semaphore_);
}

void Baton::pass() {
    calls::real(calls::Call::SemPost, sem_post)(&semaphore_);
}

void Baton::take() {
    while (calls::real(calls::Call::SemWait, sem_wait)(&semaphore_) != 0) {
    }
}

bool Baton::takeWithin(double seconds) {
    timespec deadline{};
    using Read = int(clockid_t, timespec*);
    reinterpret_cast<Read*>(calls::real(calls::Call::ClockGettime))(CLOCK_MONOTONIC, &deadline);
    const auto nanos = static_cast<long long>(seconds * 1e9) + deadline.tv_nsec;
    deadline.tv_sec += static_cast<time_t>(nanos / kNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    for (;;) {
        if (calls::real(calls::Call::SemClockwait, sem_clockwait)(&semaphore_, CLOCK_MONOTONIC,
                                                                  &deadline) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

Session& session() {
    return myWorker != nullptr ? *myWorker->session : *exploring;
}

Run& run() {
    return session().run;
}

bool modelled() {
    return myWorker != nullptr && myWorker->index != kNobody && !insideChecker;
}

bool stackOf(const Session& s, int index, std::uintptr_t& low, std::uintptr_t& high) {
    if (index < 0 || static_cast<size_t>(index) >= s.workers.size()) return false;
    const Worker* worker = s.workers[static_cast<size_t>(index)];
    if (worker == nullptr || worker->stackHigh == 0) return false;
    low = worker->stackLow;
    high = worker->stackHigh;
    return true;
}

std::string exceptionText() {
    try {
        throw;
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

Session* carrying() {
    return myWorker != nullptr && myWorker->index != kNobody ? myWorker->session : nullptr;
}

int me() {
    return myWorker != nullptr ? myWorker->index : kNobody;
}

Inside::Inside() : before_(insideChecker) {
    insideChecker = true;
}

Inside::~Inside() {
    insideChecker = before_;
}

void startThread(Session& s, int index) {
    Worker* worker = nullptr;
    if (idleWorkers.empty()) {
        worker = newWorker();
    } else {
        worker = idleWorkers.back();
        idleWorkers.pop_back();
    }
    worker->session = &s;
    worker->index = index;
    if (s.workers.size() <= static_cast<size_t>(index))
        s.workers.resize(static_cast<size_t>(index) + 1);
    s.workers[static_cast<size_t>(index)] = worker;
}

void handTurn(int from, int to) {
    Session& s = session();
    s.run.running = to;
    Worker* mine = myWorker;
    const bool ended = from == kNobody || s.run.thread(from).state == State::Done;
    if (from != kNobody && ended) {
        // Back to the pool before the turn passes: from here on this thread
        // touches nothing shared, and the next thread may take its worker.
        mine->index = kNobody;
        idleWorkers.push_back(mine);
    }
    s.workers[static_cast<size_t>(to)]->baton.pass();
    if (!ended) mine->baton.take();
}

void endExecution() {
    Session& s = session();
    Worker* mine = myWorker;
    if (mine != nullptr && s.run.thread(mine->index).state == State::Done && !s.run.failed) {
        mine->index = kNobody;
        idleWorkers.push_back(mine);
    }
    s.done.pass();
}

void exploreWith(Session* s) {
    exploring = s;
}

void stopHere() {
    Worker* mine = myWorker;
    if (mine == nullptr) std::abort();  // only a modelled thread can stop
    endExecution();
    for (;;)
        mine->baton.take();
}

void abandonWorkers(Session& s) {
    for (Worker* worker : s.workers) {
        if (worker == nullptr) continue;
        bool idle = false;
        for (Worker* free : idleWorkers)
            idle = idle || free == worker;
        if (!idle) abandonedWorkers.push_back(worker);
    }
    // A worker carries at most one thread per execution, so those still
    // carrying one are exactly the ones not back in the pool.
    s.workers.clear();
}

bool awaitExecution(Session& s) {
    long seen = s.progress.load(std::memory_order_relaxed);
    double quiet = 0;
    constexpr double kPoll = 0.25;
    while (!s.done.takeWithin(kPoll)) {
        const long now = s.progress.load(std::memory_order_relaxed);
        quiet = now == seen ? quiet + kPoll : 0;
        seen = now;
        if (s.options.stallSeconds > 0 && quiet >= s.options.stallSeconds) return false;
    }
    return true;
}

void forgetWorkers() {
    // Their memory stays reachable, as the abandoned ones' does.
    abandonedWorkers.insert(abandonedWorkers.end(), idleWorkers.begin(), idleWorkers.end());
    idleWorkers.clear();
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
