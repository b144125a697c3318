# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# ZYLO_SANITIZE builds every target of the project (library, tests, demo)
# with a run-time checker:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer: out-of-bounds
#            and freed memory, leaks, undefined behaviour. Every finding ends
#            the program, so a test that triggers one fails.
#   thread   ThreadSanitizer: data races and lock-order inversions.
# Empty (the default) builds without either. The two cannot be combined.
set(ZYLO_SANITIZE "" CACHE STRING "Run-time checker to build with: address, thread, or empty")
set_property(CACHE ZYLO_SANITIZE PROPERTY STRINGS "" address thread)

if(ZYLO_SANITIZE STREQUAL "address")
  set(ZYLO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
elseif(ZYLO_SANITIZE STREQUAL "thread")
  set(ZYLO_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT ZYLO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZYLO_SANITIZE must be address, thread or empty, not '${ZYLO_SANITIZE}'")
endif()

if(ZYLO_SANITIZE_FLAGS)
  add_compile_options(${ZYLO_SANITIZE_FLAGS})
  add_link_options(${ZYLO_SANITIZE_FLAGS})
endif()
