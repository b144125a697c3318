// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Finding the real platform call behind one that a test program defines
// itself, for the test layers that take over the library's platform calls.

#ifndef ZYLO_TESTS_SUPPORT_NEXT_DEFINITION_H
#define ZYLO_TESTS_SUPPORT_NEXT_DEFINITION_H

namespace support {

// nextDefinition returns the definition of `symbol` that comes after the
// program's own in the loader's search order: the C library's, or a
// sanitizer's interceptor, which forwards in turn. With a `version`, the
// definition of that version is taken instead, unless the plain lookup found
// the call in another object than the versioned one: that is an unversioned
// interceptor, which forwards to the right version itself. It aborts, naming
// the symbol, when there is no definition to forward to. Not cached: callers
// keep what it found.
void* nextDefinition(const char* symbol, const char* version);

}  // namespace support

#endif  // ZYLO_TESTS_SUPPORT_NEXT_DEFINITION_H
