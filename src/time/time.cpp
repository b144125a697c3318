// SPDX-License-Identifier: Apache-2.0
// The wall-clock time as one count of microseconds.

#include <sys/time.h>

#include "zylo_common.h"

static_assert(sizeof(unsigned long) >= 8, "microsecond times need a 64-bit unsigned long");

namespace {

constexpr unsigned long kMicrosPerSecond = 1000000UL;

}  // namespace

int zylGetTime(unsigned long* microseconds) {
    if (microseconds == nullptr) return -1;
    // A failed read leaves the zeroed record, so the caller sees 0.
    timeval now{};
    int result = gettimeofday(&now, nullptr);
    *microseconds = static_cast<unsigned long>(now.tv_sec) * kMicrosPerSecond +
                    static_cast<unsigned long>(now.tv_usec);
    return result;
}
