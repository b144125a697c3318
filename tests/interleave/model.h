// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The checker's side of the interposed platform calls (platform.cpp).
//
// Each function stands for the platform call of the same name, made by the
// calling thread, and returns what that call would: 0 or an error number. For
// the waits and the locks the return may come several scheduling decisions
// later, once the model has let the thread through.

#ifndef ZYLO_TESTS_INTERLEAVE_MODEL_H
#define ZYLO_TESTS_INTERLEAVE_MODEL_H

#include <time.h>

namespace interleave::model {

// Whether the calling thread's platform calls go to the model: true on a
// scenario thread and in a scenario's setUp and tearDown, false everywhere
// else (the test framework, threads the checker does not run).
bool modelled();

int mutexInit(const void* mutex);
int mutexDestroy(const void* mutex);
int mutexLock(const void* address);
int mutexTrylock(const void* address);
int mutexUnlock(const void* address);

int condInit(const void* cond);
int condDestroy(const void* cond);
// `deadline` is null for a wait without a time limit.
int condWait(const void* condAddress, const void* mutexAddress, const timespec* deadline);
int condSignal(const void* address);
int condBroadcast(const void* address);

// The model's clock: it stands still except when a timed wait times out,
// which moves it to that wait's deadline.
void readClock(timespec* time);

// A line the library wrote to the platform log.
void log(const char* text);

}  // namespace interleave::model

#endif  // ZYLO_TESTS_INTERLEAVE_MODEL_H
