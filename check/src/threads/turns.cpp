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
// made.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine.h"
#include "platform/calls.h"
#include "threads/context.h"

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
#ifdef ZYLO_CHECK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace zylo::check::engine {

struct Worker {
    pthread_t thread{};
    Baton baton;
    Session* session = nullptr;
    int index = kNobody;   // the modelled thread it carries
    size_t stackSize = 0;  // as the thread asked; 0: the platform's default
    // Its stack, for the keys of memory on it (memory.cpp).
    std::uintptr_t stackLow = 0;
    std::uintptr_t stackHigh = 0;
    // Carried: where its thread's stack starts, below the frames the worker
    // parks in; the thread's registers and thread pointer while another
    // runs; the signal mask the thread has; and the worker's word that it
    // noted all that and parked.
    char* top = nullptr;
    Context context;
    sigset_t mask{};
    Baton lent;
};

namespace {

// Carried: the exploring thread runs the modelled ones itself, each as a
// context switched to from its own.
struct Carrier {
    pthread_t thread{};  // the exploring thread, for the stall watch's signal
    Context home;        // its own, while it carries a modelled thread
    sigset_t mask{};     // its own, which the body starts with
    sigset_t applied{};  // the modelled one the kernel has for it now, as asked
};

// Carried: once an exploration makes no progress for its stall time, this
// thread sends the exploring thread kStallSignal. It wakes a few times a
// second, and costs an execution nothing.
struct Watchdog {
    const Session* session = nullptr;
    pthread_t explorer{};
    Baton stop;     // the exploration is over
    Baton stopped;  // and the watchdog knows it
};

thread_local Worker* myWorker = nullptr;
// The exploring thread's session, while it explores.
thread_local Session* exploring = nullptr;
// Set while the checker's own code runs on a modelled thread, so that a
// platform call it makes underneath goes to the platform, not the model.
thread_local bool insideChecker = false;

std::vector<Worker*> idleWorkers;
std::vector<Worker*> abandonedWorkers;
Carrier carrier;
// This process's, if one runs: a forked one's parent's is not its own.
Watchdog* watchdog = nullptr;
// The execution under way ended by the stall watch.
bool stalled = false;
// Where a carried thread that ended, or crashed, leaves its registers: it
// never runs again.
Context finished;

// The processor everything runs on while exploring, if pinned.
bool pinned = false;
cpu_set_t pinnedTo;

// The stall watch's signal: one whose default is to be ignored, so that one
// sent as an exploration ends is harmless; programs seldom use it.
constexpr int kStallSignal = SIGURG;
// The exploring thread's stack for signal handlers.
constexpr std::size_t kHandlerStack = 64UL * 1024;

// Room on a worker's stack for the frames it parks in, above its carried
// thread's stack.
constexpr std::size_t kParkedFrames = 16UL * 1024;

void runThread(Worker& worker);

bool decideCarried() {
    const char* own = std::getenv("ZYLO_CHECK_OS_THREADS");  // NOLINT(concurrency-mt-unsafe)
    if (own != nullptr && std::strcmp(own, "1") == 0) return false;
    return contextsSwitch();
}

using MaskCall = int(int, const sigset_t*, sigset_t*);

// The platform's pthread_sigmask: the program's own is taken over.
MaskCall* realMask() {
    static MaskCall* const call =
        reinterpret_cast<MaskCall*>(calls::nextDefinition("pthread_sigmask", nullptr));
    return call;
}

void noteStack(Worker& worker) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        worker.stackLow = reinterpret_cast<std::uintptr_t>(low);
        worker.stackHigh = worker.stackLow + size;
    }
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
    giveSignalStack();
    noteStack(*worker);
    myWorker = worker;
    if (threadsCarried()) lend(*worker);
    for (;;) {
        worker->baton.take();
        runThread(*worker);
    }
    return nullptr;
}

using CreateCall = int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

pthread_t startReal(void* (*routine)(void*), void* argument, size_t stackSize) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread{};
    auto* create = reinterpret_cast<CreateCall*>(calls::real(calls::Call::ThreadCreate));
    const int error = create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        static_cast<void>(std::fputs("zylo::check: cannot start a worker thread\n", stderr));
        std::abort();
    }
    using Detach = int(pthread_t);
    reinterpret_cast<Detach*>(calls::real(calls::Call::ThreadDetach))(thread);
    if (pinned) pthread_setaffinity_np(thread, sizeof pinnedTo, &pinnedTo);
    return thread;
}

