// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The wall-clock time as one count of microseconds.

#include <sys/time.h>

#include "zylo_common.h"

static_assert(sizeof(unsigned long) >= 8, "microsecond times need a 64-bit unsigned long");

namespace {

constexpr unsigned long kMicrosPerSecond = 1000000UL;

}  // namespace

// The stack protector puts a canary in every function that hands the address
// of a local to another. Here it would add a large share to this function's
// own few instructions, in a call made in tight loops (docs/hardening.md has
// the counts). The one local is the fixed-size record the platform fills: no
// array, no index, no copy of a caller's data, nothing for an overrun to come
// from; so this function goes without it.
#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define ZYLO_NO_STACK_PROTECTOR __attribute__((no_stack_protector))
#endif
#endif
#ifndef ZYLO_NO_STACK_PROTECTOR
#define ZYLO_NO_STACK_PROTECTOR
#endif

ZYLO_NO_STACK_PROTECTOR int zylGetTime(unsigned long* microseconds) {
    if (microseconds == nullptr) return -1;
    // A failed read leaves the zeroed record, so the caller sees 0.
    timeval now{};
    int result = gettimeofday(&now, nullptr);
    *microseconds = static_cast<unsigned long>(now.tv_sec) * kMicrosPerSecond +
                    static_cast<unsigned long>(now.tv_usec);
    return result;
}
