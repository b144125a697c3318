// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The exploring thread as the carrier of the modelled threads: the switch to
// each and back, their signal masks, a fault's way out, and the stall watch
// that ends an execution stuck outside the model.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/execution.h"
#include "platform/calls.h"
#include "search/session.h"
#include "threads/baton.h"
#include "threads/context.h"
#include "threads/turns.h"
#include "threads/turns_common.h"

#ifdef ZYLO_CHECK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace zylo::check::engine {

// Carried: once an exploration makes no progress for its stall time, this
// thread sends the exploring thread kStallSignal. It wakes a few times a
// second, and costs an execution nothing.
struct Watchdog {
    const Session* session = nullptr;
    pthread_t explorer{};
    Baton stop;     // the exploration is over
    Baton stopped;  // and the watchdog knows it
};

Carrier carrier;
// This process's, if one runs: a forked one's parent's is not its own.
Watchdog* watchdog = nullptr;

namespace {

// The execution under way ended by the stall watch.
bool stalled = false;

// The stall watch's signal: one whose default is to be ignored, so that one
// sent as an exploration ends is harmless; programs seldom use it.
constexpr int kStallSignal = SIGURG;
// The exploring thread's stack for signal handlers.
constexpr std::size_t kHandlerStack = 64UL * 1024;

// Carried: sets the exploring thread's signal mask to `mask` unless it has
// it. The stall watch's signal stays deliverable whatever the thread blocks.
void applyMask(const sigset_t& mask) {
    if (std::memcmp(&mask, &carrier.applied, sizeof mask) == 0) return;
    sigset_t kernels = mask;
    sigdelset(&kernels, kStallSignal);
    realMask()(SIG_SETMASK, &kernels, nullptr);
    carrier.applied = mask;
}

void* watchMain(void* raw) {
    auto* self = static_cast<Watchdog*>(raw);
    const double stall = self->session->options.stallSeconds;
    long seen = self->session->handoff.progress.load(std::memory_order_relaxed);
    double quiet = 0;
    constexpr double kPoll = 0.25;
    while (!self->stop.takeWithin(kPoll)) {
        const long now = self->session->handoff.progress.load(std::memory_order_relaxed);
        quiet = now == seen ? quiet + kPoll : 0;
        seen = now;
        // Again at every poll while the stall lasts: the handler lets a
        // signal pass that finds the checker's own code running.
        if (quiet >= stall) pthread_kill(self->explorer, kStallSignal);
    }
    self->stopped.pass();
    return nullptr;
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

}  // namespace

// The platform's pthread_sigmask: the program's own is taken over.
MaskCall* realMask() {
    static MaskCall* const call =
        reinterpret_cast<MaskCall*>(calls::nextDefinition("pthread_sigmask", nullptr));
    return call;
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

int watchStalls(const Session& s) {
    if (!threadsCarried() || watchdog != nullptr || s.options.stallSeconds <= 0) return 0;
    auto* made = new Watchdog;
    made->session = &s;
    made->explorer = carrier.thread;
    pthread_t thread{};
    const int error = startReal(watchMain, made, 0, thread);
    if (error != 0) {
        delete made;
        return error;
    }
    watchdog = made;
    return 0;
}

// Carried: the exploring thread runs the execution's first thread and gets
// control back once the execution ends, a fault ends it or it stalls.
void runExecution(Session& s, Worker& first) {
    // An execution's start is progress too: the search's own work between
    // two executions is no modelled thread's stall.
    s.handoff.progress.fetch_add(1, std::memory_order_relaxed);
    stalled = false;
    carrier.home.threadPointer = currentThreadPointer();
    runCarried(carrier.home, first);
    applyMask(carrier.mask);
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

bool awaitExecution(Session& s) {
    // Carried: the execution is over when the exploring thread runs again.
    if (threadsCarried()) return !stalled;
    long seen = s.handoff.progress.load(std::memory_order_relaxed);
    double quiet = 0;
    constexpr double kPoll = 0.25;
    while (!s.handoff.done.takeWithin(kPoll)) {
        const long now = s.handoff.progress.load(std::memory_order_relaxed);
        quiet = now == seen ? quiet + kPoll : 0;
        seen = now;
        if (s.options.stallSeconds > 0 && quiet >= s.options.stallSeconds) return false;
    }
    return true;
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

}  // namespace zylo::check::engine