Worker* newWorker(size_t stackSize) {
    auto* worker = new Worker;
    worker->stackSize = stackSize;
    const size_t room = threadsCarried() ? kParkedFrames : 0;
    worker->thread = startReal(workerMain, worker, stackSize > 0 ? stackSize + room : 0);
    if (threadsCarried()) worker->lent.take();
    return worker;
}

// An idle worker whose stack is of the size asked for, or a new one.
Worker* workerFor(size_t stackSize) {
    for (auto worker = idleWorkers.rbegin(); worker != idleWorkers.rend(); ++worker) {
        if ((*worker)->stackSize != stackSize) continue;
        Worker* found = *worker;
        idleWorkers.erase(std::next(worker).base());
        return found;
    }
    return newWorker(stackSize);
}

// Carried: sets the exploring thread's signal mask to `mask` unless it has
// it. The stall watch's signal stays deliverable whatever the thread blocks.
void applyMask(const sigset_t& mask) {
    if (std::memcmp(&mask, &carrier.applied, sizeof mask) == 0) return;
    sigset_t kernels = mask;
    sigdelset(&kernels, kStallSignal);
    realMask()(SIG_SETMASK, &kernels, nullptr);
    carrier.applied = mask;
}

// Carried: saves the calling context into `from` and runs `to`'s thread.
void runCarried(Context& from, Worker& to) {
    applyMask(to.mask);
    switchContext(from, to.context);
}

// Carried: a thread's stack is used again by the next thread its worker
// carries, but the frames the thread ended in never returned. A sanitizer
// that marks the guard zones around a frame's variables clears them when
// the frame returns; here they are cleared at once.
void dropFrames(const Worker& worker) {
#ifdef ZYLO_CHECK_ADDRESS_SANITIZER
    // From a page below this frame, for the variables of its own and of
    // the calls it makes, up to where the thread's stack starts.
    constexpr std::uintptr_t kBelowFrame = 4096;
    char* here = static_cast<char*>(__builtin_frame_address(0));
    const std::uintptr_t room = reinterpret_cast<std::uintptr_t>(here) - worker.stackLow;
    char* low = here - (room < kBelowFrame ? room : kBelowFrame);
    __asan_unpoison_memory_region(low, static_cast<std::size_t>(worker.top - low));
#else
    static_cast<void>(worker);
#endif
}

void startCarried(void* raw) {
    // The worker's own flag: a thread it carried before ended inside the
    // checker, and its frames never returned.
    insideChecker = false;
    runThread(*static_cast<Worker*>(raw));
    std::abort();  // the thread's end hands the turn on for good
}

void* watchMain(void* raw) {
    auto* self = static_cast<Watchdog*>(raw);
    const double stall = self->session->options.stallSeconds;
    long seen = self->session->progress.load(std::memory_order_relaxed);
    double quiet = 0;
    constexpr double kPoll = 0.25;
    while (!self->stop.takeWithin(kPoll)) {
        const long now = self->session->progress.load(std::memory_order_relaxed);
        quiet = now == seen ? quiet + kPoll : 0;
        seen = now;
        // Again at every poll while the stall lasts: the handler lets a
        // signal pass that finds the checker's own code running.
        if (quiet >= stall) pthread_kill(self->explorer, kStallSignal);
    }
    self->stopped.pass();
    return nullptr;
}

void startWatchdog(const Session& s) {
    watchdog = new Watchdog;
    watchdog->session = &s;
    watchdog->explorer = carrier.thread;
    startReal(watchMain, watchdog, 0);
}

// The exploring thread's: the stall watch found the running modelled
// thread making no modelled call. The checker's own code (an allocation,
// a hand-off halfway through its switch) is never left this way: the
// signal comes again.
void onStall(int /*signal*/) {
    Worker* mine = myWorker;
    if (mine == nullptr || mine->index == kNobody || insideChecker) return;
    if (mine->session->execution.running != mine->index || mine->session->execution.failed) return;
    stalled = true;
    leaveFaultedThread();
}

// Carried: the exploring thread runs the execution's first thread and gets
// control back once the execution ends, a fault ends it or it stalls.
void runExecution(Session& s, Worker& first) {
    if (watchdog == nullptr && s.options.stallSeconds > 0) startWatchdog(s);
    // An execution's start is progress too: the search's own work between
    // two executions is no modelled thread's stall.
    s.progress.fetch_add(1, std::memory_order_relaxed);
    stalled = false;
    carrier.home.threadPointer = currentThreadPointer();
    runCarried(carrier.home, first);
    applyMask(carrier.mask);
}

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

