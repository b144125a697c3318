// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the entry point references, so that a program that calls explore()
// always links the interposers and the library's traced calls.

#ifndef ZYLO_CHECK_SRC_PLATFORM_LINKED_H
#define ZYLO_CHECK_SRC_PLATFORM_LINKED_H

namespace zylo::check::engine {

extern const int kInterposersLinked;
extern const int kLibraryCallsLinked;

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_PLATFORM_LINKED_H
