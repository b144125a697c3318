#!/usr/bin/env bash
# Builds the library and runs the demo. Installs, with apt-get, the build
# tools that are missing (cmake, make, g++, android-liblog-dev).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_say "Building the library and the demo"
zylo_build default
zylo_say "Running the demo"
./build/default/examples/zylo_demo
