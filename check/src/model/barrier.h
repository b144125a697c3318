// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Platform barriers in the model.

#ifndef ZYLO_CHECK_SRC_MODEL_BARRIER_H
#define ZYLO_CHECK_SRC_MODEL_BARRIER_H

namespace zylo::check::engine {

namespace model {

// Platform barriers: 0 or the error number; a wait
// returns PTHREAD_BARRIER_SERIAL_THREAD to the thread that opened it.
int barrierInit(const void* barrier, unsigned count);
int barrierDestroy(const void* barrier);
int barrierWait(const void* address);

}  // namespace model

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_MODEL_BARRIER_H
