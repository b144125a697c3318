# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Every test that CTest lists has a name a reader can tell apart: a
# parameterised GoogleTest case whose parameter has no PrintTo shows up as
# "GetParam() = 24-byte object <29-43 ...>", raw bytes that change from build
# to build and say nothing. Fails, listing them, when any listed name holds
# "-byte object".
# Run as: cmake -DCTEST=<ctest> -DBUILD_DIR=<top of the build> -P check_test_names.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(raw "")
foreach(line IN LISTS lines)
  if(line MATCHES "-byte object")
    string(APPEND raw "\n  ${line}")
  endif()
endforeach()
if(NOT raw STREQUAL "")
  message(FATAL_ERROR "These tests' names hold a parameter's raw bytes; give its type a "
                      "PrintTo:${raw}")
endif()
string(REGEX MATCH "Total Tests: [0-9]+" total "${listed}")
message(STATUS "${total}, none named by raw bytes")
