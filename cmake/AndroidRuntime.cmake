# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# The C++ runtime an Android build picks (ANDROID_STL with the NDK's
# toolchain file, CMAKE_ANDROID_STL_TYPE with CMake's own Android support).
#
# An Init that finds no heap for its record lets std::bad_alloc through to
# its caller. The caller's `catch (const std::bad_alloc&)` matches it only
# when the library and the caller share one C++ runtime: c++_shared. With
# c++_static, each shared library carries its own hidden copy of the runtime,
# and the exception reaches the caller as a type of the library's copy, so
# only a catch-all handler sees it. none and system are not libc++, for which
# that promise is made and tested. Nothing about the build changes: a build
# that picks one of those is warned, once.
include_guard(GLOBAL)

if(ANDROID)
  if(DEFINED ANDROID_STL)
    set(zylo_android_stl "${ANDROID_STL}")
  else()
    set(zylo_android_stl "${CMAKE_ANDROID_STL_TYPE}")
  endif()
  if(zylo_android_stl STREQUAL "c++_static")
    message(WARNING
      "libzylo_common: ANDROID_STL is c++_static, so each shared library of the app carries "
      "its own copy of the C++ runtime. An Init that runs out of heap then throws a "
      "std::bad_alloc that still unwinds to its caller, but only a catch (...) handler sees "
      "it: `catch (const std::bad_alloc&)` does not match. Build the app with "
      "-DANDROID_STL=c++_shared (Gradle: arguments \"-DANDROID_STL=c++_shared\") to keep "
      "that handler working.")
  elseif(zylo_android_stl STREQUAL "none" OR zylo_android_stl STREQUAL "system")
    message(WARNING
      "libzylo_common: ANDROID_STL is ${zylo_android_stl}, not libc++. The promise that an "
      "Init out of heap throws a std::bad_alloc its caller can catch is made for one libc++ "
      "shared by the whole app: build with -DANDROID_STL=c++_shared.")
  endif()
endif()
