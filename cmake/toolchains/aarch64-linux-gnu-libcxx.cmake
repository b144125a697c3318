# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# The arm64 cross build (aarch64-linux-gnu.cmake) with clang and libc++, the
# compiler and C++ runtime of Android apps, instead of g++ and libstdc++.
#
# Debian's arm64 libc++ cannot be installed beside the host's (both put their
# libraries in /usr/lib/llvm-14/lib), so its packages are unpacked into a
# folder of the build instead, named by ZYLO_LIBCXX_ARM64_LIBDIR: the folder
# that holds the arm64 libc++.so, libc++abi.so and libunwind.so.
# scripts/test_arm64.sh unpacks them there. The headers are the host's libc++
# headers, the same files in both packages; clang finds them itself. The test
# programs find the libraries through their RUNPATH when qemu runs them.

include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)

# try_compile projects read this file again: hand them the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZYLO_LIBCXX_ARM64_LIBDIR)
if(NOT ZYLO_LIBCXX_ARM64_LIBDIR OR NOT EXISTS "${ZYLO_LIBCXX_ARM64_LIBDIR}/libc++.so")
  message(FATAL_ERROR "ZYLO_LIBCXX_ARM64_LIBDIR must name the folder of the arm64 libc++.so "
                      "(scripts/test_arm64.sh unpacks Debian's arm64 libc++ packages there)")
endif()
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(zylo_libcxx_link "-L${ZYLO_LIBCXX_ARM64_LIBDIR} -Wl,-rpath,${ZYLO_LIBCXX_ARM64_LIBDIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zylo_libcxx_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zylo_libcxx_link}")
