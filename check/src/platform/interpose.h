// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the interposers (interpose*.cpp) share: whether a call goes to the
// model, and the -1-and-errno form of an error.

#ifndef ZYLO_CHECK_SRC_PLATFORM_INTERPOSE_H
#define ZYLO_CHECK_SRC_PLATFORM_INTERPOSE_H

#include <errno.h>

namespace zylo::check::engine {

// Whether a call made from `caller`, the return address of an interposed
// call, goes to the model: a modelled thread's, unless the C++ runtime's ABI
// library made it (interpose.cpp says why).
bool modelledFrom(const void* caller);

// The -1-and-errno form of an error number, for the calls that report so.
inline int failWith(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_PLATFORM_INTERPOSE_H
