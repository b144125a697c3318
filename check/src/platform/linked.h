// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the entry point references, so that a program that calls explore()
// always links the interposers and the library's traced calls.

#ifndef ZYLO_CHECK_SRC_PLATFORM_LINKED_H
#define ZYLO_CHECK_SRC_PLATFORM_LINKED_H

namespace zylo::check::engine {

// One for each file of interposers: the linker takes a member of the static
// library only for a symbol that something references, and the program's
// calls into the C library need none of the interposers' files.
extern const int kInterposersLinked;          // interpose.cpp
extern const int kExitInterposersLinked;      // interpose_exit.cpp
extern const int kLockInterposersLinked;      // interpose_locks.cpp
extern const int kRefusingInterposersLinked;  // interpose_refused.cpp
extern const int kSyncInterposersLinked;      // interpose_sync.cpp
extern const int kThreadInterposersLinked;    // interpose_threads.cpp
extern const int kTimeInterposersLinked;      // interpose_time.cpp
extern const int kLibraryCallsLinked;

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_PLATFORM_LINKED_H
