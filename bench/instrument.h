// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the benchmark programs watch besides time: heap allocations made
// through operator new, lines written to the platform log, and failed checks.

#ifndef ZYLO_BENCH_INSTRUMENT_H
#define ZYLO_BENCH_INSTRUMENT_H

#include <stdint.h>

namespace bench {

// Allocations made by operator new on the calling thread since it started.
// Per thread, so that a measured loop sees only its own thread's work.
uint64_t threadAllocations();

// Lines the library has written to the platform log, in every thread.
uint64_t logLines();

// Records a failed check: it is printed at once, and the program's exit code
// becomes non-zero.
void recordFailure(const char* what);
uint64_t failures();

}  // namespace bench

#endif  // ZYLO_BENCH_INSTRUMENT_H
