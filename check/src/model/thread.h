// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Threads in the model: their creation, joins, detaching and ends.

#ifndef ZYLO_CHECK_SRC_MODEL_THREAD_H
#define ZYLO_CHECK_SRC_MODEL_THREAD_H

#include <pthread.h>
#include <time.h>

#include <cstddef>

namespace zylo::check::engine {

namespace model {

int threadCreate(unsigned long* id, void* (*routine)(void*), void* arg, bool detached,
                 size_t stackSize);
int threadJoin(unsigned long id, void** value);
int threadDetach(unsigned long id);
[[noreturn]] void threadExit(void* value);
unsigned long threadSelf();
// The calls on a modelled thread's handle, `id`, each as the platform
// answers it on a thread's: ESRCH for a handle that names no thread of the
// execution, or one whose thread was given up (joined, or released and
// ended). A name is the model's, per thread; the attributes are those of
// the stack the thread runs on; the CPU clock is its worker's, which reads
// 0 in the model as every CPU-time clock does.
int threadSetName(unsigned long id, const char* name);
int threadGetName(unsigned long id, char* buffer, size_t size);
int threadAttributes(unsigned long id, pthread_attr_t* attributes);
int threadClock(unsigned long id, clockid_t* clock);
// Whether `signal` may be sent to the thread `id` names: 0 when it may (0
// asks only whether the thread is there), and then only to the calling
// thread itself, which raise reaches; a signal to another modelled thread
// fails the execution as not modelled.
int threadSignal(unsigned long id, int signal);
// A call on the handle `id` that the checker does not model: ESRCH when it
// names no thread, as above; else the execution fails as not modelled.
int notModelledOnThread(int call, unsigned long id);
// The body of thread `index` has returned `value` (or it called exit).
void threadEnded(int index, void* value);
// Blocks thread `index` in a join of `target`, and lets it through once
// `target` has ended (for schedule.cpp).
void blockJoiner(int index, int target);
void finishJoin(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_THREAD_H
