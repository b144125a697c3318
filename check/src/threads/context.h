// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A switch between two stacks within one real thread: the registers a call
// must keep, the stack pointer and the thread pointer, saved and restored in
// user space with no system call (but the thread pointer's on an x86-64
// kernel that does not let user space write it).
//
// The thread pointer is what makes a stack run as the thread it belongs to:
// errno, thread_local variables, the C++ runtime's exception state, the C
// library's and a sanitizer's per-thread data are all found through it. A
// context that runs on a parked thread's stack with that thread's pointer
// sees what the thread itself would; only what the kernel keeps per thread
// (its id, its signal mask) stays the carrying thread's.

#ifndef ZYLO_CHECK_SRC_THREADS_CONTEXT_H
#define ZYLO_CHECK_SRC_THREADS_CONTEXT_H

#include <cstddef>

namespace zylo::check::engine {

// A context not running: where its saved registers are, and its thread
// pointer. A null stack: it has not started, or it runs.
struct Context {
    void* stack = nullptr;
    void* threadPointer = nullptr;
};

// Whether this platform can switch contexts at all (x86-64 and arm64 can).
bool contextsSwitch();
// The calling thread's thread pointer.
void* currentThreadPointer();
// Makes `context` start `entry(argument)` on the stack that ends at `top`
// (its highest address) once switched to; `entry` must never return.
void startContext(Context& context, void* top, void (*entry)(void*), void* argument);
// Saves the calling context into `from` and runs `to`, whose saved state is
// used up; returns once another switch names `from` as its `to`. Safe in a
// signal handler.
void switchContext(Context& from, Context& to);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_CONTEXT_H