Execution& execution() {
    return session().execution;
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

bool threadsCarried() {
    static const bool carried = decideCarried();
    return carried;
}

void startThread(Session& s, int index) {
    Worker* worker = workerFor(s.execution.thread(index).stackSize);
    worker->session = &s;
    worker->index = index;
    if (s.workers.size() <= static_cast<size_t>(index))
        s.workers.resize(static_cast<size_t>(index) + 1);
    s.workers[static_cast<size_t>(index)] = worker;
    // A new thread starts with its creator's signal mask; the body with the
    // exploring thread's (the carrier's).
    if (threadsCarried()) {
        startContext(worker->context, worker->top, startCarried, worker);
        worker->mask = index == 0 ? carrier.mask : myWorker->mask;
    } else {
        realMask()(SIG_BLOCK, nullptr, &worker->mask);
    }
}

void handTurn(int from, int to) {
    Session& s = session();
    s.execution.running = to;
    Worker* next = s.workers[static_cast<size_t>(to)];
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
    s.done.pass();
}

void leaveFaultedThread() {
    // The handler never returns, so the signal the kernel blocked for it
    // stays blocked unless the exploring thread takes its own mask back.
    realMask()(SIG_SETMASK, &carrier.mask, nullptr);
    carrier.applied = carrier.mask;
    switchContext(finished, carrier.home);
    std::abort();
}

// Carried: the thread's own mask is the one it asked for, which the kernel
// has but for the stall watch's signal (applyMask).
int changeSignalMask(int how, const sigset_t* set, sigset_t* before) {
    Worker* mine = myWorker;
    if (!threadsCarried() || mine == nullptr || mine->index == kNobody)
        return realMask()(how, set, before);
    bool blocksStall = sigismember(&mine->mask, kStallSignal) == 1;
    if (set != nullptr) {
        const bool named = sigismember(set, kStallSignal) == 1;
        if (how == SIG_BLOCK) blocksStall = blocksStall || named;
        if (how == SIG_UNBLOCK) blocksStall = blocksStall && !named;
        if (how == SIG_SETMASK) blocksStall = named;
    }
    const sigset_t own = mine->mask;
    const int error = realMask()(how, set, nullptr);
    if (error != 0) return error;
    if (before != nullptr) *before = own;
    realMask()(SIG_BLOCK, nullptr, &mine->mask);
    if (blocksStall) {
        sigaddset(&mine->mask, kStallSignal);
    } else {
        sigdelset(&mine->mask, kStallSignal);
    }
    carrier.applied = sigset_t{};  // so that applyMask sets the kernel's
    applyMask(mine->mask);
    return 0;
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
    // Carried: the execution is over when the exploring thread runs again.
    if (threadsCarried()) return !stalled;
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
    watchdog = nullptr;  // the parent's, and its thread is not here
    pinned = false;
}

struct CarryHere::Saved {
    stack_t signalStack{};
    struct sigaction stallAction {};
};

CarryHere::CarryHere() {
    if (!threadsCarried()) return;
    saved_ = new Saved;
    carrier.thread = pthread_self();
    realMask()(SIG_BLOCK, nullptr, &carrier.mask);
    carrier.applied = carrier.mask;
    // A fault or stall handler runs on a stack of the checker's, mapped
    // once: the program's own, if it set one, may be too small for it.
    static void* const stack =
        mmap(nullptr, kHandlerStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    stack_t ours{};
    ours.ss_sp = stack;
    ours.ss_size = kHandlerStack;
    if (stack != MAP_FAILED) sigaltstack(&ours, &saved_->signalStack);
    struct sigaction action {};
    action.sa_handler = onStall;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kStallSignal, &action, &saved_->stallAction);
}

CarryHere::~CarryHere() {
    if (saved_ == nullptr) return;
    if (watchdog != nullptr) {
        watchdog->stop.pass();
        watchdog->stopped.take();
        delete watchdog;
        watchdog = nullptr;
    }
    sigaction(kStallSignal, &saved_->stallAction, nullptr);
    sigaltstack(&saved_->signalStack, nullptr);
    delete saved_;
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
