// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Threads in the model: their creation, joins, detaching and ends.

#ifndef ZYLO_CHECK_SRC_MODEL_THREAD_H
#define ZYLO_CHECK_SRC_MODEL_THREAD_H

#include <cstddef>

namespace zylo::check::engine {

namespace model {

int threadCreate(unsigned long* id, void* (*routine)(void*), void* arg, bool detached,
                 size_t stackSize);
int threadJoin(unsigned long id, void** value);
int threadDetach(unsigned long id);
[[noreturn]] void threadExit(void* value);
unsigned long threadSelf();
// The body of thread `index` has returned `value` (or it called exit).
void threadEnded(int index, void* value);
// Blocks thread `index` in a join of `target`, and lets it through once
// `target` has ended (for schedule.cpp).
void blockJoiner(int index, int target);
void finishJoin(int index);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_THREAD_H
