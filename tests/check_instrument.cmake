# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# zylo_check_instrument() refuses a program that is also built with a
# sanitizer whose runtime would displace the checker's entry points and heap
# bookkeeping, wherever the flag is set: in the flags of the whole build, per
# configuration, in the linker's flags, in directory options set before the
# target, or in the target's own options set after the call. Flags that do
# no harm pass: UndefinedBehaviorSanitizer, a -fno-sanitize, and
# -fsanitize=thread at compile time only, which is the check's own. A
# library of code under test may be built for the check, but not a module.
# Each case configures the project in tests/instrument with its settings.
# Run as: cmake -DSOURCE_DIR=<tests/instrument> -DWORK=<scratch folder>
#               -DCXX=<C++ compiler> -P check_instrument.cmake
cmake_minimum_required(VERSION 3.20)
foreach(variable SOURCE_DIR WORK CXX)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not given")
  endif()
endforeach()

# Each case: its name; its settings, separated by |; what the configure must
# print, each part separated by |, or "passes" for a configure that succeeds.
set(cases
  "the whole build with AddressSanitizer"
  "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=address"
  "AddressSanitizer: -fsanitize=address in CMAKE_CXX_FLAGS|Build the checks in a build directory of their own"

  "the whole build with ThreadSanitizer, which reaches the link"
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread"
  "ThreadSanitizer: -fsanitize=thread in CMAKE_CXX_FLAGS"

  "one configuration's flags"
  "-DCMAKE_BUILD_TYPE=Debug|-DCMAKE_CXX_FLAGS_DEBUG=-g -fsanitize=leak"
  "LeakSanitizer: -fsanitize=leak in CMAKE_CXX_FLAGS_DEBUG"

  "the linker's flags"
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
  "ThreadSanitizer: -fsanitize=thread in CMAKE_EXE_LINKER_FLAGS"

  "a directory option set before the target, in a list of sanitizers"
  "-DEARLY_COMPILE=-fsanitize=undefined,address"
  "AddressSanitizer: -fsanitize=undefined,address in the target's COMPILE_OPTIONS"

  "the target's options set after the call, each named"
  "-DLATE_LINK=-fsanitize=thread|-DLATE_COMPILE=-fsanitize=memory"
  "ThreadSanitizer: -fsanitize=thread in the target's LINK_OPTIONS|MemorySanitizer: -fsanitize=memory in the target's COMPILE_OPTIONS"

  "no sanitizer"
  ""
  "passes"

  "harmless flags"
  "-DCMAKE_CXX_FLAGS=-fsanitize=undefined -fno-sanitize=address|-DLATE_COMPILE=-fsanitize=thread"
  "passes"

  "a static library of code under test"
  "-DKIND=STATIC"
  "passes"

  "a shared library"
  "-DKIND=SHARED"
  "passes"

  "a module"
  "-DKIND=MODULE"
  "zylo_check_instrument(body): body is a MODULE_LIBRARY"
)

set(problems "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 3)
  math(EXPR settings_index "${index} + 1")
  math(EXPR expected_index "${index} + 2")
  list(GET cases ${index} name)
  list(GET cases ${settings_index} settings)
  list(GET cases ${expected_index} expected)
  string(REPLACE "|" ";" settings "${settings}")
  set(build ${WORK}/case${index})
  file(REMOVE_RECURSE ${build})
  execute_process(
    # The compiler check only compiles: the sanitizers' runtimes, which a
    # link of a test program would need, may not be installed, and the
    # cases are about the configure alone.
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
            -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY ${settings}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  # The message is wrapped at the terminal's width: compare it unwrapped.
  string(REGEX REPLACE "\n +" " " output "${output}")
  if(expected STREQUAL "passes")
    if(NOT status EQUAL 0)
      string(APPEND problems "${name}: the configure failed:\n${output}\n")
    endif()
    continue()
  endif()
  if(status EQUAL 0)
    string(APPEND problems "${name}: the configure passed\n")
    continue()
  endif()
  string(REPLACE "|" ";" expected "${expected}")
  foreach(part IN LISTS expected)
    string(FIND "${output}" "${part}" at)
    if(at EQUAL -1)
      string(APPEND problems "${name}: the configure failed without \"${part}\":\n${output}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "zylo_check_instrument's sanitizer checks:\n${problems}")
endif()
