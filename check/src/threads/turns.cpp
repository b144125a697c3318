// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The real threads that carry the modelled ones, and whose turn it is.
//
// Each modelled thread belongs to a worker: a real thread from a pool kept
// for the whole program. Only one modelled thread runs at a time, and the
// turn passes in one of two ways, chosen once per process:
//
// Carried (x86-64 and arm64): a worker, once started, notes its thread
// pointer and a place on its stack below the frames it parks in, and parks
// for good with every signal blocked. The exploring thread itself then runs
// each modelled thread as a context of its own on its worker's stack, with
// its worker's thread pointer (context.h): errno, thread_local variables,
// the exceptions in flight, the C library's and a sanitizer's per-thread
// data are the worker's, as if the worker ran, while a hand-off is a switch
// in user space instead of a wake-up through the kernel. What the kernel
// keeps per thread stays the exploring thread's: its id, and its signal
// mask, which it sets to each modelled thread's own as it switches to it
// (the program's calls that change a mask are taken over to note it). An
// execution starts with a switch from the exploring thread's own context to
// the body's, and ends with a switch back: when the last thread ends, or
// from a fault signal's handler (crash.cpp), or from the stall watch's: a
// watchdog thread that wakes a few times a second and, once no modelled
// call was made for the stall time, sends the exploring thread a signal
// that no modelled thread's mask blocks.
//
// Operating-system threads (elsewhere, or with ZYLO_CHECK_OS_THREADS=1 in
// the environment): each worker runs its modelled thread itself, with a
// baton of its own; only the thread whose baton was passed last runs, every
// other one waits on its baton.
//
// A thread that ends gives its worker back to the pool before it passes the
// turn on, so the next thread started may take it. After a failed execution
// the workers stay where they were (their stacks may hold pointers into the
// execution), so they are set aside, still reachable, and fresh ones are
// made. A new worker is made with the stack its thread asked for (and,
// carried, the room for the frames it parks in), no more; when the platform
// has no thread or memory left for one, the execution fails as out of
// resources before the thread starts, and the check with it, where the
// program would have been told EAGAIN: the next check runs as ever.
//
// Here: whose turn it is, and a modelled thread's life on its worker. The
// pool of workers is workers.cpp, the exploring thread as their carrier and
// the stall watch carrier.cpp, the baton baton.cpp.

#include "threads/turns.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "model/execution.h"
#include "model/objects.h"
#include "model/thread.h"
#include "search/session.h"
#include "threads/context.h"
#include "threads/turns_common.h"

namespace zylo::check::engine {

thread_local Worker* myWorker = nullptr;
// Set while the checker's own code runs on a modelled thread, so that a
// platform call it makes underneath goes to the platform, not the model.
thread_local bool insideChecker = false;
// Where a carried thread that ended, or crashed, leaves its registers: it
// never runs again.
Context finished;

namespace {

// The exploring thread's session, while it explores.
thread_local Session* exploring = nullptr;

// A size as people read it: in the largest binary unit that measures it
// whole ("64 MiB", "12 KiB", "100 bytes").
std::string bytesText(size_t bytes) {
    constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    constexpr size_t kStep = 1024;
    size_t unit = 0;
    while (unit + 1 < sizeof kUnits / sizeof kUnits[0] && bytes != 0 && bytes % kStep == 0) {
        bytes /= kStep;
        ++unit;
    }
    return std::to_string(bytes) + " " + kUnits[unit];
}

std::string errorText(int error) {
    char text[128] = {};
    return strerror_r(error, text, sizeof text);
}

bool decideCarried() {
    const char* own = std::getenv("ZYLO_CHECK_OS_THREADS");  // NOLINT(concurrency-mt-unsafe)
    if (own != nullptr && std::strcmp(own, "1") == 0) return false;
    return contextsSwitch();
}

void startCarried(void* raw) {
    // The worker's own flag: a thread it carried before ended inside the
    // checker, and its frames never returned.
    insideChecker = false;
    runThread(*static_cast<Worker*>(raw));
    std::abort();  // the thread's end hands the turn on for good
}

}  // namespace

// Runs the body or the routine of the worker's modelled thread to its end.
void runThread(Worker& worker) {
    Session& s = *worker.session;
    const int index = worker.index;
    // A worker's own mask is whatever the last thread it ran left.
    if (!threadsCarried()) realMask()(SIG_SETMASK, &worker.mask, nullptr);
    void* value = nullptr;
    try {
        if (index == 0) {
            (*s.body)();
        } else {
            Thread& thread = s.execution.thread(index);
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

Session& session() {
    return myWorker != nullptr ? *myWorker->session : *exploring;
}

Execution& execution() {
    return session().execution;
}

bool modelled() {
    return myWorker != nullptr && myWorker->index != kNobody && !insideChecker;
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

bool threadsCarried() {
    static const bool carried = decideCarried();
    return carried;
}

int startThread(Session& s, int index) {
    Worker* worker = nullptr;
    const int error = workerFor(s.execution.thread(index).stackSize, worker);
    if (error != 0) return error;
    worker->session = &s;
    worker->index = index;
    if (s.handoff.workers.size() <= static_cast<size_t>(index))
        s.handoff.workers.resize(static_cast<size_t>(index) + 1);
    s.handoff.workers[static_cast<size_t>(index)] = worker;
    // A new thread starts with its creator's signal mask; the body with the
    // exploring thread's (the carrier's).
    if (threadsCarried()) {
        startContext(worker->context, worker->top, startCarried, worker);
        worker->mask = index == 0 ? carrier.mask : myWorker->mask;
    } else {
        realMask()(SIG_BLOCK, nullptr, &worker->mask);
    }
    return 0;
}

std::string cannotStart(const Session& s, int index, int error) {
    const size_t asked = s.execution.threads[static_cast<size_t>(index)].stackSize;
    const std::string stack =
        asked == 0 ? "the platform's default stack" : "a stack of " + bytesText(asked);
    return threadName(index) + " cannot start: the checker cannot start a worker thread with " +
           stack + " to carry it (" + errorText(error) + ")";
}

std::string cannotWatch(int error) {
    return "the checker cannot start the stall watch's thread (" + errorText(error) +
           "); Options::stallSeconds = 0 does without it";
}

void handTurn(int from, int to) {
    Session& s = session();
    s.execution.running = to;
    Worker* next = s.handoff.workers[static_cast<size_t>(to)];
    Worker* mine = myWorker;
    const bool ended = from == kNobody || s.execution.thread(from).state == State::Done;
    if (from != kNobody && ended) {
        // Back to the pool before the turn passes: from here on this thread
        // touches nothing shared, and the next thread may take its worker.
        mine->index = kNobody;
        idleWorkers.push_back(mine);
    }
    if (!threadsCarried()) {
        next->baton.pass();
        if (!ended) mine->baton.take();
    } else if (from == kNobody) {
        runExecution(s, *next);
    } else if (ended) {
        dropFrames(*mine);
        runCarried(finished, *next);
    } else {
        runCarried(mine->context, *next);
    }
}

void endExecution() {
    Session& s = session();
    Worker* mine = myWorker;
    if (mine != nullptr && s.execution.thread(mine->index).state == State::Done &&
        !s.execution.failed) {
        mine->index = kNobody;
        idleWorkers.push_back(mine);
        if (threadsCarried()) dropFrames(*mine);
    }
    // Carried: back to the exploring thread, where the execution started.
    if (threadsCarried()) switchContext(finished, carrier.home);
    s.handoff.done.pass();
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

}  // namespace zylo::check::engine
