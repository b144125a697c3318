#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Builds the library, the demo and the three examples of examples/ (preset
# demo: no test suite, no checker), in parallel, and runs the demo.
# Installs, with apt-get, the build tools that are missing (cmake, make,
# g++, android-liblog-dev): nothing else is needed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_say "Building the library, the demo and the examples"
zylo_build demo
zylo_say "Running the demo"
./build/demo/examples/zylo_demo
