# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# zylo_check_instrument(<target>): builds <target> for the check, so that
# zylo::check sees what its code does between modelled calls: each atomic
# operation becomes a step of the schedule, each plain read and write a touch
# of the step it is in.
#
# The target's C and C++ sources are compiled with the thread-sanitizer
# instrumentation (-fsanitize=thread; -Wno-tsan for g++, which warns that it
# does not instrument fences) and with frame pointers (-fno-omit-frame-pointer,
# by which a report finds the frame that holds a variable on a thread's
# stack), and nothing is linked with it: no sanitizer
# runtime comes in, and the checker's own entry points take the
# instrumentation's calls. The target links zylo::check_memory, the checker's
# bookkeeping of the heap, which takes over malloc and the rest of the family
# so that a block has the same name in every execution.
#
# <target> is the test program, or a library of code under test that the
# test program links: a static or object library, which passes the
# bookkeeping on to the program, or a shared one, which passes it on without
# linking it itself, since the checker and its bookkeeping belong in the
# program, once; the library's calls of the instrumentation's entry points
# and of malloc then find the program's definitions when it is loaded. A
# module, loaded with dlopen, would find them only if the program exported
# them, and is refused.
#
# The real sanitizers cannot be combined with it: their runtimes bring entry
# points and an allocator of their own. At the end of the directory that
# called it, once every flag has been set, the configure stops with an error
# if the target or the whole build is also built with AddressSanitizer,
# LeakSanitizer, MemorySanitizer or HWAddressSanitizer, or links
# ThreadSanitizer's runtime (-fsanitize=thread in link options or in
# CMAKE_<LANG>_FLAGS, which CMake passes to the link as well).
#
# It needs g++ or clang; it is tested with g++ 12 and clang 14.

# _zylo_check_conflicts_in(<out> <where> <text> <reaches_link>): appends to
# <out> a line for each sanitizer that the -fsanitize= options in <text> turn
# on and whose runtime cannot share a program with the check. ThreadSanitizer's
# instrumentation is the check's own: only its runtime is in the way, so it
# conflicts only where the flags reach the link.
function(_zylo_check_conflicts_in out where text reaches_link)
  set(lines "${${out}}")
  string(REGEX MATCHALL "-fsanitize=[a-z,-]+" options "${text}")
  foreach(option IN LISTS options)
    string(REPLACE "-fsanitize=" "" sanitizers "${option}")
    string(REPLACE "," ";" sanitizers "${sanitizers}")
    foreach(sanitizer IN LISTS sanitizers)
      set(name "")
      if(sanitizer STREQUAL "address")
        set(name AddressSanitizer)
      elseif(sanitizer STREQUAL "hwaddress")
        set(name HWAddressSanitizer)
      elseif(sanitizer STREQUAL "leak")
        set(name LeakSanitizer)
      elseif(sanitizer STREQUAL "memory")
        set(name MemorySanitizer)
      elseif(sanitizer STREQUAL "thread" AND reaches_link)
        set(name ThreadSanitizer)
      endif()
      if(name)
        string(APPEND lines "\n  ${name}: ${option} in ${where}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# _zylo_check_instrument_conflicts(<target>): the configure error for a
# target built for the check and with a sanitizer as well: the flags of the
# whole build (CMake passes CMAKE_<LANG>_FLAGS to the link too) and the
# target's own.
function(_zylo_check_instrument_conflicts target)
  set(configurations ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  list(TRANSFORM configurations TOUPPER)
  list(REMOVE_DUPLICATES configurations)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(conflicts "")
  set(variables CMAKE_EXE_LINKER_FLAGS)
  foreach(language IN ITEMS C CXX)
    if(language IN_LIST languages)
      list(APPEND variables CMAKE_${language}_FLAGS)
    endif()
  endforeach()
  foreach(variable IN LISTS variables)
    foreach(suffix IN ITEMS "" ${configurations})
      set(name ${variable})
      if(suffix)
        set(name ${variable}_${suffix})
      endif()
      _zylo_check_conflicts_in(conflicts ${name} "${${name}}" TRUE)
    endforeach()
  endforeach()
  foreach(property IN ITEMS LINK_OPTIONS LINK_FLAGS LINK_LIBRARIES INTERFACE_LINK_OPTIONS
                            COMPILE_OPTIONS COMPILE_FLAGS)
    get_target_property(text ${target} ${property})
    set(reaches_link TRUE)
    if(property MATCHES "^COMPILE_")
      set(reaches_link FALSE)
    endif()
    _zylo_check_conflicts_in(conflicts "the target's ${property}" "${text}" ${reaches_link})
  endforeach()
  if(conflicts)
    message(FATAL_ERROR
      "zylo_check_instrument(${target}): ${target} is built for the check and with a sanitizer:"
      "${conflicts}\n"
      "A build for the check has the thread-sanitizer instrumentation but no sanitizer runtime: "
      "the checker defines the instrumentation's entry points and takes over the allocation "
      "calls, which a sanitizer's runtime would define instead. Build the checks in a build directory of their own, without "
      "sanitizers, or leave ${target} out of the sanitized build. (zylo_check_instrument adds "
      "-fsanitize=thread to the compile only; it must not reach the link.)")
  endif()
endfunction()

function(zylo_check_instrument target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "zylo_check_instrument(${target}): there is no target ${target}")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    message(FATAL_ERROR "zylo_check_instrument(${target}): a build for the check needs g++ or "
                        "clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
    message(FATAL_ERROR
      "zylo_check_instrument(${target}): ${target} is a ${type}; build the test program for the "
      "check, or a static, object or shared library that it links.")
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=thread>
    $<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>
    $<$<COMPILE_LANG_AND_ID:C,GNU>:-Wno-tsan>
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>
  )
  # Through the properties rather than target_link_libraries, which would
  # refuse a keyword after the target's plain-signature calls, or the reverse.
  if(NOT type STREQUAL "SHARED_LIBRARY")
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES zylo::check_memory)
  endif()
  if(NOT type STREQUAL "EXECUTABLE")
    # A library passes the bookkeeping on to the program that links it.
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES zylo::check_memory)
  endif()
  # A deferred call reads its arguments when it runs, after this function's
  # variables are gone: the target's name goes in now, as text.
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _zylo_check_instrument_conflicts [[${target}]])")
endfunction()
