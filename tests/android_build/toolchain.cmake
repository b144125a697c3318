# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Plays the part of the NDK's toolchain file, which cannot be installed where
# this suite runs, to exercise the build's own Android branch: the platform
# log linked by its plain name, no host folder in the link or the RUNPATH,
# no test suite by default, and an unversioned library.
#
# What the NDK gives that matters here is ANDROID set and a compiler whose
# default search folders hold <android/log.h> and liblog.so. The arm64 Linux
# cross compiler stands in for it, with the folders of Debian's arm64 liblog
# added to its default flags the way the NDK sysroot's are built in. What it
# cannot show is the NDK itself: its compiler, bionic and the device loader.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ANDROID TRUE)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(zylo_sysroot_log_lib /usr/lib/aarch64-linux-gnu/android)
set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/include/android")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${zylo_sysroot_log_lib}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${zylo_sysroot_log_lib} -Wl,-rpath-link,${zylo_sysroot_log_lib}")
