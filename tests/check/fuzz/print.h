// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// print.h - a generated program written out as C++ of its own.

#ifndef ZYLO_FUZZ_PRINT_H
#define ZYLO_FUZZ_PRINT_H

#include <string>

#include "program.h"

namespace fuzz {

// standalone returns a whole C++ program, built against the installed
// checker, whose body does what `program` does, and whose main() explores it
// at `bound` with both sides of the comparison (the plain and the reduced
// search, or with `split` the reduced one unsplit and in two workers),
// prints both outcome sets and exits with 1 when they differ.
std::string standalone(const Program& program, int bound, bool split);

}  // namespace fuzz

#endif  // ZYLO_FUZZ_PRINT_H
