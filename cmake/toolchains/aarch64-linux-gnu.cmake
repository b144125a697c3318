# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Cross-builds for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against the arm64 builds of the libraries it needs,
# installed beside the host's through dpkg's multiarch support:
#
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu qemu-user \
#                   android-liblog-dev:arm64 libgtest-dev:arm64
#
# Multiarch keeps arm64 libraries in /usr/lib/aarch64-linux-gnu next to the
# host's, so the searches run over the host's own prefixes and the library
# architecture below picks the arm64 folders out of them; there is no sysroot.
#
# Programs built here run on the host through qemu's user-mode emulator.
# CMake puts it in front of every test command and of the test discovery run
# at build time.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The binary tools come from the same cross binutils, found next to the
# compiler by its prefix; naming nm and readelf here keeps the checks of the
# exported symbols and of the ELF protections from ever falling back to the
# host's.
find_program(CMAKE_NM NAMES aarch64-linux-gnu-nm REQUIRED)
find_program(CMAKE_READELF NAMES aarch64-linux-gnu-readelf REQUIRED)

# qemu's -L prefix is where the programs' loader, /lib/ld-linux-aarch64.so.1,
# is looked up. The loader and the C library must come from the same glibc
# build: the cross toolchain's copy in /usr/aarch64-linux-gnu and the arm64
# system package can differ by a Debian revision, and a loader of one with the
# C library of the other hangs in the first pthread_create. The arm64 liblog
# pulls in the system C library, which the loader then finds in its standard
# folders, so its own loader is the one to use whenever it is installed; the
# cross copy serves only when there is no arm64 system C library at all.
if(EXISTS /lib/ld-linux-aarch64.so.1)
  set(zylo_loader_prefix /)
else()
  set(zylo_loader_prefix /usr/aarch64-linux-gnu)
endif()
set(ZYLO_AARCH64_LOADER_PREFIX ${zylo_loader_prefix}
    CACHE PATH "Where qemu looks up the arm64 loader (its -L prefix)")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZYLO_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
  if(ZYLO_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZYLO_QEMU_AARCH64};-L;${ZYLO_AARCH64_LOADER_PREFIX}")
  else()
    message(WARNING "qemu-aarch64 was not found, so the arm64 test programs cannot run here "
                    "(on Debian: apt-get install qemu-user)")
  endif()
endif()

# Programs the build runs (compilers, generators) are the host's; libraries,
# headers and packages are searched for in the multiarch folders above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
