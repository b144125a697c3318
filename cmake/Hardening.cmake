# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# zylo_harden(target): the protections the Android toolchain gives every
# library on a device, given here to the library on every build:
#
#   -z relro -z now     the relocated data, the GOT included, is made
#                       read-only once the loader has bound every symbol at
#                       load time (full RELRO, immediate binding)
#   -z noexecstack      the stack is never executable
#   --enable-new-dtags  a run path is recorded as RUNPATH, which
#                       LD_LIBRARY_PATH overrides, never as RPATH, which
#                       overrides it (some linkers still default to RPATH)
#   -fstack-protector-strong
#                       a canary guards each function that has a local array
#                       or a local whose address is taken
#   -fstack-clash-protection
#                       large or variable stack frames are touched page by
#                       page, so that they cannot step over the guard page
#   -D_FORTIFY_SOURCE=2 the C library's checked variants of the memory and
#                       string calls, in optimised builds only (it needs the
#                       optimiser to see object sizes, and warns without it)
#
# Each flag is checked for support first, so that every compiler the library
# is built with (g++, clang, the cross compiler, the NDK's clang) takes only
# what it understands. They are the library's own: applied to its target,
# privately, never to a consumer's targets. tests/check_elf.cmake checks the
# result in the built library.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

check_linker_flag(CXX "LINKER:-z,relro" ZYLO_HAVE_Z_RELRO)
check_linker_flag(CXX "LINKER:-z,now" ZYLO_HAVE_Z_NOW)
check_linker_flag(CXX "LINKER:-z,noexecstack" ZYLO_HAVE_Z_NOEXECSTACK)
check_linker_flag(CXX "LINKER:--enable-new-dtags" ZYLO_HAVE_NEW_DTAGS)
# With warnings as errors: clang accepts a flag it does not implement for the
# target with only a warning that it is unused (-fstack-clash-protection on
# arm64 before clang 17), and the probe must not take that for support.
set(CMAKE_REQUIRED_FLAGS -Werror)
check_cxx_compiler_flag(-fstack-protector-strong ZYLO_HAVE_STACK_PROTECTOR_STRONG)
check_cxx_compiler_flag(-fstack-clash-protection ZYLO_HAVE_STACK_CLASH_PROTECTION)
unset(CMAKE_REQUIRED_FLAGS)

# A compiler, or the flags a builder passed (the NDK's toolchain file, a
# distribution's build flags), may define _FORTIFY_SOURCE already; that choice
# is kept, and defining it again would only warn about the redefinition. The
# probe compiles with optimisation, since some compilers define it only then.
set(CMAKE_REQUIRED_FLAGS -O2)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("
#ifndef _FORTIFY_SOURCE
#error not defined
#endif
int main() { return 0; }" ZYLO_FORTIFY_SOURCE_PREDEFINED)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_QUIET)

function(zylo_harden target)
  foreach(option relro now noexecstack)
    string(TOUPPER "${option}" name)
    if(ZYLO_HAVE_Z_${name})
      target_link_options(${target} PRIVATE "LINKER:-z,${option}")
    endif()
  endforeach()
  if(ZYLO_HAVE_NEW_DTAGS)
    target_link_options(${target} PRIVATE "LINKER:--enable-new-dtags")
  endif()
  if(ZYLO_HAVE_STACK_PROTECTOR_STRONG)
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
  endif()
  if(ZYLO_HAVE_STACK_CLASH_PROTECTION)
    target_compile_options(${target} PRIVATE -fstack-clash-protection)
  endif()
  # Not under a sanitizer: the checked variants of memcpy and the like bypass
  # the sanitizers' interceptors of the plain calls, so they would hide the
  # very accesses a sanitizer build is there to see.
  if(NOT ZYLO_FORTIFY_SOURCE_PREDEFINED AND NOT ZYLO_SANITIZE)
    target_compile_definitions(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
endfunction()
