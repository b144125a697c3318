# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Compares the ABI of the built library (LIBRARY, with its debug information)
# with the committed baseline of the last release (BASELINE, as abidw wrote
# it), through abidiff (ABIDIFF), looking only at the types of the public
# header (HEADERS). Any change to what that release exported fails: a removed
# function, a changed parameter or result type, a changed type behind a
# pointer. Functions added since then are compatible and pass.
execute_process(
  COMMAND ${ABIDIFF} --no-added-syms --fail-no-debug-info --headers-dir2 ${HEADERS}
          ${BASELINE} ${LIBRARY}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE report
  ERROR_VARIABLE report)
if(status EQUAL 0)
  return()
endif()
# abidiff's exit status is a set of bits: 1 it failed, 2 it was misused,
# 4 the ABI changed, 8 the change is incompatible.
set(meaning "")
if(status GREATER_EQUAL 8)
  set(meaning "an incompatible change, such as a removed function")
elseif(status GREATER_EQUAL 4)
  set(meaning "a change of a type that the exported functions use")
else()
  set(meaning "abidiff could not compare them")
endif()
# The report as abidiff wrote it, then the verdict.
message("${report}")
message(FATAL_ERROR "${LIBRARY} does not keep the ABI of ${BASELINE}: ${meaning} "
                    "(abidiff exit status ${status}); its report is above.")
