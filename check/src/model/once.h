// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// pthread_once in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_ONCE_H
#define ZYLO_CHECK_SRC_MODEL_ONCE_H

namespace zylo::check::engine {

namespace model {

// pthread_once, in parts, since the routine runs as the
// program's code: whether the caller is to run the routine now (having
// waited, perhaps, for another thread's run that ended by an exception);
// then, once it has run, whether it returned or threw.
bool onceEnter(const void* address);
void onceFinish(const void* address, bool returned);
// Whether a thread waiting on `once` can be let out, and the letting (for
// schedule.cpp); the thread whose run it waits for.
bool onceOpen(const void* address);
void letOut(int index);
int onceRunner(const void* address);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_ONCE_H
