# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Compares the defined dynamic symbols of LIBRARY, as NM lists them, with the
# sorted list in EXPECTED. Run as: cmake -DNM=... -DLIBRARY=... -DEXPECTED=... -P
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND actual "${name}")
endforeach()
list(SORT actual)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${actual}")
  message(FATAL_ERROR "Exported symbols differ from ${EXPECTED}. The library exports:\n  ${shown}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported symbols, as expected")
